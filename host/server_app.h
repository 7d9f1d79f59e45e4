// The application object: start-up, the main window's lifetime and exit of
// one instance's process. There is exactly one, theApp.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/command_line.h"
#include "platform/format.h"
#include "platform/instance_socket.h"
#include "runtime/process_info.h"
#include "runtime/process_settings.h"

class ServerThread;
class CServiceThread;
class CControlsDlg;

class CServerApp {
 public:
  CServerApp();
  ~CServerApp();
  CServerApp(const CServerApp&) = delete;
  CServerApp& operator=(const CServerApp&) = delete;

  // The words of the command line (argv without the program name); read by
  // InitInstance.
  void SetCommandLine(std::vector<std::string> words);

  // Start-up. false ends the process at once with exitCode.
  bool InitInstance();
  // The main window's loop; returns when the window has closed.
  int Run();
  // Exit: stops the servers, waits for them, writes the closing lines.
  int ExitInstance();

  // Server lifecycle (host/server_lifecycle.cpp).
  void StartServers(bool wait);
  void StopServers();
  // Waits (up to seconds, real time) until no server thread is left.
  bool WaitForServers(int seconds);
  ServerThread* CreateIrcServer();
  ServerThread* CreateIrcBotServer();
  ServerThread* CreateHttpServer();
  ServerThread* CreateAdminServer();

  // The configuration editor (host/run_configuration.cpp). Headless: writes
  // the first-run values it can and stamps ChatConfigTime.
  void RunConfiguration();

  // Fields of the application object.
  void* propertySheet = nullptr;
  CServiceThread* serviceThread = nullptr;
  std::atomic<bool>& stopRequested;  // the process-wide flag of Settings()

  // Process-wide settings.
  std::string productName = kProductName;  // also the service name
  std::string instanceName = kProductName;
  std::string programVersion = kProgramVersion;
  std::string configVersion = kConfigVersion;
  bool autoStart = true;
  bool trayIcon = true;
  bool invisibleConfig = false;
  std::string remoteMachine;
  bool helpRegistered = false;

  // What start-up read.
  CommandLine options;
  std::vector<std::string> words;  // the command line as given
  std::string windowTitle;
  std::string rootPath;         // root value "Path"
  std::string logFolder;        // where the log files lie
  DWORD configTime = 0;         // root value "ChatConfigTime"
  bool rootUnavailable = false;  // the store could not be read at start-up
  DWORD startupSetting = 1;     // root value "Startup"
  DWORD splashSetting = 1;      // root value "Splash"
  std::string ntService;        // root value "NTService"
  bool splashWanted = true;

  // Exit code when InitInstance returns false, or of Run/ExitInstance.
  int exitCode = 0;
  // ExitInstance gave up waiting for a server thread: the process must end
  // without destroying what that thread may still use.
  bool serversLeftRunning = false;

  CControlsDlg* mainWindow() const { return mainWindow_.get(); }

  // The desktop console attaches its window to the main window here, once
  // the main window exists and unless the process runs as a service. The
  // executable installs it; without it (or when it finds no display) the
  // main window stays headless.
  using DesktopAttach = std::function<void(CControlsDlg& window)>;
  void SetDesktopAttach(DesktopAttach attach) { desktopAttach_ = std::move(attach); }
  InstanceSocket& instanceSocket() { return instanceSocket_; }

 private:
  bool HandleOtherInstance();
  void ReadRootValues();
  bool OpenLog();
  void StartNamedInstances();
  void CallContextHelp();

  std::unique_ptr<CControlsDlg> mainWindow_;
  DesktopAttach desktopAttach_;
  InstanceSocket instanceSocket_;
  bool startedServersOnce_ = false;
};

extern CServerApp theApp;

// The context-help library's one call ("Context.hlp", 1). There is no help
// library on this system: the call is recorded and nothing else happens.
int CallContextHelpLibrary(const char* file, int command);
int ContextHelpCallCount();
