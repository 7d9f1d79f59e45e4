#include "host/nt_service.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "host/server_app.h"
#include "platform/event_log.h"
#include "platform/service_manager.h"
#include "platform/spawn.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/process_settings.h"

namespace {

constexpr DWORD NO_ERROR = 0;
// Longest service name the dispatcher table takes.
constexpr size_t kMaxServiceName = 59;
// How long the manager is told to wait between two progress reports of a stop.
constexpr DWORD kStopWaitHintMs = 10000;
// Progress reports while the servers stop; after that the manager's own stop
// time-out decides, so that a server that never ends cannot hold the unit.
constexpr int kMaxStopReports = 150;
// How long the application's exit waits for a service run to finish.
constexpr int kServiceRunExitWaitMs = 60000;

// The status record and the check-point counter. The lock is held across the
// send, so that check points reach the manager in the order they are counted.
std::mutex statusLock;
ServiceManager::ServiceStatus serviceStatus;  // GUARDED_BY(statusLock)
DWORD checkPoint = 1;                         // GUARDED_BY(statusLock)
bool statusRegistered = false;                // GUARDED_BY(statusLock)
std::atomic<DWORD> lastServiceError{0};

// A control handled while ServiceMain makes its final report would report
// the state of a service that has already gone; the handler finishes first.
std::mutex controlLock;

// The service-stop event: auto-reset, not signalled.
std::mutex stopEventLock;
std::condition_variable stopEventChanged;
bool stopEventSignalled = false;  // GUARDED_BY(stopEventLock)

// Whether a service thread exists whose run has not finished yet.
std::mutex runLock;
std::condition_variable runChanged;
bool serviceRunActive = false;  // GUARDED_BY(runLock)

// Set on the threads of the service run, which must never wait for the run.
thread_local bool onServiceThread = false;

void SetStopEvent() {
  std::lock_guard<std::mutex> hold(stopEventLock);
  stopEventSignalled = true;
  stopEventChanged.notify_one();
}

void WaitForStopEvent() {
  std::unique_lock<std::mutex> hold(stopEventLock);
  stopEventChanged.wait(hold, [] { return stopEventSignalled; });
  stopEventSignalled = false;
}

void SetRunActive(bool active) {
  std::lock_guard<std::mutex> hold(runLock);
  serviceRunActive = active;
  runChanged.notify_all();
}

const std::string& ProductName() { return theApp.productName; }

void PrintLine(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

std::string ErrnoText(int error) { return GetErrorText(error); }

// Runs one systemctl step; the failure text when it could not be run or
// reported an error, empty on success.
std::string SystemctlStep(const std::vector<std::string>& args) {
  int exitCode = 0;
  int error = ServiceManager::RunSystemctl(args, &exitCode);
  std::string command = "systemctl";
  for (const auto& arg : args) command += " " + arg;
  if (error != 0) return command + ": " + ErrnoText(error);
  if (exitCode != 0) return Format("%s exited with code %d", command.c_str(), exitCode);
  return std::string();
}

bool IsStopPending(const std::string& state) { return state == "deactivating"; }
bool IsActive(const std::string& state) {
  return state == "active" || state == "activating" || state == "reloading" || IsStopPending(state);
}

}  // namespace

// ---- The service run -------------------------------------------------------

CServiceThread::CServiceThread(const std::string& name) : serviceName(name) {
  // Counted from construction, so that an exit racing the thread's start
  // still waits for the run.
  SetRunActive(true);
}

bool CServiceThread::InitInstance() {
  if (serviceName.size() > kMaxServiceName) serviceName.resize(kMaxServiceName);
  Thread::InitInstance();
  onServiceThread = true;

  Log(kLogDebug, "Starting ServiceManager");
  int error = 0;
  bool connected = ServiceManager::RunDispatcher(
      serviceName, [](DWORD argc, char** argv) { ServiceMain(argc, argv); }, &error);
  {
    std::lock_guard<std::mutex> hold(statusLock);
    statusRegistered = false;
  }
  if (connected) {
    Log(kLogDebug, "Returned from ServiceManager");
  } else {
    Log(kLogDebug, "ServiceManager connect failed");
    // The answer is not used: the process stays up without servers.
    ShowMessageBox(ProductName() +
                       " is configured as a service.\nStart from the control panel or use -noservice option",
                   ProductName(), kIdOk);
  }
  SetRunActive(false);
  return false;
}

void ServiceMain(DWORD argc, char** argv) {
  onServiceThread = true;
  // The service's name becomes the product name of this process; the host
  // normally sets it before the hand-over, so this rarely writes.
  if (argc > 0 && argv[0] && theApp.productName != argv[0]) theApp.productName = argv[0];

  if (!ServiceManager::RegisterControlHandler([](DWORD control) { ServiceCtrlHandler(control); })) return;
  {
    std::lock_guard<std::mutex> hold(statusLock);
    statusRegistered = true;
    serviceStatus.serviceType = kServiceType;
    serviceStatus.serviceSpecificExitCode = 0;
  }
  if (ReportServiceStatus(SERVICE_START_PENDING, NO_ERROR, 3000)) {
    if (!Settings().runningAsService) Settings().runningAsService = true;
    if (!Settings().isWindowsNT) Settings().isWindowsNT = true;
    ServiceStart(argc, argv);
  }
  std::lock_guard<std::mutex> hold(controlLock);
  ReportServiceStatus(SERVICE_STOPPED, lastServiceError.load(), 0);
}

void ServiceCtrlHandler(DWORD control) {
  // The manager delivers controls on the dispatcher's thread; a control from
  // anywhere else (the main loop's stop signal) takes the same road.
  if (ServiceManager::DispatcherRunning() && !ServiceManager::OnDispatcherThread() &&
      ServiceManager::PostControl(control))
    return;

  std::lock_guard<std::mutex> hold(controlLock);
  bool registered;
  {
    std::lock_guard<std::mutex> status(statusLock);
    // A stop that comes after the final report leaves the record at STOPPED.
    if (control == SERVICE_CONTROL_STOP && serviceStatus.currentState != SERVICE_STOPPED)
      serviceStatus.currentState = SERVICE_STOP_PENDING;
    registered = statusRegistered;
  }
  if (control == SERVICE_CONTROL_STOP) ServiceStop();
  // Without a registered service (configured as one, but not started by the
  // manager) there is nobody to report to; the stop still ends the process.
  if (!registered) return;
  DWORD state;
  {
    std::lock_guard<std::mutex> status(statusLock);
    state = serviceStatus.currentState;
  }
  ReportServiceStatus(state, NO_ERROR, 0);
}

bool ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint) {
  std::lock_guard<std::mutex> hold(statusLock);
  serviceStatus.controlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
  serviceStatus.currentState = state;
  serviceStatus.win32ExitCode = exitCode;
  serviceStatus.waitHint = waitHint;
  if (state == SERVICE_RUNNING || state == SERVICE_STOPPED)
    serviceStatus.checkPoint = 0;
  else
    serviceStatus.checkPoint = checkPoint++;
  int error = ServiceManager::SetStatus(ProductName(), serviceStatus);
  if (error != 0) {
    errno = error;
    LogServiceError("SetServiceStatus");
    return false;
  }
  return true;
}

void LogServiceError(const char* text) {
  lastServiceError = static_cast<DWORD>(errno);
  std::string message = Format("%s service error: %d - %s", ProductName().c_str(),
                               static_cast<int>(lastServiceError.load()), text);
  // The service's own name is the event source here, not the instance's.
  event_log::Source source;
  if (event_log::OpenSource(ProductName(), &source) != 0) return;
  event_log::Report(source, event_log::kErrorType, kEventIdError, {message});
  event_log::CloseSource(&source);
}

void ServiceStart(DWORD, char**) {
  if (!Settings().runningAsService) Settings().runningAsService = true;
  Log(kLogDebug, "ServiceStart() Entry");
  theApp.StartServers(true);
  ReportServiceStatus(SERVICE_RUNNING, NO_ERROR, 0);
  WaitForStopEvent();
  // A stop that came before the servers existed did not reach them.
  theApp.StopServers();

  // STOPPED must not reach the manager while server threads still run: the
  // manager takes it as leave to end the process. Keep reporting progress
  // until the last server thread has ended.
  int reports = 0;
  while (!theApp.WaitForServers(2)) {
    if (reports < kMaxStopReports) {
      ++reports;
      ReportServiceStatus(SERVICE_STOP_PENDING, NO_ERROR, kStopWaitHintMs);
    }
  }
  Log(kLogDebug, "ServiceStart() Exit");
}

void ServiceStop() {
  Log(kLogDebug, "ServiceStop()");
  theApp.StopServers();
  SetStopEvent();
  theApp.stopRequested = true;
}

void SignalServiceStopEvent() {
  SetStopEvent();
  if (onServiceThread) return;
  std::unique_lock<std::mutex> hold(runLock);
  runChanged.wait_for(hold, std::chrono::milliseconds(kServiceRunExitWaitMs),
                      [] { return !serviceRunActive; });
}

DWORD LastServiceError() { return lastServiceError.load(); }

DWORD LastReportedServiceState() {
  std::lock_guard<std::mutex> hold(statusLock);
  return serviceStatus.currentState;
}

// ---- Installation ----------------------------------------------------------

void InstallService() {
  const std::string name = ProductName();
  errno = 0;
  std::string path = SelfExecutablePath();
  if (path.empty() || path.size() > 512) {
    int error = path.empty() ? (errno ? errno : ENOENT) : ENAMETOOLONG;
    PrintLine(Format("Unable to install %s - %s\n", name.c_str(), ErrnoText(error).c_str()));
    return;
  }
  if (int error = ServiceManager::CheckUnitDirectory(true)) {
    PrintLine(Format("OpenSCManager failed - %s\n", ErrnoText(error).c_str()));
    return;
  }
  ServiceManager::UnitDefinition unit;
  unit.name = name;
  unit.displayName = name;
  unit.executablePath = path;
  unit.loadOrderGroup = kServiceLoadOrderGroup;
  unit.interactive = (kServiceType & 0x100) != 0;
  unit.autoStart = true;
  if (int error = ServiceManager::WriteUnitFile(unit)) {
    PrintLine(Format("CreateService failed - %s\n", ErrnoText(error).c_str()));
    return;
  }

  if (ServiceManager::FindSystemctl().empty()) {
    PrintLine(Format("systemctl not found: %s is not enabled; run \"systemctl daemon-reload\" and "
                     "\"systemctl enable %s\".\n",
                     ServiceManager::UnitFilePath(name).c_str(), ServiceManager::UnitName(name).c_str()));
  } else {
    std::string failure = SystemctlStep({"daemon-reload"});
    if (failure.empty()) failure = SystemctlStep({"enable", ServiceManager::UnitName(name)});
    if (!failure.empty()) {
      // A half-installed service would block the next "-install".
      ServiceManager::DeleteUnitFile(name);
      SystemctlStep({"daemon-reload"});
      PrintLine(Format("CreateService failed - %s\n", failure.c_str()));
      return;
    }
  }
  PrintLine(Format("%s installed.\n", name.c_str()));
}

void RemoveService() {
  const std::string name = ProductName();
  const std::string unitName = ServiceManager::UnitName(name);
  if (int error = ServiceManager::CheckUnitDirectory(true)) {
    PrintLine(Format("OpenSCManager failed - %s\n", ErrnoText(error).c_str()));
    return;
  }
  if (!ServiceManager::UnitFileExists(name)) {
    PrintLine(Format("OpenService failed - %s\n", ErrnoText(ENOENT).c_str()));
    return;
  }

  const bool haveSystemctl = !ServiceManager::FindSystemctl().empty();
  if (haveSystemctl) {
    if (IsActive(ServiceManager::UnitActiveState(name)) &&
        SystemctlStep({"stop", "--no-block", unitName}).empty()) {
      PrintLine(Format("Stopping %s.", name.c_str()));
      Clock::SleepMs(1000);
      std::string state = ServiceManager::UnitActiveState(name);
      for (int dots = 0; IsStopPending(state) && dots < 600; ++dots) {
        PrintLine(".");
        Clock::SleepMs(1000);
        state = ServiceManager::UnitActiveState(name);
      }
      if (IsActive(state))
        PrintLine(Format("\n%s failed to stop.\n", name.c_str()));
      else
        PrintLine(Format("\n%s stopped.\n", name.c_str()));
    }
    std::string failure = SystemctlStep({"disable", unitName});
    if (!failure.empty()) {
      PrintLine(Format("DeleteService failed - %s\n", failure.c_str()));
      return;
    }
  } else {
    PrintLine(Format("systemctl not found: %s was neither stopped nor disabled.\n", unitName.c_str()));
  }

  if (int error = ServiceManager::DeleteUnitFile(name)) {
    PrintLine(Format("DeleteService failed - %s\n", ErrnoText(error).c_str()));
    return;
  }
  if (haveSystemctl) SystemctlStep({"daemon-reload"});
  PrintLine(Format("%s removed.\n", name.c_str()));
}

bool IsServiceRunning() {
  const std::string name = ProductName();
  auto recorded = [] { return LastReportedServiceState() == SERVICE_RUNNING; };
  if (int error = ServiceManager::CheckUnitDirectory(false)) {
    PrintLine(Format("OpenSCManager failed - %s\n", ErrnoText(error).c_str()));
    return recorded();
  }
  if (!ServiceManager::UnitFileExists(name)) {
    PrintLine(Format("OpenService failed - %s\n", ErrnoText(ENOENT).c_str()));
    return recorded();
  }
  std::string state = ServiceManager::UnitActiveState(name);
  if (state.empty()) return recorded();
  return state == "active";
}

// ---- Error texts -----------------------------------------------------------

std::string GetErrorText(int error) {
  char text[256];
  // The GNU strerror_r returns its text, which may not be in the buffer.
  const char* message = strerror_r(error, text, sizeof text);
  if (!message || !*message) return std::string();
  return Format("%s (0x%x)", message, static_cast<unsigned>(error));
}

char* GetLastErrorText(char* buffer, DWORD size) {
  int error = errno;
  if (!buffer || size == 0) return buffer;
  buffer[0] = '\0';
  char text[256];
  const char* message = strerror_r(error, text, sizeof text);
  if (!message || !*message || std::strlen(message) + 14 > size) return buffer;
  std::snprintf(buffer, size, "%s (0x%x)", message, static_cast<unsigned>(error));
  return buffer;
}
