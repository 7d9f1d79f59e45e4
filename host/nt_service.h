// Running as a system service. When the root value NTService names a
// service and the process was started without arguments, start-up hands the
// process to the service manager on a thread of its own: the manager's
// dispatcher runs ServiceMain, which starts the servers and reports the
// service's state, and the stop control (SIGTERM, SIGINT) stops them again.
// "-install" and "-remove" register and unregister the service.
#pragma once

#include <string>

#include "platform/format.h"
#include "runtime/thread.h"

// Service states and controls of the status record.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_ACCEPT_STOP = 1;
// Own process and interactive: what the record and the installed unit say.
inline constexpr DWORD kServiceType = 0x120;
// The load-order group the service is installed with.
inline constexpr const char* kServiceLoadOrderGroup = "ORVEL";

// The thread that runs the service manager's dispatcher. Started without a
// thread manager; it ends (and deletes itself) when the dispatcher returns,
// or at once when the process was not started by the service manager.
class CServiceThread : public Thread {
 public:
  explicit CServiceThread(const std::string& serviceName);

  std::string serviceName;  // at most 59 characters are used

 protected:
  // Runs the dispatcher until the service has stopped; always false, so the
  // thread ends afterwards.
  bool InitInstance() override;
};

// The service's entry point, called by the dispatcher on a thread of its own.
void ServiceMain(DWORD argc, char** argv);
// The control handler. Called from another thread while a dispatcher runs
// (the main loop on SIGTERM), the control is handed to the dispatcher thread;
// with no dispatcher running a stop simply asks the application to end.
void ServiceCtrlHandler(DWORD control);
// Sends one status report; false (and an event-log error) when refused.
bool ReportServiceStatus(DWORD state, DWORD exitCode, DWORD waitHint);
// Records errno as the service's last error and writes it to the event log.
void LogServiceError(const char* text);
// Starts the servers, reports RUNNING and blocks until the service stops
// and every server thread has ended.
void ServiceStart(DWORD argc, char** argv);
// Asks the servers to stop and the application to end.
void ServiceStop();

// "-install" and "-remove": console output on standard output.
void InstallService();
void RemoveService();
// Whether the service manager reports the service as running; the state
// this process last reported when the manager cannot be asked.
bool IsServiceRunning();

// The text of errno: "%s (0x%x)"; empty when it does not fit in size
// together with 14 more characters. Returns buffer.
char* GetLastErrorText(char* buffer, DWORD size);
// The same for a given error number, without a size limit.
std::string GetErrorText(int error);

// The service-stop event, signalled by ServiceStop and by the application's
// exit. Called off the service's threads it also waits (a bounded time) until
// a service run in progress has reported STOPPED, so the process never
// exits under the service's threads.
void SignalServiceStopEvent();

// The error number the last service error recorded (the STOPPED exit code).
DWORD LastServiceError();
// The state this process last reported (SERVICE_STOPPED before any report).
DWORD LastReportedServiceState();
