// The main window of a running instance, headless: it starts and stops the
// servers, ticks once a second, serves the instance socket's commands and
// the stop signals, and its closing ends the application. A desktop view
// can attach to the same object later; until then nothing is drawn.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/main_wait.h"

class InstanceSocket;

// Command ids of the window and its tray menu.
enum : unsigned {
  kCmdOpenDesktop = 32771,  // "&Open Desktop"
  kCmdControl = 32772,      // "&Control"
  kCmdExit = 32773,         // "Exit"
  kCmdStop = 32774,         // "&Stop"
  kCmdStart = 32776,        // "&Start"
  kIdStartStop = 1096,      // the Start/Stop button
  kTimerControls = 108,     // the one-second timer
};

class CControlsDlg {
 public:
  // The window of the instance; titled "Loquorium Controls" (plus
  // " - <instance>" for a named instance). No parent window exists here.
  CControlsDlg(void* parent, bool trayIcon);
  ~CControlsDlg();
  CControlsDlg(const CControlsDlg&) = delete;
  CControlsDlg& operator=(const CControlsDlg&) = delete;

  void OnStartStop();
  // Returns true when the command was handled.
  bool OnCommand(unsigned id, long param);
  void OnTimer(unsigned id);
  // The quit request (close box, tray Exit, SIGTERM/SIGINT).
  void OnCancel();

  enum ShowMode { kHide, kShowNormal, kShowMinNoActive };
  void ShowWindow(ShowMode mode);
  // Destroys the window; the main loop then ends.
  void DestroyWindow();
  bool destroyed() const { return destroyed_; }

  // Handles command after delayMs (scaled) from now, on the main loop.
  void PostCommandDelayed(unsigned id, std::int64_t delayMs);

  // The main loop: serves the one-second tick, the instance socket, the stop
  // signals and delayed commands until the window is destroyed.
  void RunLoop(InstanceSocket* socket);

  // Handles one line from the instance socket; returns the answer line.
  std::string HandleInstanceCommand(const std::string& command);

  // State a view reads.
  std::string title;
  ShowMode shown = kHide;
  bool trayEnabled = false;
  bool running = false;
  std::string startButtonText = "&Start";
  bool startButtonEnabled = true;
  std::string closeButtonText = "&Close";
  bool closeHides = false;
  int quitRequests = 0;
  std::time_t serverStartTime = 0;
  std::string startedText = "Not running";
  // The address the last "Open Desktop" opened (or tried to).
  std::string lastDesktopUrl;

 private:
  void OpenBrowserPage(const char* path, const char* failureText);

  bool destroyed_ = false;
  platform::MainWait wait_;
  std::int64_t delayedAtMs_ = -1;
  unsigned delayedCommand_ = 0;
};
