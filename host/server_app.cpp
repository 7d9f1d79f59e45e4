#include "host/server_app.h"

#include <cstdio>
#include <memory>

#include "host/controls_dlg.h"
#include "host/log_file.h"
#include "host/nt_service.h"
#include "platform/format.h"
#include "platform/service_manager.h"
#include "platform/spawn.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"
#include "runtime/server_registry.h"

CServerApp theApp;

namespace {
int contextHelpCalls = 0;
}  // namespace

int CallContextHelpLibrary(const char* /*file*/, int /*command*/) { return ++contextHelpCalls; }
int ContextHelpCallCount() { return contextHelpCalls; }

CServerApp::CServerApp() : stopRequested(Settings().stopRequested) {}

CServerApp::~CServerApp() = default;

void CServerApp::SetCommandLine(std::vector<std::string> commandWords) { words = std::move(commandWords); }

bool CServerApp::InitInstance() {
  // Message boxes become lines where the operator started us, even once the
  // log has taken over standard error.
  SetMessageBoxSink([](const std::string& text, const std::string& caption, int defaultAnswer) {
    WriteOperatorLine(caption + ": " + text);
    return defaultAnswer;
  });
  // Reading the options has no effect of its own; the event source is
  // registered under the instance's own name, on this machine.
  options = ParseCommandLine(words);
  instanceName = options.instanceName;
  Settings().instanceName = instanceName;
  InitEventLog();

  if (!options.badInstanceName.empty()) {
    WriteOperatorLine(Format("ERROR The instance name \"%s\" cannot be used: it may not be empty, \".\", \"..\" "
                             "or contain \"/\".",
                             options.badInstanceName.c_str()));
    exitCode = 1;
    return false;
  }
  autoStart = options.autoStart;
  trayIcon = options.trayIcon;
  invisibleConfig = options.invisibleConfig;
  remoteMachine = options.remoteMachine;
  Settings().remoteMachine = remoteMachine;
  Settings().traceLog = options.traceSwitch;
  Settings().debug = options.debugSwitch;
  splashWanted = options.splash;

  switch (options.action) {
    case StartAction::kConfig:
      RunConfiguration();
      return false;
    case StartAction::kInstall:
      InstallService();
      return false;
    case StartAction::kRemove:
      RemoveService();
      return false;
    case StartAction::kRun:
      break;
  }

  windowTitle = WindowTitle(productName, instanceName);
  if (HandleOtherInstance()) return false;

  ReadRootValues();
  if (options.startup && startupSetting == 0) {
    exitCode = 0;
    return false;
  }
  // A store that could not be read is not a first run: the editor would
  // write its proposals over the stored configuration once the store
  // answers again.
  if (configTime == 0 && !rootUnavailable) {
    RunConfiguration();
    // The editor may have written the Path the log goes to.
    ReadRootValues();
  }

  OpenLog();
  Log(3, "Initializing");

  if (instanceName == productName && !options.noHost) StartNamedInstances();

  mainWindow_ = std::make_unique<CControlsDlg>(nullptr, trayIcon);
  // A service has no desktop to show a window on, so it never loads one.
  const bool asService = options.noWords && autoStart && Settings().isWindowsNT && !ntService.empty();
  if (desktopAttach_ && !asService) desktopAttach_(*mainWindow_);
  CallContextHelp();

  if (asService) {
    Log(3, "Starting Service Manager");
    Settings().runningAsService = true;
    autoStart = false;
    // The service's name is the product name from now on; set here, before
    // the service's threads can read it.
    if (ServiceManager::StartedByServiceManager()) productName = ntService.substr(0, 59);
    serviceThread = new CServiceThread(ntService);
    serviceThread->Start(nullptr, 0, false);
  }

  Log(2, "%s Started", productName.c_str());

  if (!Settings().runningAsService) {
    if (!options.hidden)
      mainWindow_->ShowWindow(options.minimized ? CControlsDlg::kShowMinNoActive : CControlsDlg::kShowNormal);
    else if (splashWanted && mainWindow_->view())
      mainWindow_->view()->ShowSplashScreen();
  }

  if (autoStart) {
    mainWindow_->OnStartStop();
    if (options.desktop) mainWindow_->PostCommandDelayed(kCmdOpenDesktop, 4000);
  }
  return true;
}

bool CServerApp::HandleOtherInstance() {
  const std::string fallback = RegKey::StoreFolder();
  switch (instanceSocket_.Claim(windowTitle, fallback)) {
    case InstanceSocket::kClaimed:
      return false;
    case InstanceSocket::kFailed:
      // Without the socket the rule cannot be kept, but the instance can run.
      WriteOperatorLine(Format("WARNING The single-instance check is not possible: %s",
                               instanceSocket_.error().c_str()));
      return false;
    case InstanceSocket::kOtherRunning:
      break;
  }
  if (options.dup) return false;
  if (options.desktop)
    SendInstanceCommand(windowTitle, fallback, Format("%u", unsigned(kCmdOpenDesktop)));
  else if (!options.hidden)
    SendInstanceCommand(windowTitle, fallback, "show");
  exitCode = 0;
  return true;
}

void CServerApp::ReadRootValues() {
  rootPath.clear();
  configTime = 0;
  startupSetting = 1;
  ntService.clear();
  rootUnavailable = false;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root || !root->Create(false)) {
    rootUnavailable = true;
    WriteOperatorLine(Format("ERROR The configuration root Software\\%s\\%s\\%s cannot be opened; using the "
                             "defaults.",
                             productName.c_str(), instanceName.c_str(), configVersion.c_str()));
    return;
  }
  root->QueryString("Path", rootPath);
  root->QueryDword("ChatConfigTime", &configTime);
  if (splashWanted) {
    DWORD splash = 1;
    if (root->QueryDword("Splash", &splash) && splash == 0) splashWanted = false;
  }
  root->QueryDword("Startup", &startupSetting);
  root->QueryString("NTService", ntService);
  if (!ntService.empty()) startupSetting = 0;
}

bool CServerApp::OpenLog() {
  logFolder = ResolveLogFolder(rootPath);
  std::string error;
  if (!OpenLogFile(logFolder, instanceName, &error)) {
    WriteOperatorLine("ERROR " + error);
    return false;
  }
  return true;
}

void CServerApp::StartNamedInstances() {
  const std::string self = SelfExecutablePath();
  RegKey product(HKEY_LOCAL_MACHINE, ("Software\\" + productName).c_str());
  product.Open();
  int counted = 0;
  for (int index = 0;; ++index) {
    const std::string name = product.EnumSubKey(index);
    if (name.empty()) break;
    ++counted;
    if (EqualsNoCase(name, instanceName)) continue;
    if (!IsValidInstanceName(name)) {
      Log(0, "Could not start virtual server %s: the name cannot be an instance name", name.c_str());
      continue;
    }
    RegKey instance(product, name.c_str());
    instance.Open();
    RegKey config(instance, configVersion.c_str());
    if (!config.Open()) continue;
    DWORD startup = 1;
    config.QueryDword("Startup", &startup);
    if (startup == 0) continue;
    std::vector<std::string> parms = DefaultChildParms(words);
    std::string parmsText;
    if (config.QueryString("parms", parmsText)) parms = SplitWords(parmsText);
    std::vector<std::string> args = {"-name", name};
    args.insert(args.end(), parms.begin(), parms.end());
    const int error = SpawnDetached(self, args);
    if (error != 0) ShowMessageBox(Format("Could not start virtual server %s (%i)", name.c_str(), error));
  }
  // Let the new processes come up before this one starts its servers.
  Clock::SleepMs(1000LL * counted);
}

void CServerApp::CallContextHelp() {
  if (helpRegistered) return;
  CallContextHelpLibrary("Context.hlp", 1);
  helpRegistered = true;
}

int CServerApp::Run() {
  if (mainWindow_) mainWindow_->RunLoop(&instanceSocket_);
  return 0;
}

int CServerApp::ExitInstance() {
  Log(3, "Exiting");
  if (!ServerRegistry::AllStopped()) StopServers();
  // Nothing the servers use may be destroyed while one of them still runs.
  if (!WaitForServers(120)) {
    Log(0, "%s: a server did not stop; ending without clean-up", productName.c_str());
    serversLeftRunning = true;
  }
  SignalServiceStopEvent();
  Clock::SleepMs(500);
  Log(2, "%s Ended.", productName.c_str());
  instanceSocket_.Close();
  mainWindow_.reset();
  return exitCode;
}
