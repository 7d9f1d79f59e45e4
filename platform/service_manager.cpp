/*
 * Lets a service talk to systemd: it sends state reports as datagrams, writes and deletes unit
 * files, runs systemctl with a time limit, and delivers control codes to a running service.
 * RunDispatcher starts the service's main function on a second thread and keeps the calling thread
 * for controls. That main function registers a handler and reports through SetStatus; PostControl
 * queues controls that the calling thread takes off in order. These calls share one mutex-guarded
 * Dispatcher, and a queued stop stays there until a status accepts it. Failures come back mostly
 * as errno values, with 0 for success.
 */
#include "platform/service_manager.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern char** environ;

namespace ServiceManager {

// ---- Notifications -------------------------------------------------------

namespace {

// An unset variable and an empty one both give an empty name, which callers take as "no service
// manager".
std::string NotifySocketName() {
  const char* name = std::getenv("NOTIFY_SOCKET");
  return name ? std::string(name) : std::string();
}

}  // namespace

bool StartedByServiceManager() { return !NotifySocketName().empty(); }

int NotifyTo(const std::string& socketName, const std::string& assignments) {
  if (socketName.empty()) return ENOTCONN;
  // Only the two address forms the manager hands out for AF_UNIX; anything
  // else (vsock, say) is a manager we cannot talk to.
  if (socketName[0] != '/' && socketName[0] != '@') return EAFNOSUPPORT;

  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const bool abstract = socketName[0] == '@';
  // A path needs room for its terminating NUL; an abstract name has none and
  // its leading NUL takes the place of the "@".
  if (abstract ? socketName.size() > sizeof(address.sun_path)
               : socketName.size() >= sizeof(address.sun_path))
    return EINVAL;
  // The size check above keeps this copy inside sun_path, and the zeroed address supplies the NUL
  // that ends a path.
  std::memcpy(address.sun_path, socketName.data(), socketName.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socketName.size());
  // The length tells the kernel where the name ends. With two bytes before sun_path, "/run/x"
  // gives 2 + 6 + 1 = 9, its NUL included; "@abc" gives 2 + 4 = 6, because further zero bytes
  // would become part of an abstract name.
  if (abstract)
    address.sun_path[0] = '\0';
  else
    length += 1;

  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return errno;
  int result = 0;
  ssize_t sent = ::sendto(fd, assignments.data(), assignments.size(), MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), length);
  // errno is saved here because the close below may overwrite it.
  if (sent < 0)
    result = errno;
  else if (static_cast<size_t>(sent) != assignments.size())
    result = EMSGSIZE;
  ::close(fd);
  return result;
}

int Notify(const std::string& assignments) { return NotifyTo(NotifySocketName(), assignments); }

std::string StatusAssignments(const std::string& serviceName, const ServiceStatus& status) {
  std::string text;
  // The manager knows no check points; they go into the status text so that
  // "systemctl status" shows the progress the service reports.
  auto extendTimeout = [&] {
    // A hint of 0 adds no line. Milliseconds become microseconds, so 2000 gives
    // EXTEND_TIMEOUT_USEC=2000000; the value is widened first so that the product cannot wrap in a
    // DWORD.
    if (status.waitHint > 0)
      text += Format("\nEXTEND_TIMEOUT_USEC=%llu",
                     static_cast<unsigned long long>(status.waitHint) * 1000ULL);
  };
  switch (status.currentState) {
    case kServiceStartPending:
      text = Format("STATUS=Starting %s (check point %lu)", serviceName.c_str(),
                    static_cast<unsigned long>(status.checkPoint));
      // Must follow the assignment to text, which would otherwise replace the appended line.
      extendTimeout();
      break;
    case kServiceRunning:
      text = Format("READY=1\nSTATUS=%s is running", serviceName.c_str());
      break;
    case kServiceStopPending:
      text = Format("STOPPING=1\nSTATUS=Stopping %s (check point %lu)", serviceName.c_str(),
                    static_cast<unsigned long>(status.checkPoint));
      extendTimeout();
      break;
    case kServiceStopped:
      text = Format("STATUS=%s stopped", serviceName.c_str());
      if (status.win32ExitCode != 0)
        text += Format("\nERRNO=%lu", static_cast<unsigned long>(status.win32ExitCode));
      break;
    default:
      text = Format("STATUS=%s state %lu", serviceName.c_str(),
                    static_cast<unsigned long>(status.currentState));
      break;
  }
  return text;
}

// ---- Unit files ----------------------------------------------------------

std::string UnitDirectory() {
  const char* folder = std::getenv("LOQUORIUM_UNIT_DIR");
  // A variable that is set but empty counts as unset; otherwise unit paths would start at the root
  // folder.
  if (folder && *folder) return folder;
  return "/etc/systemd/system";
}

std::string UnitName(const std::string& serviceName) { return serviceName + ".service"; }

std::string UnitFilePath(const std::string& serviceName) {
  return UnitDirectory() + "/" + UnitName(serviceName);
}

// Builds the escaped word in one pass and adds the surrounding quotes at the end if some character
// needed them. For example, /opt/my app/50% becomes "/opt/my app/50%%", while /opt/50% becomes
// /opt/50%% without quotes.
std::string QuoteExecPath(const std::string& path) {
  bool needsQuotes = false;
  std::string escaped;
  for (char c : path) {
    // Compared as unsigned, so that bytes from 0x80 up, as in UTF-8 names, are not negative and
    // mistaken for control characters.
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::string();
    switch (c) {
      case '%':  // specifier
      case '$':  // environment variable
        escaped += c;
        escaped += c;
        break;
      case '"':
      case '\\':
        needsQuotes = true;
        escaped += '\\';
        escaped += c;
        break;
      case ' ':
      case '\'':
        needsQuotes = true;
        escaped += c;
        break;
      default:
        escaped += c;
        break;
    }
  }
  return needsQuotes ? "\"" + escaped + "\"" : escaped;
}

std::string UnitFileText(const UnitDefinition& unit) {
  std::string text;
  text += Format("# %s.service, written by \"%s -install\" and deleted by \"-remove\".\n",
                 unit.name.c_str(), unit.executablePath.c_str());
  // systemd has neither load-order groups nor desktop access for services;
  // they are kept here so that the unit says what the service asked for.
  if (!unit.loadOrderGroup.empty())
    text += Format("# Load-order group: %s\n", unit.loadOrderGroup.c_str());
  text += Format("# Interactive: %s\n", unit.interactive ? "yes" : "no");
  text += "\n[Unit]\n";
  text += Format("Description=%s\n", unit.displayName.c_str());
  text += "After=network.target\n";
  text += "\n[Service]\n";
  // With this type systemd regards the unit as started once READY=1 arrives, which
  // StatusAssignments sends for the running state.
  text += "Type=notify\n";
  text += Format("ExecStart=%s\n", QuoteExecPath(unit.executablePath).c_str());
  // Without an [Install] section, systemctl enable has no target to link the unit to.
  if (unit.autoStart) {
    text += "\n[Install]\n";
    text += "WantedBy=multi-user.target\n";
  }
  return text;
}

int CheckUnitDirectory(bool forWriting) {
  const std::string folder = UnitDirectory();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return errno;
  if (!S_ISDIR(info.st_mode)) return ENOTDIR;
  // Search permission (X_OK) is needed in both modes, since without it the files inside the folder
  // cannot be reached.
  if (::access(folder.c_str(), forWriting ? (W_OK | X_OK) : (R_OK | X_OK)) != 0) return errno;
  return 0;
}

int WriteUnitFile(const UnitDefinition& unit) {
  // Checked before the file is created. An empty path and one with a control character both yield
  // an empty word and end here.
  if (QuoteExecPath(unit.executablePath).empty()) return EINVAL;
  const std::string path = UnitFilePath(unit.name);
  // O_EXCL makes the existence test and the creation one step, so an existing unit is never
  // overwritten, and the unlink below can only concern a file made by this call.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  const std::string text = UnitFileText(unit);
  size_t done = 0;
  int result = 0;
  // write may take fewer bytes than asked, so the loop goes on from done; an interrupted call is
  // repeated.
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      result = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (result == 0 && ::fsync(fd) != 0) result = errno;
  // close stands first in the condition so that it runs even after an earlier error; the first
  // error is the one kept.
  if (::close(fd) != 0 && result == 0) result = errno;
  // Never leave half a unit behind for the manager to load.
  if (result != 0) ::unlink(path.c_str());
  return result;
}

int DeleteUnitFile(const std::string& serviceName) {
  return ::unlink(UnitFilePath(serviceName).c_str()) == 0 ? 0 : errno;
}

bool UnitFileExists(const std::string& serviceName) {
  struct stat info {};
  return ::stat(UnitFilePath(serviceName).c_str(), &info) == 0;
}

// ---- systemctl -----------------------------------------------------------

std::string FindSystemctl() {
  const char* pathVariable = std::getenv("PATH");
  std::string path = pathVariable ? pathVariable : "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";
  size_t start = 0;
  // The last entry has no colon after it: end becomes path.size() and start one more, which ends
  // the loop. For "/usr/bin", start goes from 0 to 9, past the size of 8.
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string folder = path.substr(start, end - start);
    start = end + 1;
    // An empty entry would mean the current folder; an installer should not
    // run whatever lies there.
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = folder + "/systemctl";
    struct stat info {};
    // The regular-file test is needed because a folder of that name would pass the X_OK check too.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return std::string();
}

namespace {

// Waits for the child for at most deadline; kills it when it runs over.
int WaitChild(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  // Polls every 10 ms, because waitpid has no time-out of its own.
  int status = 0;
  for (;;) {
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // No status can be collected here, so the result is the same as for a killed child: 128 + 9 =
    // 137.
    if (done < 0 && errno != EINTR) return 128 + SIGKILL;
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // The killed child must still be reaped, or it would remain as a zombie; this wait also
      // fills in the status decoded below.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 128;
}

}  // namespace

int RunSystemctl(const std::vector<std::string>& args, int* exitCode, std::string* output,
                 int timeoutMs) {
  // Stays at -1 on each path that returns an error, so a caller can tell "never ran" from a real
  // exit status.
  if (exitCode) *exitCode = -1;
  const std::string program = FindSystemctl();
  if (program.empty()) return ENOENT;

  std::vector<std::string> words;
  words.push_back(program);
  words.insert(words.end(), args.begin(), args.end());
  // The pointers refer to the strings in words, so words must not change until the spawn is done.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  // Close-on-exec keeps both pipe ends out of the new program; the copy that dup2 makes as
  // descriptor 1 stays open there.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);

  // The process blocks its stop signals in every thread and ignores SIGPIPE;
  // a child must start with neither.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // Without these flags the spawn would ignore the mask and the default set prepared above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  pid_t pid = -1;
  int started = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipeFds[1]);
  // posix_spawn returns the error number itself rather than setting errno.
  if (started != 0) {
    ::close(pipeFds[0]);
    return started;
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::string text;
  // Output is drained before the wait, since a child facing a full pipe would block and never
  // exit. End of file can arrive because the parent's write end is already closed. Reading and
  // WaitChild share one deadline, so together they get timeoutMs, not twice that.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    if (left <= 0) break;
    pollfd readable{pipeFds[0], POLLIN, 0};
    int ready = ::poll(&readable, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[4096];
    ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipeFds[0]);
  int code = WaitChild(pid, deadline);
  if (exitCode) *exitCode = code;
  if (output) *output = text;
  // 0 means that systemctl was started; its own failure, or being killed at the deadline, shows in
  // exitCode alone.
  return 0;
}

std::string UnitActiveState(const std::string& serviceName) {
  std::string output;
  int exitCode = 0;
  // The exit status is not looked at: is-active exits non-zero for an inactive unit but still
  // prints its state.
  if (RunSystemctl({"is-active", UnitName(serviceName)}, &exitCode, &output) != 0) return std::string();
  while (!output.empty() && (output.back() == '\n' || output.back() == '\r' || output.back() == ' '))
    output.pop_back();
  size_t firstLineEnd = output.find('\n');
  if (firstLineEnd != std::string::npos) output.resize(firstLineEnd);
  return output;
}

// ---- Dispatcher ----------------------------------------------------------

namespace {

struct Dispatcher {
  std::mutex lock;
  std::condition_variable changed;
  bool running = false;                // GUARDED_BY(lock)
  std::thread::id threadId;            // GUARDED_BY(lock)
  ControlHandler handler;              // GUARDED_BY(lock)
  std::deque<DWORD> controls;          // GUARDED_BY(lock)
  DWORD controlsAccepted = 0;          // GUARDED_BY(lock)
  bool mainReturned = false;           // GUARDED_BY(lock)
};

Dispatcher& TheDispatcher() {
  static Dispatcher dispatcher;
  return dispatcher;
}

bool Accepts(DWORD accepted, DWORD control) {
  // Interrogation is always accepted; a stop only when the state says so.
  if (control == kControlStop) return (accepted & kAcceptStop) != 0;
  return true;
}

}  // namespace

// One run at a time per process: a second call fails with EBUSY. State left by an earlier run is
// reset under the lock before the service thread starts.
bool RunDispatcher(const std::string& serviceName, const ServiceMainFunction& serviceMain, int* error) {
  if (error) *error = 0;
  if (!StartedByServiceManager()) {
    if (error) *error = ECONNREFUSED;
    return false;
  }
  Dispatcher& d = TheDispatcher();
  {
    std::lock_guard<std::mutex> hold(d.lock);
    if (d.running) {
      if (error) *error = EBUSY;
      return false;
    }
    d.running = true;
    d.threadId = std::this_thread::get_id();
    d.handler = nullptr;
    d.controls.clear();
    d.controlsAccepted = 0;
    d.mainReturned = false;
  }

  // A writable copy, because argv takes char*. The thread uses it by reference, which holds
  // because the join below comes before the return.
  std::string name = serviceName;
  std::thread mainThread([&] {
    char* argv[2] = {name.data(), nullptr};
    serviceMain(1, argv);
    std::lock_guard<std::mutex> hold(d.lock);
    d.mainReturned = true;
    d.changed.notify_all();
  });

  std::unique_lock<std::mutex> hold(d.lock);
  for (;;) {
    // Only the front control is examined, so order is kept: a stop posted while controlsAccepted
    // is 0 waits, along with whatever is queued behind it, until SetStatus reports kAcceptStop.
    d.changed.wait(hold, [&] {
      return d.mainReturned ||
             (d.handler && !d.controls.empty() && Accepts(d.controlsAccepted, d.controls.front()));
    });
    // The end of the service main function takes precedence; controls still queued are dropped.
    if (d.mainReturned) break;
    DWORD control = d.controls.front();
    d.controls.pop_front();
    // Copied under the lock, since RegisterControlHandler may replace it. The call runs unlocked
    // because a handler may call SetStatus or PostControl, which lock the same non-recursive mutex
    // and would deadlock.
    ControlHandler handler = d.handler;
    hold.unlock();
    handler(control);
    hold.lock();
  }
  hold.unlock();
  mainThread.join();

  hold.lock();
  // From here PostControl and RegisterControlHandler return false, and a new RunDispatcher may
  // start.
  d.running = false;
  d.threadId = std::thread::id();
  d.handler = nullptr;
  d.controls.clear();
  d.changed.notify_all();
  return true;
}

bool RegisterControlHandler(const ControlHandler& handler) {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  if (!d.running || !handler) return false;
  d.handler = handler;
  // Wakes the dispatcher for controls that were posted before a handler existed.
  d.changed.notify_all();
  return true;
}

int SetStatus(const std::string& serviceName, const ServiceStatus& status) {
  // Sent before the accepted controls change, so that a stop held back until
  // now is reported after this state, never before it.
  int result = Notify(StatusAssignments(serviceName, status));
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  // Recorded even when the notification failed, so control delivery does not depend on the
  // manager's socket.
  d.controlsAccepted = status.controlsAccepted;
  d.changed.notify_all();
  return result;
}

// True means queued, not handled: the handler runs later on the dispatcher thread.
bool PostControl(DWORD control) {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  if (!d.running) return false;
  d.controls.push_back(control);
  d.changed.notify_all();
  return true;
}

bool DispatcherRunning() {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  return d.running;
}

bool OnDispatcherThread() {
  Dispatcher& d = TheDispatcher();
  std::lock_guard<std::mutex> hold(d.lock);
  return d.running && d.threadId == std::this_thread::get_id();
}

}  // namespace ServiceManager
