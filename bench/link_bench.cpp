// Figures of two servers linked on loopback:
//
//  burst  server A holds many registered users in many rooms (every room
//         with members and a topic); server B is then started and dials A.
//         How long from the link's connection until B knows every user and
//         every room, and how many lines per second the burst carried.
//  room   one room whose members sit half on A and half on B, one sender on
//         A; deliveries per second to every receiver on both sides, beside
//         the same room with every member on one server.
//
// Every server is the built executable on its own temporary settings store
// and free loopback ports, started afresh for each scenario and stopped by
// its process id. Every wait has a deadline; a run that cannot measure what
// it set out to prints why and exits nonzero.
//
// In the burst B dials a relay of this process that copies both directions
// unchanged to A and counts the lines A sends: the line count is what went
// over the wire (the handshake included), not a formula of what the burst
// ought to contain. The relay is one copy on loopback, far from the rates
// measured; --direct leaves it out (the wire figures are then not given).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "platform/registry_store.h"

#ifndef LOQUORIUM_EXE
#error "LOQUORIUM_EXE must name the built executable"
#endif

#ifndef IP_BIND_ADDRESS_NO_PORT
// Linux's own value, for headers that predate the name; Worker::Open passes it to setsockopt.
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace {
using namespace bench;

using SteadyClock = std::chrono::steady_clock;
// Times and spans here are int64 nanoseconds as NowNs gives them, so 5 s is 5 * kSecond, and
// dividing a span by kMilli gives milliseconds for poll and epoll_wait.
constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kMilli = 1000000;

// A third of the hardware threads, which leaves the rest to the servers. hardware_concurrency may
// return 0, hence the floor of one: 16 gives 5, while 2 and 0 both give 1.
int DefaultThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 3); }

// The command line's values. main clamps most of them before a scenario runs, and later code leans
// on that: rooms is at most users, perUser is at most rooms, members is at least 2. The workers
// keep a reference to this object, so it has to outlive them.
struct Options {
  int users = 10000;
  int rooms = 1000;
  int perUser = 2;
  int members = 500;
  int lines = 2000;
  int bytes = 100;
  int rate = 0;
  int quietSeconds = 5;
  int timeoutSeconds = 180;
  int clientThreads = DefaultThreads();
  // With 0 the clients are not bound to a source address at all, and the kernel picks one.
  int sources = 8;
  int window = 2000;
  bool direct = false;
  bool quick = false;
  std::string exe = LOQUORIUM_EXE;
  std::vector<std::string> scenarios;
};

void PrintHelp() {
  std::printf(
      "link_bench [options]: figures of two linked servers (%s)\n"
      "  --scenario LIST  comma-separated, in this order (default burst,room):\n"
      "                 burst  B links to A, which holds --users users in --rooms rooms\n"
      "                 room   a room of --members receivers, half on A and half on B,\n"
      "                        and one sender on A; then the same room on one server\n"
      "  --users N      registered users on A for the burst (default 10000)\n"
      "  --rooms N      rooms on A for the burst (default 1000; at most --users)\n"
      "  --per-user N   rooms each user is in (default 2; 1 to 12)\n"
      "  --members N    receivers of the room (default 500; split evenly over A and B)\n"
      "  --lines N      lines the sender writes to the room (default 2000)\n"
      "  --bytes N      text bytes of each of them (default 100)\n"
      "  --rate N       lines per second the sender writes; 0, the default, writes them\n"
      "                 all at once, as fast as the server and the receivers take them\n"
      "  --quick        a small run: 1000 users, 100 rooms, 100 receivers, 200 lines\n"
      "  --direct       B dials A itself, not through the counting relay\n"
      "  --client-threads N  client threads, each its own epoll loop (default %d)\n"
      "  --sources N    spread the clients over 127.0.0.2 .. 127.0.0.N+1 (default 8)\n"
      "  --window N     registrations in flight at a time (default 2000)\n"
      "  --quiet S      a delivery ends S seconds after its last line when lines were\n"
      "                 lost (default 5)\n"
      "  --timeout S    bound of every phase in seconds (default 180)\n"
      "  --exe PATH     the server executable (default the built one above)\n"
      "Each figure is printed for people and as 'RESULT name value'; the unit is the\n"
      "last part of the name.\n",
      LOQUORIUM_EXE, DefaultThreads());
}

// Prints a value within 1e-9 of a whole number without decimals (20 gives "20") and others with
// three (2.5 gives "2.500"). Flushing after each line keeps figures already measured on the output
// if a later step ends the process.
void Result(const std::string& name, double value) {
  if (std::fabs(value - std::round(value)) < 1e-9 && std::fabs(value) < 1e15)
    std::printf("RESULT %s %.0f\n", name.c_str(), value);
  else
    std::printf("RESULT %s %.3f\n", name.c_str(), value);
  std::fflush(stdout);
}

// A caller needs no return after Fail; the attribute has to stand on this first declaration.
[[noreturn]] void Fail(const std::string& why);

// The servers started here, for the signal handler and for Fail: an
// interrupted or failed run must not leave them behind.
std::array<std::atomic<pid_t>, 4> runningServers{-1, -1, -1, -1};

// Runs as a signal handler, so it sticks to atomic loads, kill, signal and raise, with no
// printing, allocation or waiting. Restoring the default action and raising the signal again makes
// this process end by that signal, which is what a calling shell or script expects to see.
void StopServersAndDie(int signal) {
  for (auto& slot : runningServers) {
    const pid_t pid = slot.load();
    // An empty slot holds -1, and kill(-1, ...) would signal every process this user may signal,
    // so the test for a positive pid is essential.
    if (pid > 0) kill(pid, SIGTERM);
  }
  std::signal(signal, SIG_DFL);
  raise(signal);
}

// One server process with its folder, ports and links. The order is Prepare, AddLink for each
// peer, Start, Stop: links name ports that Prepare chose, and Start writes the links into the
// settings before the process exists, so a link added later has no effect on it.
class Server {
 public:
  // One entry of the server's list of peers. The two ends mirror each other: what one end has as
  // passwordOut the other has as passwordIn, as in {"b2a", "a2b"} on A against {"a2b", "b2a"} on
  // B.
  struct Link {
    std::string peer;
    std::string host;  // empty: only accepts the peer
    int port = 0;
    std::string passwordIn;
    std::string passwordOut;
  };

  explicit Server(std::string name) : name(std::move(name)) {}
  ~Server() { Stop(); }

  // The folder and ports, so that peers can name them before either starts.
  bool Prepare() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/link_bench.XXXXXX";
    // mkdtemp writes the chosen name over the XXXXXX in place. folder is set only once that
    // succeeded, so Stop never tries to remove a directory this object did not make.
    if (mkdtemp(pattern.data()) == nullptr) return false;
    folder = pattern;
    mkdir((folder + "/log").c_str(), 0700);
    mkdir((folder + "/run").c_str(), 0700);
    port = FreePort();
    // Both listeners belong to one process, so the draw is repeated until the second port differs
    // from the first.
    do httpPort = FreePort();
    while (httpPort == port);
    return port > 0;
  }

  void AddLink(Link link) { links.push_back(std::move(link)); }

  // Seeds the settings, forks and executes the server, then waits until its chat port accepts
  // connections. On false the child may still be running with its pid kept, so the caller has to
  // go through Stop, which Fail does for the servers in liveServers.
  bool Start(const std::string& exe, int maxClients) {
    // The store is the process's through the environment: seeding writes to
    // whichever file it names at the time, and the child keeps that one.
    registry::CloseAll();
    // Has to come before the first SetString, since each server of a scenario has a store of its
    // own and the variable still names the previous one.
    setenv("LOQUORIUM_REGISTRY", (folder + "/registry.db").c_str(), 1);
    const std::string root = ConfigPath();
    const std::string everyone = ConfigPath("ChatClient\\Everyone");
    // The chain stops at the first write that fails, and ok then also holds back the link entries
    // below, so a half-seeded store never gets a process started on it.
    bool ok = SetString(root, "Path", folder + "/log") &&
              SetDword(root, "ChatConfigTime", static_cast<std::uint32_t>(std::time(nullptr))) &&
              SetString(root, "Hostname", "127.0.0.1") && SetDword(root, "DNS", 0) &&
              SetString(ConfigPath("IRC"), "Ports", std::to_string(port)) &&
              SetDword(ConfigPath("IRC"), "Limit", static_cast<std::uint32_t>(maxClients + 100)) &&
              SetDword(ConfigPath("HTTP"), "Port", static_cast<std::uint32_t>(httpPort)) &&
              SetString(ConfigPath("ChatServer"), "ChatServerName", name) &&
              SetDword(ConfigPath("ChatSecurity"), "ChatNoSpoof", 0) &&
              SetDword(ConfigPath("ChatSecurity"), "ChatFloodControl", 0) && SetString(everyone, "ChatUid", "*") &&
              SetString(everyone, "ChatPasswd", "*") && SetString(everyone, "ChatHostName", "*") &&
              SetDword(everyone, "ChatMultipleClients", 1) && SetDword(everyone, "ChatPingFreq", 600);
    // One entry for each peer, under the peer's name. Only the entry with a host makes its server
    // dial; both scenarios give a host on B alone, so exactly one side opens the link.
    for (const Link& link : links) {
      const std::string entry = ConfigPath("ChatServers\\" + link.peer);
      ok = ok && SetString(entry, "ChatServerName", link.peer) && SetString(entry, "ChatHostName", link.host) &&
           SetDword(entry, "ChatPort", static_cast<std::uint32_t>(link.port)) &&
           SetString(entry, "ChatPasswdIn", link.passwordIn) && SetString(entry, "ChatPasswdOut", link.passwordOut) &&
           SetDword(entry, "ChatConnFreqSecs", 60) && SetDword(entry, "ChatPingFreq", 600);
    }
    // Done before the fork, so that this process is finished with the store when the child begins
    // to use it.
    registry::CloseAll();
    if (!ok) {
      std::printf("could not seed the settings of %s in %s\n", name.c_str(), folder.c_str());
      return false;
    }
    // Taken before the fork, so burst_from_start_s includes loading the executable and its
    // start-up, not just the time from listening.
    startedNs = NowNs();
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // The child leaves by _exit on failure: exit would run this process's exit handlers and
      // print its buffered output a second time.
      if (chdir(folder.c_str()) != 0) _exit(127);
      setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
      // Real time: a dialling server waits for its first housekeeping tick
      // (ten seconds), which the figures start after.
      setenv("LOQUORIUM_TIME_SCALE", "1", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("NOTIFY_SOCKET");
      // The server's own output goes to a file in its folder, which keeps it out of the RESULT
      // lines; Stop removes that file with the rest.
      const int out = open((folder + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execl(exe.c_str(), exe.c_str(), "-dup", "-hide", static_cast<char*>(nullptr));
      // Reached only when execl failed. The parent finds out through Running() in the wait below,
      // which reports status 127 instead of sitting out the full 30 seconds.
      _exit(127);
    }
    // Takes the first free slot for the signal handler. A failed exchange overwrites its expected
    // value, so empty is set anew for each slot. Four slots are enough for the two servers a
    // scenario runs at a time.
    for (auto& slot : runningServers) {
      pid_t empty = -1;
      if (slot.compare_exchange_strong(empty, pid)) break;
    }
    // Asks every 20 ms for up to 30 seconds, and gives up at once when the process has ended.
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (!IsListening(port)) {
      if (!Running() || SteadyClock::now() > deadline) {
        std::printf("%s did not listen on port %d\n", name.c_str(), port);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // False once the process has ended (and says how, once).
  bool Running() {
    // waitpid with WNOHANG gives 0 while the child runs and its pid once it has ended, which also
    // reaps it. From then on the system may hand the number to another process, so Forget drops it
    // before anybody can signal it again.
    if (pid <= 0) return false;
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) != pid) return true;
    if (WIFSIGNALED(status))
      std::printf("%s ended by itself, by signal %d\n", name.c_str(), WTERMSIG(status));
    else
      std::printf("%s ended by itself, with status %d\n", name.c_str(), WEXITSTATUS(status));
    Forget();
    return false;
  }

  // Can be called more than once: after the first call pid is -1 and folder is empty, so both
  // halves are skipped. Fail, the scenarios and the destructor all rely on this.
  void Stop() {
    if (Running()) {
      kill(pid, SIGTERM);
      const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
      int status = 0;
      // Polls instead of blocking, so that a server that ignores SIGTERM is killed after 30
      // seconds. After SIGKILL a blocking wait is fine, as that signal cannot be caught.
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (SteadyClock::now() > deadline) {
          std::printf("%s did not end within 30 s of SIGTERM; killed\n", name.c_str());
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      Forget();
    }
    // Outside the branch above, so the folder of a server that ended by itself goes too. It comes
    // after the wait because the running server keeps its settings and logs there.
    if (!folder.empty()) {
      const std::string command = "rm -rf '" + folder + "'";
      if (std::system(command.c_str()) != 0) std::printf("could not remove %s\n", folder.c_str());
      folder.clear();
    }
  }

  const std::string name;
  pid_t pid = -1;
  int port = 0;
  int httpPort = 0;
  std::int64_t startedNs = 0;
  std::string folder;
  std::vector<Link> links;

 private:
  // Takes the pid out of the signal handler's table and marks this server as not running.
  void Forget() {
    for (auto& slot : runningServers) {
      // Reloaded for every slot, since a failed exchange replaces mine with whatever the slot
      // held.
      pid_t mine = pid;
      slot.compare_exchange_strong(mine, -1);
    }
    pid = -1;
  }
};

// The servers of the scenario under way, stopped by Fail.
std::vector<Server*> liveServers;

// Stops the servers explicitly because std::exit does not destroy the local objects of the
// scenario under way, so their destructors would not do it. Every pointer in liveServers must
// therefore still be valid, which is why each scenario clears the list before its servers go out
// of scope. It is called from the main thread, after the client threads were joined.
void Fail(const std::string& why) {
  std::printf("FAILED: %s\n", why.c_str());
  std::fflush(stdout);
  for (Server* server : liveServers) server->Stop();
  std::exit(1);
}

// ---- the relay between B and A ----

// Copies both directions unchanged, and counts the lines and bytes that A
// sends with the time each read of them returned.
class Relay {
 public:
  ~Relay() { Stop(); }

  // Binds to port 0, so the kernel picks a free one, and reads it back with getsockname. This is
  // separate from Start because B's settings need the port long before there is any traffic to
  // relay. After a failure listenFd stays set and Stop closes it.
  bool Listen() {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd, 4) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return false;
    port = ntohs(address.sin_port);
    return true;
  }

  // A must be listening by now: the relay dials it as soon as B connects, and tries only once.
  void Start(int targetPort) {
    worker = std::thread([this, targetPort] { Serve(targetPort); });
  }

  // The flag comes first, then the join, then the close: the worker polls listenFd and must be
  // gone before the descriptor is closed. It looks at the flag at least every 50 ms while it
  // waits. A second call finds nothing left to do.
  void Stop() {
    stop.store(true);
    if (worker.joinable()) worker.join();
    if (listenFd >= 0) close(listenFd);
    listenFd = -1;
  }

  int port = 0;
  // 0 until B has connected. The burst's times "from the link's connection" start here.
  std::atomic<std::int64_t> acceptedNs{0};
  std::atomic<std::int64_t> lastDownNs{0};
  std::atomic<std::int64_t> downLines{0};
  std::atomic<std::int64_t> downBytes{0};
  std::atomic<std::int64_t> upLines{0};
  // Set when either side hung up or failed after the link was made; failed below means that A
  // could not be reached in the first place. BurstScenario checks both on every round.
  std::atomic<bool> closed{false};
  std::atomic<bool> failed{false};

 private:
  // Serves exactly one connection: accept B, dial A, copy until one side goes or Stop is called.
  void Serve(int targetPort) {
    int b = -1;
    while (!stop.load()) {
      pollfd p{listenFd, POLLIN, 0};
      // The short timeout lets the loop see the stop flag even if B never dials.
      if (poll(&p, 1, 50) <= 0) continue;
      b = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (b >= 0) break;
    }
    if (b < 0) return;
    // Taken before A is dialled, so the relay's own connect counts as part of the link's time.
    acceptedNs.store(NowNs());
    const int a = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(targetPort));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(a, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      failed.store(true);
      close(a);
      close(b);
      return;
    }
    // Made non-blocking only after connect, so that the connect above reports success or failure
    // directly.
    fcntl(a, F_SETFL, fcntl(a, F_GETFL) | O_NONBLOCK);
    const int one = 1;
    // Without this, small writes could wait for an acknowledgement of earlier ones, and that delay
    // would show up in the figures.
    setsockopt(a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setsockopt(b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // down: A to B; up: B to A. A direction stops reading while 1 MB waits
    // for the other side, so that neither side's pace is hidden here.
    std::string down, up;
    std::vector<char> buffer(1 << 18);
    while (!stop.load()) {
      // Writability is asked for only while bytes wait; an idle socket is nearly always writable
      // and poll would return at once, over and over. The 1 MB bound is checked before a read, so
      // a buffer can exceed it by one read: 1,048,575 waiting bytes may grow by 262,144 to
      // 1,310,719.
      pollfd p[2] = {{a, static_cast<short>((down.size() < (1u << 20) ? POLLIN : 0) | (up.empty() ? 0 : POLLOUT)), 0},
                     {b, static_cast<short>((up.size() < (1u << 20) ? POLLIN : 0) | (down.empty() ? 0 : POLLOUT)), 0}};
      if (poll(p, 2, 50) < 0 && errno != EINTR) break;
      bool gone = false;
      if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        const long got = recv(a, buffer.data(), buffer.size(), 0);
        if (got > 0) {
          const std::int64_t now = NowNs();
          down.append(buffer.data(), static_cast<std::size_t>(got));
          // Counts newlines, so a line split over two reads counts once, with the read that brings
          // its end.
          downLines.fetch_add(std::count(buffer.data(), buffer.data() + got, '\n'));
          downBytes.fetch_add(got);
          lastDownNs.store(now);
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          gone = true;
        }
      }
      if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
        const long got = recv(b, buffer.data(), buffer.size(), 0);
        if (got > 0) {
          up.append(buffer.data(), static_cast<std::size_t>(got));
          upLines.fetch_add(std::count(buffer.data(), buffer.data() + got, '\n'));
        } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
          gone = true;
        }
      }
      // Tries at once without waiting for POLLOUT to be reported: what was just read usually goes
      // out in the same round. On EAGAIN the rest stays queued and the next poll asks for
      // writability.
      if (!down.empty()) {
        const long put = send(b, down.data(), down.size(), MSG_NOSIGNAL);
        if (put > 0)
          down.erase(0, static_cast<std::size_t>(put));
        else if (put < 0 && errno != EAGAIN && errno != EINTR)
          gone = true;
      }
      if (!up.empty()) {
        const long put = send(a, up.data(), up.size(), MSG_NOSIGNAL);
        if (put > 0)
          up.erase(0, static_cast<std::size_t>(put));
        else if (put < 0 && errno != EAGAIN && errno != EINTR)
          gone = true;
      }
      // One side gone ends the whole relay. Closing both sockets below lets the other server see
      // the link end as it would without a relay.
      if (gone) {
        closed.store(true);
        break;
      }
    }
    close(a);
    close(b);
  }

  int listenFd = -1;
  std::atomic<bool> stop{false};
  std::thread worker;
};

// ---- one client, read line by line with deadlines ----

// For the few clients that ask and wait (the probes); PINGs are answered.
class LineSocket {
 public:
  ~LineSocket() {
    if (fd >= 0) close(fd);
  }

  bool Connect(int port) {
    // A blocking socket: the probes have one request outstanding at a time, and Read guards its
    // recv with poll.
    fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }

  bool Send(const std::string& line) {
    const std::string text = line + "\r\n";
    std::size_t off = 0;
    // send may take only part of the text, so this goes on from where it stopped.
    while (off < text.size()) {
      const long put = send(fd, text.data() + off, text.size() - off, MSG_NOSIGNAL);
      if (put <= 0) return false;
      off += static_cast<std::size_t>(put);
    }
    return true;
  }

  // The next line but a PING; false at the deadline or when the server
  // closed the connection.
  bool Read(std::string* line, std::int64_t deadlineNs) {
    // Lines already buffered are handed out before the clock or the socket is looked at, so one
    // recv that brought twenty lines serves twenty calls.
    for (;;) {
      const std::size_t newline = in.find('\n');
      if (newline != std::string::npos) {
        line->assign(in, 0, newline);
        in.erase(0, newline + 1);
        if (!line->empty() && line->back() == '\r') line->pop_back();
        if (line->rfind("PING ", 0) == 0) {
          // The token goes back as it came: "PING :abc" is answered with "PONG :abc". A server
          // drops a client that leaves its PINGs unanswered.
          Send("PONG " + line->substr(5));
          continue;
        }
        return true;
      }
      const std::int64_t left = deadlineNs - NowNs();
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      // The added millisecond keeps a remainder below 1 ms from becoming a zero timeout and a busy
      // loop: 0.4 ms left waits 1 ms, 2.5 ms left waits 3. The loop then checks the deadline
      // again.
      if (poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left / kMilli + 1, 1000))) <= 0) continue;
      char buffer[65536];
      const long got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) return false;
      in.append(buffer, static_cast<std::size_t>(got));
    }
  }

  // Registers and reads past the greeting (the end of the MOTD).
  bool Register(const std::string& nick, std::int64_t deadlineNs) {
    // Numeric 376 ends the message of the day and 422 says there is none; either one closes the
    // greeting. Reading past it keeps greeting lines out of the answers to the probe's first
    // question.
    if (!Send("NICK " + nick) || !Send("USER " + nick + " 0 * :link bench probe")) return false;
    std::string line;
    while (Read(&line, deadlineNs))
      if (line.find(" 376 ") != std::string::npos || line.find(" 422 ") != std::string::npos) return true;
    return false;
  }

  int fd = -1;

 private:
  std::string in;
};

// The number after "<prefix> <numeric> <nick> " (or after the given text).
bool NumberAfter(const std::string& line, const std::string& marker, long* value) {
  // Leaves *value alone when the marker is absent or no digit follows it, so callers set a value
  // for "not shown" beforehand. With the marker " 254 probe " the line ":b.bench 254 probe 1000
  // :..." gives 1000.
  const std::size_t at = line.find(marker);
  if (at == std::string::npos) return false;
  const char* p = line.c_str() + at + marker.size();
  // atol would turn text without digits into a 0 that looks like a real count.
  if (*p < '0' || *p > '9') return false;
  *value = std::atol(p);
  return true;
}

// Tests the second word of the line, as in ":a.bench 366 u7 #r7 :...". The check of the character
// after the three digits makes "366" fail on a longer word such as "3660".
bool IsNumeric(std::string_view line, std::string_view numeric) {
  const std::size_t blank = line.find(' ');
  return blank != std::string_view::npos && line.compare(blank + 1, 3, numeric) == 0 &&
         (line.size() == blank + 4 || line[blank + 4] == ' ');
}

// An error numeric (4xx, 5xx) from the server.
bool IsError(std::string_view line) {
  const std::size_t blank = line.find(' ');
  // The length check makes sure that the character after the three digits exists before it is
  // read. A line without a leading ':' has no source and is not taken for a numeric.
  if (line.empty() || line[0] != ':' || blank == std::string_view::npos || line.size() < blank + 5) return false;
  const char c = line[blank + 1];
  return (c == '4' || c == '5') && std::isdigit(static_cast<unsigned char>(line[blank + 2])) &&
         std::isdigit(static_cast<unsigned char>(line[blank + 3])) && line[blank + 4] == ' ';
}

// ---- many clients, many per epoll loop, one loop per thread ----

// What the receivers of one side (0: A, 1: B) took in of the stamped lines.
struct Tally {
  // Different lines that arrived, summed over the receivers: 10 receivers with 200 lines each make
  // 2000.
  std::int64_t unique = 0;
  std::int64_t duplicated = 0;
  std::int64_t unexpected = 0;
  std::int64_t lastNs = 0;
  Histogram latency;

  void Merge(const Tally& other) {
    unique += other.unique;
    duplicated += other.duplicated;
    unexpected += other.unexpected;
    // The latest arrival wins, as the run ends with its last delivery. 0 means that nothing
    // arrived.
    lastNs = std::max(lastNs, other.lastNs);
    latency.Merge(other.latency);
  }
};

// One connection's state, owned by a single Worker and touched by one thread at a time. After a
// close the object stays in Worker::all, because slots are positions in that vector.
struct Client {
  int fd = -1;
  // Position in Worker::all, carried in the epoll event to find the client again.
  std::uint32_t slot = 0;
  int id = 0;     // among all clients of the scenario
  int index = 0;  // among those of its group (its nick's number)
  int side = 0;
  std::string nick;
  // Holds only an unfinished line; complete lines are handled straight from the read buffer.
  std::string in;
  std::string out;
  // Bytes at the front of out that the kernel has already taken. Moving this mark avoids shifting
  // the string after each partial send; Flush trims it now and then.
  std::size_t outSent = 0;
  bool closed = false;
  bool registered = false;
  bool sender = false;
  // Set by AskAll from what its ask() returned and counted down to 0.
  int awaiting = 0;  // answers it still waits for
  // One bit for each line of the run, by which the Deliver scenario step tells a first copy from a
  // second.
  std::vector<std::uint64_t> seen;
  std::int64_t expected = 0;
  std::int64_t unique = 0;
  // Whether epoll is currently asked for writability, so that Flush calls epoll_ctl only when that
  // changes.
  bool watchingOut = false;

  std::size_t Pending() const { return out.size() - outSent; }
};

// One epoll loop with its clients. Nothing in it is locked: OnEach gives each worker to one thread
// and joins it, and the main thread reads the counters only between such calls. Clients are held
// by unique_ptr, so the pointers that Open returns stay valid while the vector grows.
class Worker {
 public:
  using LineHandler = std::function<void(Client&, std::string_view)>;

  Worker(const Options& options, int index) : index(index), options(options), epoll(epoll_create1(EPOLL_CLOEXEC)) {
    buffer.resize(1 << 18);
  }
  ~Worker() {
    CloseAll();
    close(epoll);
  }

  // Starts a connection without waiting for it to be made. On success the client is registered
  // with epoll and can be written to at once; on failure the result is null and openFailures goes
  // up.
  Client* Open(int port, int id, int groupIndex, std::string nick, int side) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      ++openFailures;
      return nullptr;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (options.sources > 0) {
      // Postpones the choice of a local port from bind to connect, when the destination is known,
      // so a port has to be unique only for that pair of addresses. Without it every bind would
      // reserve a port of its own.
      setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
      sockaddr_in source{};
      source.sin_family = AF_INET;
      // Several source addresses multiply the local ports available towards the one server port.
      // With 8 sources, id 13 gets the last octet 2 + 13 % 8 = 7. main allows at most 250 sources,
      // so the octet stays at or below 251.
      source.sin_addr.s_addr = htonl((127u << 24) | static_cast<std::uint32_t>(2 + id % options.sources));
      if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
        close(fd);
        ++openFailures;
        return nullptr;
      }
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // EINPROGRESS is the normal result for a non-blocking socket. A refusal that comes later shows
    // up as an epoll error and is picked up by ReadFrom.
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
      close(fd);
      ++openFailures;
      return nullptr;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->id = id;
    client->index = groupIndex;
    client->side = side;
    client->nick = std::move(nick);
    // Taken before the push_back below, so it is the position the client is about to get.
    client->slot = static_cast<std::uint32_t>(all.size());
    epoll_event event{};
    // Writability is watched from the start because it also signals that the connection is made,
    // which sends what was written in the meantime.
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.u32 = client->slot;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    client->watchingOut = true;
    all.push_back(std::move(client));
    return all.back().get();
  }

  // Works before the connection is made as well: Flush then leaves the bytes queued for the first
  // EPOLLOUT.
  void Write(Client& client, std::string_view bytes) {
    client.out.append(bytes);
    Flush(client);
  }

  // Handles events until done() holds (true) or the deadline passes (false). done() is asked
  // first, so a goal reached right at the deadline still counts. tick() runs once a round before
  // the wait, may open clients or write, and returns how many milliseconds the wait may last.
  bool Run(const LineHandler& onLine, const std::function<bool()>& done, std::int64_t deadlineNs,
           const std::function<int()>& tick = nullptr) {
    epoll_event events[512];
    while (!done()) {
      if (NowNs() > deadlineNs) return false;
      // Without a tick the loop still wakes every 100 ms, so that conditions on elapsed time, such
      // as the one in Drain, get looked at.
      const int wait = tick ? std::max(0, tick()) : 100;
      const int ready = epoll_wait(epoll, events, 512, wait);
      for (int i = 0; i < ready; ++i) {
        Client& client = *all[events[i].data.u32];
        // A client can be closed by a tick or by Flush, and its descriptor is then -1. The test is
        // repeated after Flush for the same reason.
        if (client.closed) continue;
        const std::uint32_t what = events[i].events;
        if (what & EPOLLOUT) Flush(client);
        if (client.closed) continue;
        // Hang-ups and errors go through recv too: it first yields the data still buffered and
        // only then reports the end.
        if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ReadFrom(client, onLine);
      }
    }
    return true;
  }

  void CloseAll() {
    // Goes through Forget, not MarkClosed, so connections closed from this side do not count as
    // closedByServer.
    for (auto& c : all)
      if (!c->closed) Forget(*c);
  }

  const int index;
  std::vector<std::unique_ptr<Client>> all;
  // Only ever grows, so each phase notes it at its start and compares; what it saw before is not
  // blamed on the current phase.
  int closedByServer = 0;
  int openFailures = 0;
  int registeredCount = 0;
  // Receivers that have every line of the current run.
  int complete = 0;
  // Time of the latest successful read. All lines of one read share it, and the quiet times are
  // measured from it.
  std::int64_t readNs = 0;
  std::int64_t lastRegisteredNs = 0;
  std::string firstError;  // the first error numeric a client was sent
  std::array<Tally, 2> tally;

 private:
  // Splits one read into lines. A remainder kept from earlier reads is completed first; the other
  // lines are passed on as views into the read buffer, without a copy. Reads of "ab" and "c\nde"
  // deliver "abc" and leave "de" in client.in.
  void Feed(Client& client, const char* data, std::size_t size, const LineHandler& onLine) {
    const char* p = data;
    const char* const end = data + size;
    if (!client.in.empty()) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', size));
      if (newline == nullptr) {
        // Stops collecting once 65536 bytes came without a newline; the line is then delivered cut
        // short when its end arrives.
        if (client.in.size() < 65536) client.in.append(p, size);
        return;
      }
      client.in.append(p, static_cast<std::size_t>(newline - p));
      Deliver(client, client.in, onLine);
      client.in.clear();
      p = newline + 1;
    }
    while (p < end) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      if (newline == nullptr) {
        client.in.assign(p, static_cast<std::size_t>(end - p));
        break;
      }
      Deliver(client, std::string_view(p, static_cast<std::size_t>(newline - p)), onLine);
      p = newline + 1;
    }
  }

  // Answers PINGs here, so that no handler needs to know of them and an idle client stays
  // connected in whatever phase it is. Every other line reaches onLine, error numerics included.
  void Deliver(Client& client, std::string_view line, const LineHandler& onLine) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > 5 && line.compare(0, 5, "PING ") == 0) {
      client.out.append("PONG ");
      client.out.append(line.substr(5));
      client.out.append("\r\n");
      Flush(client);
      return;
    }
    // Only the first error is kept, and it is never cleared, so an AskAll after it fails too.
    if (firstError.empty() && IsError(line)) firstError = client.nick + " was sent: " + std::string(line);
    onLine(client, line);
  }

  void ReadFrom(Client& client, const LineHandler& onLine) {
    // Four reads of 256 KB at most for one event, so that a busy connection cannot hold up the
    // others. epoll is level-triggered here: what is left is reported again on the next round.
    for (int round = 0; round < 4 && !client.closed; ++round) {
      const long got = recv(client.fd, buffer.data(), buffer.size(), 0);
      if (got > 0) {
        // Taken before the lines are parsed, so that latencies do not contain this program's own
        // work on them.
        readNs = NowNs();
        Feed(client, buffer.data(), static_cast<std::size_t>(got), onLine);
        // A read that did not fill the buffer most likely emptied the socket, which saves the recv
        // that would only say EAGAIN.
        if (static_cast<std::size_t>(got) < buffer.size()) return;
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) MarkClosed(client);
      return;
    }
  }

  // Sends what it can and asks epoll for writability only while something is left over.
  void Flush(Client& client) {
    while (client.Pending() > 0 && !client.closed) {
      const long sent = send(client.fd, client.out.data() + client.outSent, client.Pending(), MSG_NOSIGNAL);
      if (sent > 0) {
        client.outSent += static_cast<std::size_t>(sent);
        continue;
      }
      // ENOTCONN means that the connection is still being made, so the bytes wait; other
      // unexpected errors close the client.
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN && errno != EINTR)
        MarkClosed(client);
      break;
    }
    if (client.closed) return;
    if (client.outSent == client.out.size()) {
      client.out.clear();
      client.outSent = 0;
    } else if (client.outSent > 65536 && client.outSent * 2 > client.out.size()) {
      // The sent part is cut off only when it exceeds 64 KB and half of the string, so the bytes
      // moved are fewer than those already sent. With 100,000 of 150,000 sent, 50,000 are moved.
      client.out.erase(0, client.outSent);
      client.outSent = 0;
    }
    const bool wantOut = client.Pending() > 0;
    // Left on with nothing to send, EPOLLOUT would be reported on every round and the loop would
    // spin.
    if (wantOut != client.watchingOut) {
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP | (wantOut ? EPOLLOUT : 0u);
      event.data.u32 = client.slot;
      epoll_ctl(epoll, EPOLL_CTL_MOD, client.fd, &event);
      client.watchingOut = wantOut;
    }
  }

  // For a connection the server ended or that broke. The early return keeps one client from being
  // counted twice.
  void MarkClosed(Client& client) {
    if (client.closed) return;
    ++closedByServer;
    Forget(client);
  }

  void Forget(Client& client) {
    client.closed = true;
    epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
    close(client.fd);
    client.fd = -1;
    // Swapping with an empty string gives the memory back, which clear() would not; with thousands
    // of clients that matters.
    std::string().swap(client.in);
    std::string().swap(client.out);
    client.outSent = 0;
  }

  const Options& options;
  int epoll;
  std::vector<char> buffer;
};

using Workers = std::vector<std::unique_ptr<Worker>>;

Workers MakeWorkers(const Options& options) {
  Workers workers;
  // The index doubles as the worker's offset when RegisterAll shares out the clients.
  for (int i = 0; i < options.clientThreads; ++i) workers.push_back(std::make_unique<Worker>(options, i));
  return workers;
}

// Runs f on all workers at once, one thread each, and returns when the last is finished. f is
// shared by the threads, so what it captures must be atomic, unchanged meanwhile, or belong to the
// worker it was given.
void OnEach(Workers& workers, const std::function<void(Worker&)>& f) {
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&f, &w] { f(*w); });
  for (auto& t : threads) t.join();
}

int ClosedByServer(const Workers& workers) {
  int closed = 0;
  for (const auto& w : workers) closed += w->closedByServer;
  return closed;
}

std::string FirstError(const Workers& workers) {
  // First in the order of the workers, not in time.
  for (const auto& w : workers)
    if (!w->firstError.empty()) return w->firstError;
  return "";
}

// Connects `count` clients named prefix0 .. prefix<count-1> to port, spread
// over the workers, at most `window` waiting for their 001 at a time; ids
// continue from firstId. The seconds it took, or Fail.
double RegisterAll(Workers& workers, int port, const std::string& prefix, int count, int firstId, int side,
                   const Options& options) {
  const int threads = static_cast<int>(workers.size());
  // The window is split evenly, with at least one for each worker: 2000 over 5 workers is 400
  // each.
  const int share = std::max(1, options.window / threads);
  const std::int64_t start = NowNs();
  const std::int64_t deadline = start + options.timeoutSeconds * kSecond;
  std::atomic<bool> finished{true};
  std::atomic<int> registered{0};
  const int closedBefore = ClosedByServer(workers);
  OnEach(workers, [&](Worker& w) {
    // Each worker takes every threads-th number from its own index on: with 3 workers and 8
    // clients, worker 1 opens 1, 4 and 7. No counter has to be shared.
    int next = w.index;
    int opened = 0;
    int mine = 0;
    const int closedAtStart = w.closedByServer;
    // Closed clients leave the window, or a refused connection would block it until the deadline.
    // One that registered and was then closed is subtracted twice, so the result can be negative;
    // hence the test for <= 0 below.
    auto inFlight = [&] { return opened - mine - (w.closedByServer - closedAtStart); };
    const bool done = w.Run(
        [&](Client& client, std::string_view line) {
          // The registered flag makes a repeated 001 harmless to the count.
          if (!client.registered && IsNumeric(line, "001")) {
            client.registered = true;
            ++mine;
            w.lastRegisteredNs = NowNs();
          }
        },
        [&] { return next >= count && inFlight() <= 0; }, deadline,
        [&] {
          char text[128];
          // Tops the window up once a round, as registrations free places in it. A client that
          // could not be opened is skipped, and the count check after the run turns that into a
          // failure.
          while (next < count && inFlight() < share) {
            const int index = next;
            next += threads;
            Client* client = w.Open(port, firstId + index, index, prefix + std::to_string(index), side);
            if (client == nullptr) continue;
            ++opened;
            std::snprintf(text, sizeof text, "NICK %s\r\nUSER %s 0 * :link bench\r\n", client->nick.c_str(),
                          client->nick.c_str());
            w.Write(*client, text);
          }
          return 50;
        });
    if (!done) finished.store(false);
    registered.fetch_add(mine);
  });
  const int closed = ClosedByServer(workers) - closedBefore;
  // Both tests are needed: a run can finish in time with clients that were closed or never opened.
  if (!finished.load() || registered.load() < count)
    Fail("only " + std::to_string(registered.load()) + " of " + std::to_string(count) + " clients " + prefix +
         "* registered on port " + std::to_string(port) + " within " + std::to_string(options.timeoutSeconds) + " s (" +
         std::to_string(closed) + " closed by the server)");
  // The time ends with the last 001, not with the end of the loops. Starting from start also
  // discards stale times of workers that had no client in this call.
  std::int64_t last = start;
  for (auto& w : workers) last = std::max(last, w->lastRegisteredNs);
  return (last - start) / 1e9;
}

// Every client that ask() gives lines to writes them and then waits for as
// many answers as ask() returned, an answer being a line isAnswer holds for.
// The seconds it took, or Fail (at the deadline, on an error numeric, or
// when the server closed a client).
double AskAll(Workers& workers, const Options& options, const char* what,
              const std::function<int(Client&, std::string*)>& ask,
              const std::function<bool(const Client&, std::string_view)>& isAnswer) {
  const std::int64_t start = NowNs();
  const std::int64_t deadline = start + options.timeoutSeconds * kSecond;
  const int closedBefore = ClosedByServer(workers);
  std::atomic<bool> ok{true};
  // ask and isAnswer are called from all worker threads at once, so they may read shared data but
  // should change only what they are handed.
  OnEach(workers, [&](Worker& w) {
    int waiting = 0;
    const int closedAtStart = w.closedByServer;
    std::string text;
    for (auto& c : w.all) {
      if (c->closed) continue;
      text.clear();
      // Set before the write, so the handler knows how much to expect by the time answers can be
      // read.
      c->awaiting = ask(*c, &text);
      if (c->awaiting <= 0) continue;
      ++waiting;
      w.Write(*c, text);
    }
    if (!w.Run(
            [&](Client& client, std::string_view line) {
              // The order of the tests matters: only an answer to a client still waiting lowers
              // its count, and the client leaves waiting exactly when that count reaches 0.
              // Surplus answers are ignored.
              if (client.awaiting > 0 && isAnswer(client, line) && --client.awaiting == 0) --waiting;
            },
            [&] { return waiting <= 0 || !w.firstError.empty() || w.closedByServer > closedAtStart; }, deadline))
      ok.store(false);
  });
  // Errors and closed clients end the loops early with Run returning true, so they are looked for
  // here, the error text first because it says the most.
  const std::string error = FirstError(workers);
  if (!error.empty()) Fail(std::string(what) + ": " + error);
  if (ClosedByServer(workers) > closedBefore)
    Fail(std::string(what) + ": the server closed " + std::to_string(ClosedByServer(workers) - closedBefore) +
         " clients");
  if (!ok.load())
    Fail(std::string(what) + ": not every answer came within " + std::to_string(options.timeoutSeconds) + " s");
  return (NowNs() - start) / 1e9;
}

// Reads until nothing has come for quietMs (join notices and the like),
// bounded by seconds.
void Drain(Workers& workers, int quietMs, int seconds) {
  OnEach(workers, [&](Worker& w) {
    // Reset first, or a read from long ago would make the worker count as quiet at once.
    w.readNs = NowNs();
    // Each worker judges its own silence. Reaching the time bound is not treated as a failure.
    w.Run([](Client&, std::string_view) {}, [&] { return NowNs() - w.readNs > quietMs * kMilli; },
          NowNs() + seconds * kSecond);
  });
}

void CloseAll(Workers& workers) {
  for (auto& w : workers) w->CloseAll();
}

// ---- the burst ----

std::string RoomName(int room) { return "#r" + std::to_string(room); }
// Used both to set the topic on A and to check it on B, so the two always agree.
std::string TopicOf(int room) { return "the topic of room " + std::to_string(room); }

// The rooms of user i: its own, i mod rooms, and perUser-1 more spaced
// evenly around the others, so that every room has about as many members.
std::vector<int> RoomsOf(int user, const Options& options) {
  std::vector<int> rooms;
  // With 1000 rooms and 2 per user the step is 500, so user 1234 is in rooms 234 and 734. As
  // perUser is at most rooms, k * step stays below rooms and a user never gets the same room
  // twice.
  const int step = std::max(1, options.rooms / options.perUser);
  for (int k = 0; k < options.perUser; ++k) rooms.push_back((user + k * step) % options.rooms);
  return rooms;
}

void BurstScenario(const Options& options) {
  const int users = options.users;
  const int roomCount = options.rooms;
  // The member count each room should show, worked out with the same RoomsOf that the joins use;
  // LIST on B is compared with it. The defaults give 20 for each room and 20,000 memberships.
  std::vector<int> members(static_cast<std::size_t>(roomCount), 0);
  for (int i = 0; i < users; ++i)
    for (int r : RoomsOf(i, options)) ++members[static_cast<std::size_t>(r)];
  std::int64_t memberships = 0;
  for (int m : members) memberships += m;

  Server a("a.bench");
  Server b("b.bench");
  Relay relay;
  liveServers = {&a, &b};
  // Both are prepared before any link is added, since each side's entry names a port of the other.
  if (!a.Prepare() || !b.Prepare()) Fail("could not make the servers' folders");
  if (!options.direct && !relay.Listen()) Fail("the relay could not listen");
  const int dialPort = options.direct ? a.port : relay.port;
  a.AddLink({"b.bench", "", b.port, "b2a", "a2b"});
  b.AddLink({"a.bench", "127.0.0.1", dialPort, "a2b", "b2a"});
  // Only A starts here. B follows once A is filled, so that B receives everything as one burst and
  // not bit by bit.
  if (!a.Start(options.exe, users + 10)) Fail("a.bench did not start");

  // A: the users, each room founded (and its topic set) by user r, then
  // everybody in the rest of their rooms.
  Workers workers = MakeWorkers(options);
  const double registerSeconds = RegisterAll(workers, a.port, "u", users, 0, 0, options);
  const double foundSeconds = AskAll(
      workers, options, "founding the rooms",
      [&](Client& c, std::string* out) {
        // Users from roomCount on found nothing. main keeps rooms at or below users, so every room
        // does have a founder.
        if (c.index >= roomCount) return 0;
        *out = "JOIN " + RoomName(c.index) + "\r\n";
        return 1;
      },
      [](const Client&, std::string_view line) { return IsNumeric(line, "366"); });
  // Has to run before the others join: each founder is alone in its room now, so the TOPIC line it
  // sees is its own. Later it would also see those of its other rooms.
  const double topicSeconds = AskAll(
      workers, options, "setting the topics",
      [&](Client& c, std::string* out) {
        if (c.index >= roomCount) return 0;
        *out = "TOPIC " + RoomName(c.index) + " :" + TopicOf(c.index) + "\r\n";
        return 1;
      },
      [](const Client&, std::string_view line) { return line.find(" TOPIC #r") != std::string_view::npos; });
  const double joinSeconds = AskAll(
      workers, options, "joining the rooms",
      [&](Client& c, std::string* out) {
        // All the rooms go into one JOIN, and the server ends the names of each room with its own
        // 366, so the number of answers is the number of rooms listed.
        std::string list;
        int count = 0;
        for (int r : RoomsOf(c.index, options)) {
          // The founder is already in this room and would get no answer for it. User 3 of the
          // default run therefore joins only room 503 here, while user 1234 joins both of its
          // rooms.
          if (c.index < roomCount && r == c.index) continue;
          if (!list.empty()) list += ',';
          list += RoomName(r);
          ++count;
        }
        if (count > 0) *out = "JOIN " + list + "\r\n";
        return count;
      },
      [](const Client&, std::string_view line) { return IsNumeric(line, "366"); });
  // AskAll waits only for each client's own answers; notices of other people's joins are still
  // under way. Letting them finish keeps this traffic out of the burst's time.
  Drain(workers, 500, 60);
  if (ClosedByServer(workers) > 0) Fail("a.bench closed " + std::to_string(ClosedByServer(workers)) + " users");
  std::printf(
      "a.bench: %d users registered in %.2f s; %d rooms founded in %.2f s, their topics set in %.2f s; "
      "%lld memberships in all (%d per user) after %.2f s more\n",
      users, registerSeconds, roomCount, foundSeconds, topicSeconds, static_cast<long long>(memberships),
      options.perUser, joinSeconds);
  // Read before B is started, so it is A's memory with its users but without the link.
  const long aRss = ResidentKb(a.pid);

  // B, and a probe on it that asks until B knows everything.
  if (!options.direct) relay.Start(a.port);
  if (!b.Start(options.exe, 100)) Fail("b.bench did not start");
  LineSocket probe;
  // Counted from when B listens, and shared by the probe's registration and the whole wait below.
  const std::int64_t deadline = NowNs() + options.timeoutSeconds * kSecond;
  if (!probe.Connect(b.port) || !probe.Register("probe", deadline)) Fail("the probe did not register on b.bench");

  // Users: LUSERS's global count (266) holds A's users and the probe.
  // Rooms: LIST shows each with the count of its members and its topic; as
  // a room's topic is the last line of it in the burst, and the users come
  // before the rooms, a LIST in which every room has its topic and its
  // members is everything of the burst.
  std::int64_t linkNs = 0;
  std::int64_t usersKnownNs = 0;
  std::int64_t roomsCountedNs = 0;
  std::int64_t allKnownNs = 0;
  int lists = 0;
  std::string line;
  std::string lastShortfall;
  // Two stages: the short LUSERS is asked until both counts are reached, then LIST, which is as
  // long as the number of rooms, until every entry is right.
  while (allKnownNs == 0) {
    if (NowNs() > deadline) {
      if (linkNs == 0) Fail("b.bench did not link to a.bench within " + std::to_string(options.timeoutSeconds) + " s");
      Fail("b.bench did not know everything within " + std::to_string(options.timeoutSeconds) +
           " s of the start: " + lastShortfall);
    }
    if (!a.Running() || !b.Running()) Fail("a server ended during the burst");
    // The relay's time is 0 until B dials, so this keeps trying. With --direct there is no such
    // time, and the figures that need it are left out below.
    if (linkNs == 0) linkNs = options.direct ? 0 : relay.acceptedNs.load();
    if (!options.direct && relay.closed.load()) Fail("the link closed during the burst");
    if (!options.direct && relay.failed.load()) Fail("the relay could not reach a.bench");
    if (usersKnownNs == 0 || roomsCountedNs == 0) {
      probe.Send("LUSERS");
      // -1 tells a count that was not shown from a real one in the message on failure.
      long global = -1;
      long rooms = 0;
      while (probe.Read(&line, deadline)) {
        // 254 carries the number of rooms and comes ahead of 266, at which the loop stops. A
        // server may leave it out while there are no rooms, so rooms starts at 0.
        NumberAfter(line, " 254 probe ", &rooms);
        if (IsNumeric(line, "266")) {
          NumberAfter(line, "Current global users: ", &global);
          break;
        }
      }
      const std::int64_t now = NowNs();
      // The extra one is the probe itself, which is on B.
      if (global >= users + 1 && usersKnownNs == 0) usersKnownNs = now;
      if (rooms >= roomCount && roomsCountedNs == 0) roomsCountedNs = now;
      lastShortfall = "LUSERS shows " + std::to_string(global) + " users and " + std::to_string(rooms) + " rooms";
      if (usersKnownNs == 0 || roomsCountedNs == 0) {
        // The pause keeps the probe from loading B while it takes in the burst; the two times are
        // exact to about this much plus one answer.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
    }
    probe.Send("LIST");
    ++lists;
    int complete = 0;
    int listed = 0;
    for (;;) {
      if (!probe.Read(&line, deadline)) Fail("the probe saw no end of LIST");
      // 323 ends the list and 322 is one room of it. Reading to the end matters even after a wrong
      // entry, or the rest would be mixed into the next answer.
      if (IsNumeric(line, "323")) break;
      if (!IsNumeric(line, "322")) continue;
      // ":b.bench 322 probe #r12 20 :the topic of room 12"
      const std::size_t at = line.find(" #r");
      if (at == std::string::npos) continue;
      ++listed;
      const int room = std::atoi(line.c_str() + at + 3);
      const std::size_t count = line.find(' ', at + 1);
      const std::size_t topic = line.find(" :", at);
      // The range check comes before the number is used as an index into members.
      if (room < 0 || room >= roomCount || count == std::string::npos || topic == std::string::npos) continue;
      if (std::atol(line.c_str() + count + 1) == members[static_cast<std::size_t>(room)] &&
          line.compare(topic + 2, std::string::npos, TopicOf(room)) == 0)
        ++complete;
    }
    lastShortfall = "LIST shows " + std::to_string(listed) + " rooms, " + std::to_string(complete) +
                    " of them with all their members and their topic";
    // Taken after the list was read to its end, so the time includes the last LIST itself.
    if (complete == roomCount) allKnownNs = NowNs();
  }
  // Read as soon as B knows everything, before the probe quits and the servers stop, so that the
  // closing traffic is not in the totals.
  const std::int64_t lines = relay.downLines.load();
  const std::int64_t bytes = relay.downBytes.load();
  const std::int64_t lastLineNs = relay.lastDownNs.load();
  const long bRss = ResidentKb(b.pid);
  const double fromStart = (allKnownNs - b.startedNs) / 1e9;
  std::printf("b.bench: started, and knew all %d users and %d rooms (LIST: members and topic of each) %.3f s later\n",
              users, roomCount, fromStart);
  Result("burst_users", users);
  Result("burst_rooms", roomCount);
  Result("burst_memberships", static_cast<double>(memberships));
  Result("burst_from_start_s", fromStart);
  // These figures start from the relay's times and counters, which stay 0 with --direct.
  if (!options.direct) {
    const double usersSeconds = (usersKnownNs - linkNs) / 1e9;
    const double roomsSeconds = (roomsCountedNs - linkNs) / 1e9;
    const double allSeconds = (allKnownNs - linkNs) / 1e9;
    const double wireSeconds = (lastLineNs - linkNs) / 1e9;
    // Over the time until B knew everything, not just the transfer: 50,000 lines in 2.5 s are
    // 20,000 a second. The wire rate printed beside it uses the arrival of the last line instead.
    const double perSecond = allSeconds > 0 ? lines / allSeconds : 0;
    std::printf(
        "burst over the link (b.bench dialled %.2f s after its start): from the link's connection, "
        "LUSERS counted every user after %.3f s and every room after %.3f s; LIST showed every room with "
        "its members and topic after %.3f s (%d LISTs)\n",
        (linkNs - b.startedNs) / 1e9, usersSeconds, roomsSeconds, allSeconds, lists);
    std::printf(
        "  a.bench sent %lld lines (%lld bytes, the handshake included) over the link, the last %.3f s after "
        "the connection = %.0f lines/s over the time until b.bench knew everything (%.0f lines/s on the wire)\n",
        static_cast<long long>(lines), static_cast<long long>(bytes), wireSeconds, perSecond,
        wireSeconds > 0 ? lines / wireSeconds : 0.0);
    std::printf("  VmRSS a.bench %ld kB with its users, b.bench %ld kB after the burst\n", aRss, bRss);
    Result("burst_users_known_s", usersSeconds);
    Result("burst_rooms_counted_s", roomsSeconds);
    Result("burst_all_known_s", allSeconds);
    Result("burst_wire_s", wireSeconds);
    Result("burst_lines", static_cast<double>(lines));
    Result("burst_bytes", static_cast<double>(bytes));
    Result("burst_lines_per_s", std::round(perSecond));
    Result("burst_a_rss_kb", aRss);
    Result("burst_b_rss_kb", bRss);
  }
  probe.Send("QUIT");
  // Stopped ahead of the servers, so the worker is joined before their sockets go away.
  relay.Stop();
  CloseAll(workers);
  b.Stop();
  a.Stop();
  // The two servers are locals and end with this function, so Fail must not find pointers to them
  // afterwards.
  liveServers.clear();
}

// ---- room traffic ----

struct Delivery {
  std::array<Tally, 2> side;
  std::array<std::int64_t, 2> expected{};
  double seconds = 0;
  int closed = 0;
};

// Writes one line and returns its length. bytes counts the text after the head, the number and
// stamp included: with 100 bytes, "room 7 " and a 16-digit stamp with its blank make 24, and 76
// 'x' follow. If the stamped part alone is longer than bytes, it is sent whole.
std::size_t StampedLine(char* out, std::size_t capacity, const char* head, int sequence, std::int64_t stamp,
                        int bytes) {
  int length = std::snprintf(out, capacity, "%sroom %d %lld ", head, sequence, static_cast<long long>(stamp));
  if (length < 0) return 0;
  // snprintf returns the length it would have liked, so it is cut to what fits, with space kept
  // for the line end.
  std::size_t n = std::min(static_cast<std::size_t>(length), capacity - 3);
  const std::size_t textStart = std::strlen(head);
  while (n - textStart < static_cast<std::size_t>(bytes) && n < capacity - 3) out[n++] = 'x';
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

// "... PRIVMSG #flood :room <sequence> <stamp> ...": its two numbers.
bool ParseStamped(std::string_view line, std::int64_t* sequence, std::int64_t* stamp) {
  const std::size_t at = line.find(" PRIVMSG #flood :room ");
  if (at == std::string_view::npos) return false;
  // 22 is the length of the text searched for above, so i stands on the first digit of the
  // sequence.
  std::size_t i = at + 22;
  // Reads digits from i on and steps over one blank after them, so that calls in a row read
  // neighbouring numbers. No digit at all is a failure.
  auto number = [&](std::int64_t* value) {
    const std::size_t first = i;
    std::int64_t v = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') v = v * 10 + (line[i++] - '0');
    if (i == first) return false;
    *value = v;
    if (i < line.size() && line[i] == ' ') ++i;
    return true;
  };
  // && runs the left call first, which the shared position i depends on: "7 123456 xxx" gives
  // sequence 7 and stamp 123456.
  return number(sequence) && number(stamp);
}

// The sender (on the first worker) writes its stamped lines; every other
// client counts what it receives until each has all, nothing has come for
// the quiet time, or the time-out.
Delivery Deliver(Workers& workers, const Options& options) {
  // Clears what an earlier run left and sets each client's goal.
  for (auto& w : workers) {
    w->complete = 0;
    w->tally = {};
    for (auto& c : w->all) {
      // Rounded up to whole 64-bit words: 2000 lines take 2063 / 64 = 32 words, which is 2048
      // bits.
      c->seen.assign(static_cast<std::size_t>((options.lines + 63) / 64), 0);
      // A server does not send a room message back to its sender, so the sender expects none, and
      // one that arrives counts as unexpected.
      c->expected = c->sender ? 0 : options.lines;
      c->unique = 0;
    }
  }
  const std::int64_t start = NowNs();
  const int rate = options.rate;
  const std::int64_t lastDue = rate > 0 ? start + std::int64_t(options.lines - 1) * kSecond / rate : start;
  const std::int64_t deadline = start + options.timeoutSeconds * kSecond;
  OnEach(workers, [&](Worker& w) {
    Client* sender = nullptr;
    int receivers = 0;
    for (auto& c : w.all) {
      if (c->sender)
        sender = c.get();
      else if (!c->closed)
        ++receivers;
    }
    // Workers without the sender count as having sent everything, so the checks below work alike
    // on all of them.
    int sent = sender == nullptr ? options.lines : 0;
    char text[1024];
    // The stamp is the time of writing here, so the latency includes waiting in this program's own
    // queue. Sender and receivers read the same clock, being one process.
    auto sendOne = [&] {
      const std::size_t n = StampedLine(text, sizeof text, "PRIVMSG #flood :", sent, NowNs(), options.bytes);
      w.Write(*sender, std::string_view(text, n));
      ++sent;
    };
    // With no rate all lines are queued before the loop starts. What the kernel does not take
    // stays in the sender's buffer, and Run sends it as the server reads.
    if (rate <= 0)
      while (sent < options.lines) sendOne();
    const int closedBefore = w.closedByServer;
    w.Run(
        [&](Client& client, std::string_view line) {
          std::int64_t sequence = 0, stamp = 0;
          if (!ParseStamped(line, &sequence, &stamp)) return;
          Tally& tally = w.tally[static_cast<std::size_t>(client.side)];
          if (client.sender || sequence < 0 || sequence >= options.lines) {
            ++tally.unexpected;
            return;
          }
          std::uint64_t& word = client.seen[static_cast<std::size_t>(sequence >> 6)];
          const std::uint64_t mask = std::uint64_t{1} << (sequence & 63);
          if (word & mask) {
            ++tally.duplicated;
            return;
          }
          word |= mask;
          ++tally.unique;
          tally.latency.Add(w.readNs - stamp);
          tally.lastNs = w.readNs;
          // unique grows by one for a new line only, so it meets expected exactly once and the
          // receiver is counted once.
          if (++client.unique == client.expected) ++w.complete;
        },
        [&] {
          // A receiver that the server closed cannot complete any more, so it counts as finished;
          // the run then ends at once and the caller reports the loss.
          if (sent >= options.lines && w.complete + (w.closedByServer - closedBefore) >= receivers) return true;
          const std::int64_t now = NowNs();
          // Gives up on lost lines. The silence is measured from the latest of the last arrival
          // and the last line's due time, so a slow rate with long gaps is not taken for the end.
          return now > lastDue && now - std::max({w.tally[0].lastNs, w.tally[1].lastNs, lastDue, w.readNs}) >
                                      options.quietSeconds * kSecond;
        },
        deadline,
        [&] {
          // Also keeps a rate of 0 from the divisions below: in that case everything was sent
          // before the loop began.
          if (sent >= options.lines) return 100;
          const std::int64_t now = NowNs();
          while (sent < options.lines && start + std::int64_t(sent) * kSecond / rate <= now) sendOne();
          if (sent >= options.lines) return 100;
          // Due times are worked out from the start, not from the previous line, so delays do not
          // add up; the loop above sends everything overdue at once. The wait is rounded down to
          // whole milliseconds, so a line is not sent late because of it.
          const std::int64_t next = start + std::int64_t(sent) * kSecond / rate;
          return static_cast<int>(std::clamp<std::int64_t>((next - now) / kMilli, 0, 100));
        });
  });
  Delivery d;
  std::int64_t last = start;
  for (auto& w : workers) {
    for (int s = 0; s < 2; ++s) {
      d.side[static_cast<std::size_t>(s)].Merge(w->tally[static_cast<std::size_t>(s)]);
      // Begins at start, so a run without any delivery takes 0 seconds, and the caller guards its
      // division against that.
      last = std::max(last, w->tally[static_cast<std::size_t>(s)].lastNs);
    }
    d.closed += w->closedByServer;
    for (auto& c : w->all) d.expected[static_cast<std::size_t>(c->side)] += c->expected;
  }
  // Ends at the last delivery, so the quiet time spent waiting for lost lines does not lower the
  // rate.
  d.seconds = (last - start) / 1e9;
  return d;
}

// Asks LIST #flood on a probe until the room shows `wanted` members.
void WaitForMembers(LineSocket& probe, const std::string& server, long wanted, const Options& options) {
  const std::int64_t deadline = NowNs() + options.timeoutSeconds * kSecond;
  long shown = -1;
  std::string line;
  while (NowNs() < deadline) {
    probe.Send("LIST #flood");
    // Reset for each question: a server that does not know the room yet lists nothing, and an old
    // count must not stand in for that.
    shown = -1;
    for (;;) {
      if (!probe.Read(&line, deadline)) Fail("no end of LIST on " + server);
      if (IsNumeric(line, "323")) break;
      if (IsNumeric(line, "322")) NumberAfter(line, " #flood ", &shown);
    }
    // Needs the exact number, since a surplus member would spoil the expected deliveries as much
    // as one too few.
    if (shown == wanted) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Fail("#flood on " + server + " shows " + std::to_string(shown) + " members, not " + std::to_string(wanted) +
       ", after " + std::to_string(options.timeoutSeconds) + " s");
}

// Runs the room on `servers` (one or two): the sender and the first half of
// the receivers on the first, the rest on the last. Prints and returns the
// deliveries per second of the whole room.
double RoomRun(const Options& options, bool linked) {
  // A has the larger half of an odd number: 501 receivers are 251 on A and 250 on B.
  const int onB = linked ? options.members / 2 : 0;
  const int onA = options.members - onB;
  Server a("a.bench");
  Server b("b.bench");
  // b is listed even when it is not used; Stop does nothing for a server that was neither prepared
  // nor started.
  liveServers = {&a, &b};
  if (!a.Prepare() || (linked && !b.Prepare())) Fail("could not make the servers' folders");
  if (linked) {
    a.AddLink({"b.bench", "", b.port, "b2a", "a2b"});
    b.AddLink({"a.bench", "127.0.0.1", a.port, "a2b", "b2a"});
  }
  if (!a.Start(options.exe, options.members + 10)) Fail("a.bench did not start");
  if (linked && !b.Start(options.exe, options.members + 10)) Fail("b.bench did not start");
  const std::int64_t deadline = NowNs() + options.timeoutSeconds * kSecond;
  LineSocket probeA;
  if (!probeA.Connect(a.port) || !probeA.Register("probea", deadline)) Fail("the probe did not register on a.bench");
  LineSocket probeB;
  if (linked) {
    if (!probeB.Connect(b.port) || !probeB.Register("probeb", deadline)) Fail("the probe did not register on b.bench");
    // Linked once a.bench's probe is known on b.bench.
    std::string line;
    bool known = false;
    while (!known) {
      if (NowNs() > deadline)
        Fail("b.bench did not link to a.bench within " + std::to_string(options.timeoutSeconds) + " s");
      // 311 describes the user and 318 ends the answer, which is read to its end each time so that
      // no line of it is left for the next question.
      probeB.Send("WHOIS probea");
      for (;;) {
        if (!probeB.Read(&line, deadline)) Fail("no end of WHOIS on b.bench");
        if (IsNumeric(line, "311")) known = true;
        if (IsNumeric(line, "318")) break;
      }
      if (!known) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }

  Workers workers = MakeWorkers(options);
  // A single client gets index 0 and so belongs to the first worker. Its id is 0, A's members
  // continue at 1 and B's at 1 + onA, which keeps ids distinct and spreads them over the source
  // addresses.
  RegisterAll(workers, a.port, "s", 1, 0, 0, options);
  // Has to come before the members are opened, since it marks every client there is.
  for (auto& w : workers)
    for (auto& c : w->all) c->sender = true;
  const auto joinRoom = [](Client&, std::string* out) {
    *out = "JOIN #flood\r\n";
    return 1;
  };
  const auto endOfNames = [](const Client&, std::string_view line) { return IsNumeric(line, "366"); };
  // The sender joins first and so founds the room on A.
  AskAll(workers, options, "the sender joining", joinRoom, endOfNames);
  RegisterAll(workers, a.port, "ma", onA, 1, 0, options);
  AskAll(
      workers, options, "a.bench's members joining",
      [&](Client& c, std::string* out) { return c.sender ? 0 : joinRoom(c, out); }, endOfNames);
  if (linked) {
    // The room must have reached b.bench before anybody there joins it, or
    // the two sides would each found a room of that name.
    WaitForMembers(probeB, "b.bench", onA + 1, options);
    RegisterAll(workers, b.port, "mb", onB, 1 + onA, 1, options);
    AskAll(
        workers, options, "b.bench's members joining",
        [&](Client& c, std::string* out) { return c.side == 1 ? joinRoom(c, out) : 0; }, endOfNames);
    // The one more than the receivers is the sender; the probes never join the room.
    WaitForMembers(probeB, "b.bench", options.members + 1, options);
  }
  // Both sides must show the whole room before the first line is written, or lines could pass
  // before a receiver counts as a member and would look lost.
  WaitForMembers(probeA, "a.bench", options.members + 1, options);
  // Lets the join notices run out, so that they neither load the servers nor count as reads during
  // the measurement.
  Drain(workers, 300, 30);
  if (ClosedByServer(workers) > 0) Fail("the servers closed " + std::to_string(ClosedByServer(workers)) + " members");

  const Delivery d = Deliver(workers, options);
  const char* name = linked ? "room_linked" : "room_single";
  std::int64_t unique = 0, expected = 0, duplicated = 0, unexpected = 0;
  Histogram latency;
  for (int s = 0; s < 2; ++s) {
    unique += d.side[static_cast<std::size_t>(s)].unique;
    expected += d.expected[static_cast<std::size_t>(s)];
    duplicated += d.side[static_cast<std::size_t>(s)].duplicated;
    unexpected += d.side[static_cast<std::size_t>(s)].unexpected;
    latency.Merge(d.side[static_cast<std::size_t>(s)].latency);
  }
  // Deliveries, not lines written: 2000 lines to 500 receivers are 1,000,000 of them.
  const double perSecond = d.seconds > 0 ? unique / d.seconds : 0;
  std::printf(
      "room of %d receivers (%d on a.bench, %d on b.bench) and one sender on a.bench, %d lines of %d bytes%s:\n"
      "  %lld of %lld deliveries in %.3f s = %.0f deliveries/s; latency p50 %.2f ms, p99 %.2f ms; lost %lld, "
      "duplicated %lld, unexpected %lld; %d connections closed by the servers\n",
      options.members, onA, onB, options.lines, options.bytes,
      options.rate > 0 ? (" at " + std::to_string(options.rate) + " lines/s").c_str() : " written at once",
      static_cast<long long>(unique), static_cast<long long>(expected), d.seconds, perSecond, latency.QuantileMs(0.5),
      latency.QuantileMs(0.99), static_cast<long long>(expected - unique), static_cast<long long>(duplicated),
      static_cast<long long>(unexpected), d.closed);
  const std::string prefix = name;
  Result(prefix + "_deliveries_per_s", std::round(perSecond));
  Result(prefix + "_seconds_s", d.seconds);
  Result(prefix + "_lost_lines", static_cast<double>(expected - unique));
  Result(prefix + "_p50_ms", latency.QuantileMs(0.5));
  Result(prefix + "_p99_ms", latency.QuantileMs(0.99));
  if (linked)
    for (int s = 0; s < 2; ++s) {
      const Tally& t = d.side[static_cast<std::size_t>(s)];
      const char* where = s == 0 ? "a" : "b";
      std::printf("  on %s.bench: %lld of %lld, latency p50 %.2f ms, p99 %.2f ms\n", where,
                  static_cast<long long>(t.unique), static_cast<long long>(d.expected[static_cast<std::size_t>(s)]),
                  t.latency.QuantileMs(0.5), t.latency.QuantileMs(0.99));
      Result(prefix + "_" + where + "_p50_ms", t.latency.QuantileMs(0.5));
      Result(prefix + "_" + where + "_p99_ms", t.latency.QuantileMs(0.99));
    }
  // Judged after the figures are printed, and acted on only after the servers are stopped, so a
  // faulty run still shows its numbers and leaves nothing behind.
  const bool faulty = expected != unique || duplicated > 0 || unexpected > 0 || d.closed > 0;
  CloseAll(workers);
  b.Stop();
  a.Stop();
  liveServers.clear();
  if (faulty) Fail(std::string(name) + ": lines were lost, doubled or misdelivered (see above)");
  return perSecond;
}

void RoomScenario(const Options& options) {
  // The linked room goes first. A failure in either run ends the program, so the ratio is given
  // only when both delivered everything.
  const double linked = RoomRun(options, true);
  const double single = RoomRun(options, false);
  std::printf("room: across the link %.0f deliveries/s, on one server %.0f deliveries/s (%.2f of it)\n", linked, single,
              single > 0 ? linked / single : 0.0);
  // Rounded to three decimals: 0.81234 becomes 812 / 1000 = 0.812.
  Result("room_linked_vs_single_ratio", single > 0 ? std::round(linked / single * 1000) / 1000 : 0.0);
}

// Empty items are dropped, so "burst,,room" gives two names and "," gives none, in which case main
// falls back to both scenarios.
std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  std::stringstream items(list);
  std::string item;
  while (std::getline(items, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

}  // namespace

// Reads the options, brings them into range, sets up signals and the descriptor limit, then runs
// the scenarios in the order given. The exit status is 2 for a wrong command line, 1 from Fail,
// and 0 when every scenario finished.
int main(int argc, char** argv) {
  Options options;
  // Remember what was given explicitly, so that --quick, applied after the loop, changes only the
  // rest, wherever it stands on the line.
  bool usersSet = false, roomsSet = false, membersSet = false, linesSet = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument as the value and moves i past it. Text that is no number becomes 0
    // through atoi, and the ranges below then apply to it.
    auto number = [&](int* into) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      *into = std::atoi(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--scenario" && i + 1 < argc) {
      // Adds to the list, so repeated --scenario options accumulate.
      for (const std::string& s : SplitList(argv[++i])) options.scenarios.push_back(s);
    } else if (arg == "--users") {
      number(&options.users);
      usersSet = true;
    } else if (arg == "--rooms") {
      number(&options.rooms);
      roomsSet = true;
    } else if (arg == "--per-user") {
      number(&options.perUser);
    } else if (arg == "--members") {
      number(&options.members);
      membersSet = true;
    } else if (arg == "--lines") {
      number(&options.lines);
      linesSet = true;
    } else if (arg == "--bytes") {
      number(&options.bytes);
    } else if (arg == "--rate") {
      number(&options.rate);
    } else if (arg == "--quiet") {
      number(&options.quietSeconds);
    } else if (arg == "--timeout") {
      number(&options.timeoutSeconds);
    } else if (arg == "--client-threads") {
      number(&options.clientThreads);
    } else if (arg == "--sources") {
      number(&options.sources);
    } else if (arg == "--window") {
      number(&options.window);
    } else if (arg == "--quick") {
      options.quick = true;
    } else if (arg == "--direct") {
      options.direct = true;
    } else if (arg == "--exe" && i + 1 < argc) {
      options.exe = argv[++i];
    } else {
      std::fprintf(stderr, "unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }
  if (options.quick) {
    if (!usersSet) options.users = 1000;
    if (!roomsSet) options.rooms = 100;
    if (!membersSet) options.members = 100;
    if (!linesSet) options.lines = 200;
  }
  // The order counts, as each bound uses the one before: --users 50 with the default 1000 rooms
  // gives 50 rooms, and perUser is then held to at most 12 or the number of rooms.
  options.users = std::max(1, options.users);
  options.rooms = std::clamp(options.rooms, 1, options.users);
  options.perUser = std::clamp(options.perUser, 1, std::min(12, options.rooms));
  // Two is the least that puts a receiver on each side of the link.
  options.members = std::max(2, options.members);
  options.lines = std::max(1, options.lines);
  // An IRC line holds at most 512 bytes with its line end; 400 leaves space for the sender's
  // prefix, the command and the room's name.
  options.bytes = std::clamp(options.bytes, 0, 400);
  options.clientThreads = std::max(1, options.clientThreads);
  options.sources = std::clamp(options.sources, 0, 250);
  options.timeoutSeconds = std::max(10, options.timeoutSeconds);
  if (options.scenarios.empty()) options.scenarios = {"burst", "room"};
  // All names are checked before anything runs, so a typing error in the second does not cost the
  // time of the first.
  for (const std::string& s : options.scenarios)
    if (s != "burst" && s != "room") {
      std::fprintf(stderr, "unknown scenario %s (see --help)\n", s.c_str());
      return 2;
    }
  // A write to a connection the other end closed then returns an error, not a signal that ends the
  // program. An ignored signal stays ignored across exec, so the servers begin with it ignored as
  // well.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, StopServersAndDie);
  std::signal(SIGTERM, StopServersAndDie);
  std::signal(SIGHUP, StopServersAndDie);

  // Every user is a descriptor here and one in a.bench, both under this
  // limit (the servers inherit it).
  const int largest = std::max(options.users, options.members + 1);
  // The 300 on top cover what is not a client, such as the epoll descriptors, probes, relay and
  // the files of a server: 10,000 users need a limit of 10,300.
  const long limit = RaiseFileLimit(largest + 300);
  if (limit < largest + 300)
    Fail("the open-file limit is " + std::to_string(limit) + ": too low for " + std::to_string(largest) +
         " clients (lower --users or --members)");
  for (const std::string& scenario : options.scenarios) {
    if (scenario == "burst") BurstScenario(options);
    if (scenario == "room") RoomScenario(options);
  }
  return 0;
}
