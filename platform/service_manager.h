// The system's service manager (systemd) as a service sees it.
//
// A service started by the manager finds the manager's notification socket
// in $NOTIFY_SOCKET and reports its state there in small datagrams of
// "NAME=value" lines. Installing a service means writing a unit file into
// the manager's unit folder and asking systemctl to load and enable it.
// Everything here is a thin wrapper around those three facilities; what the
// states and texts mean to the program lives with the service code itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/format.h"

namespace ServiceManager {

// Service states and controls, numbered as the program's status record
// numbers them.
enum : DWORD {
  kServiceStopped = 1,
  kServiceStartPending = 2,
  kServiceStopPending = 3,
  kServiceRunning = 4,
};
enum : DWORD { kControlStop = 1, kControlInterrogate = 4 };
enum : DWORD { kAcceptStop = 1 };

// One status report, as the service keeps it.
struct ServiceStatus {
  DWORD serviceType = 0;
  DWORD currentState = kServiceStopped;
  DWORD controlsAccepted = 0;
  DWORD win32ExitCode = 0;
  DWORD serviceSpecificExitCode = 0;
  DWORD checkPoint = 0;
  DWORD waitHint = 0;  // milliseconds
};

// ---- Notifications -------------------------------------------------------

// True when the service manager started this process, that is when
// $NOTIFY_SOCKET names a socket.
bool StartedByServiceManager();

// Sends one datagram of assignments ("READY=1", "STATUS=...", one per line)
// to the socket named by socketName: a file-system path, or "@name" for an
// abstract socket. Returns 0 or the errno of the failure.
int NotifyTo(const std::string& socketName, const std::string& assignments);
// The same to $NOTIFY_SOCKET; ENOTCONN when it is not set.
int Notify(const std::string& assignments);

// The datagram that reports status: START_PENDING becomes STATUS= with the
// check point and EXTEND_TIMEOUT_USEC= from the wait hint, RUNNING READY=1,
// STOP_PENDING STOPPING=1 (with the same progress lines), STOPPED a final
// STATUS= and, for a non-zero exit code, ERRNO=.
std::string StatusAssignments(const std::string& serviceName, const ServiceStatus& status);

// ---- Unit files ----------------------------------------------------------

// $LOQUORIUM_UNIT_DIR when set, else /etc/systemd/system.
std::string UnitDirectory();
// "<serviceName>.service".
std::string UnitName(const std::string& serviceName);
// UnitDirectory() + "/" + UnitName(serviceName).
std::string UnitFilePath(const std::string& serviceName);

// What the installer knows of the service.
struct UnitDefinition {
  std::string name;            // the service (and unit) name
  std::string displayName;     // becomes Description=
  std::string executablePath;  // the command, run without arguments
  std::string loadOrderGroup;  // kept as a comment: systemd has no groups
  bool interactive = false;    // kept as a comment: systemd has no desktop access
  bool autoStart = true;       // enabled for multi-user.target
};

// The unit file's text: Type=notify, the executable alone as ExecStart.
std::string UnitFileText(const UnitDefinition& unit);

// The path as one ExecStart word: quoted when it holds blanks, quotes or
// backslashes, with the characters systemd would expand ("%", "$") doubled.
// Empty when the path holds a control character, which no unit line can carry.
std::string QuoteExecPath(const std::string& path);

// Whether the unit folder exists and may be read (and, forWriting,
// written): 0 or the errno.
int CheckUnitDirectory(bool forWriting = true);
// Writes a new unit file (mode 0644). EEXIST when one is there already;
// a partly written file is removed again. Returns 0 or the errno.
int WriteUnitFile(const UnitDefinition& unit);
// Deletes the unit file: 0 or the errno (ENOENT when there is none).
int DeleteUnitFile(const std::string& serviceName);
bool UnitFileExists(const std::string& serviceName);

// ---- systemctl -----------------------------------------------------------

// The full path of systemctl found along $PATH; empty when there is none.
std::string FindSystemctl();

// Runs systemctl with args (no shell) and waits for it, at most timeoutMs of
// real time (a child still running then is killed). Returns 0 or the errno
// of the failed start (ENOENT when systemctl is missing: nothing is run);
// exitCode receives its exit status (128 + signal when killed) and output,
// when given, its standard output.
int RunSystemctl(const std::vector<std::string>& args, int* exitCode,
                 std::string* output = nullptr, int timeoutMs = 60000);

// "active", "activating", "deactivating", "inactive", "failed", ... as
// systemctl is-active reports the unit; empty when systemctl cannot be run.
std::string UnitActiveState(const std::string& serviceName);

// ---- Dispatcher ----------------------------------------------------------

using ServiceMainFunction = std::function<void(DWORD argc, char** argv)>;
using ControlHandler = std::function<void(DWORD control)>;

// Connects to the service manager and runs serviceMain(1, {name}) on a
// thread of its own. Controls posted meanwhile are handed to the registered
// handler on the calling thread. Returns true when serviceMain has returned;
// false with ECONNREFUSED at once when the process was not started by the
// service manager.
bool RunDispatcher(const std::string& serviceName, const ServiceMainFunction& serviceMain, int* error);

// Registers the control handler of the running service (called by
// serviceMain). False when no dispatcher runs.
bool RegisterControlHandler(const ControlHandler& handler);

// Sends the status report to the manager and records it, so that a stop
// control waits while the reported state accepts none. Returns 0 or errno.
int SetStatus(const std::string& serviceName, const ServiceStatus& status);

// Hands a control to the dispatcher thread, the way the manager delivers
// one. A control the last reported status does not accept waits until a
// status that accepts it is reported. False when no dispatcher runs.
bool PostControl(DWORD control);

// True while RunDispatcher runs, and on its thread.
bool DispatcherRunning();
bool OnDispatcherThread();

}  // namespace ServiceManager
