// Load figures of an IRC server on loopback: registrations with many clients
// connecting at once, resident memory per registered idle client, room
// fan-out (all at once or paced), private messages, and the server under
// abusive connections beside a probe client's PING round trip. It prints
// figures, each also as one "RESULT name value" line for scripts; it passes
// or fails nothing.
//
// By default it starts the built server on its own temporary registry
// (LOQUORIUM_REGISTRY) and free loopback ports, a fresh one for each
// scenario, and stops it by its process id. With --port it measures a server
// that already listens on 127.0.0.1 instead, and --pid names the process
// whose memory it reads: that is how bench/compare_peers.sh puts other
// servers beside this one.
//
// The generator must not be what limits the figures: the clients are spread
// over several threads, each with its own epoll loop, large reads are split
// into lines in place and stamps parsed without allocating, and every stamped
// line is counted per sender and sequence, so that a lost or a doubled line
// shows. `--scenario ceiling` measures the generator itself against an
// in-process stand-in that does nothing but write fan-out lines.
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
#define IP_BIND_ADDRESS_NO_PORT 24
#endif

namespace {
using namespace bench;

using SteadyClock = std::chrono::steady_clock;
constexpr std::int64_t kSecond = 1000000000;
constexpr std::int64_t kMilli = 1000000;

int DefaultThreads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency()) / 3); }

struct Options {
  int registerClients = 2000;
  int idleClients = 5000;
  int members = 500;
  int senders = 10;
  int lines = 200;
  int pairs = 200;
  int bytes = 100;
  int timeoutSeconds = 120;
  // Lines per second each sender writes; 0 writes them all at once, and
  // the latencies then show how long the backlog takes to drain.
  int rate = 0;
  int pacedRate = 50;
  int quietSeconds = 5;
  int clientThreads = DefaultThreads();
  int sources = 8;
  int connectWindow = 2000;
  int abusers = 2000;
  int abuseSeconds = 20;
  int abuseTotal = 0;
  int settleSeconds = 60;
  int port = 0;
  long pid = 0;
  std::string exe = LOQUORIUM_EXE;
  std::vector<std::string> scenarios;
  bool fanout = true;
};

void PrintHelp() {
  std::printf(
      "irc_load_bench [options]: load figures of an IRC server (by default %s)\n"
      "  --scenario LIST  comma-separated, run in this order:\n"
      "                 register  clients connecting at once, until all registered\n"
      "                 idle      resident memory per registered idle client\n"
      "                 fanout    room fan-out, every line written at once (or at --rate)\n"
      "                 paced     room fan-out at --paced-rate lines/s per sender\n"
      "                 private   private messages between pairs\n"
      "                 abuse     abusive connections; memory and a probe's PING round trip\n"
      "                 ceiling   the generator alone, against an in-process writer\n"
      "                 all       register,idle,fanout,paced,private,abuse\n"
      "                 (default register,idle,fanout,private)\n"
      "  --port P       measure the server already listening on 127.0.0.1:P;\n"
      "                 nothing is started, so one server serves every scenario\n"
      "  --pid PID      with --port: the process whose VmRSS gives the memory figures\n"
      "  --exe PATH     the server executable to start (default the built one above)\n"
      "  --register N   clients connecting at once for the registration figure (default 2000)\n"
      "  --idle N       registered idle clients for the memory figure (default 5000)\n"
      "  --window N     registrations in flight at a time in every scenario but register\n"
      "                 (default 2000)\n"
      "  --members N    members of the fan-out room (default 500)\n"
      "  --senders N    of them sending to the room (default 10)\n"
      "  --lines N      lines per sender, and per pair member for private messages (default 200)\n"
      "  --bytes N      text bytes of each stamped line (default 100)\n"
      "  --pairs N      client pairs exchanging private messages (default 200)\n"
      "  --rate N       lines per second per sender (and per pair member) for fanout and\n"
      "                 private; 0, the default, writes every line at once, so that the\n"
      "                 latencies show how long the backlog takes to drain rather than\n"
      "                 the time one line takes at that rate\n"
      "  --paced-rate N lines per second per sender for the paced scenario (default 50)\n"
      "  --quiet S      a delivery phase ends S seconds after its last line arrived,\n"
      "                 when lines were lost (default 5)\n"
      "  --abusers N    abusive connections at a time (default 2000)\n"
      "  --abuse-seconds S  how long they go on (default 20)\n"
      "  --abuse-total N    abusive connections opened in all (default 10 x --abusers)\n"
      "  --settle S     seconds after the abusive connections closed before memory is\n"
      "                 read again (default 60)\n"
      "  --client-threads N  client threads, each its own epoll loop (default %d, a third\n"
      "                 of the cores)\n"
      "  --sources N    spread the clients over source addresses 127.0.0.2 .. 127.0.0.N+1\n"
      "                 (default 8; 0 connects from 127.0.0.1), so that 50,000 clients\n"
      "                 do not run out of ephemeral ports\n"
      "  --no-fanout    registration and memory only (for the default scenarios)\n"
      "  --timeout S    bound of every phase in seconds (default 120)\n"
      "\n"
      "Without --port the server is started, afresh for each scenario, on a\n"
      "temporary registry with these values, so that the limits of a normal\n"
      "server do not shape the figures:\n"
      "  IRC\\Limit = the largest client count + 100 (the connection limit)\n"
      "  ChatClient\\Everyone: ChatUid *, ChatPasswd *, ChatHostName *,\n"
      "    ChatMultipleClients 1 (lifts the limit of two clients per host),\n"
      "    ChatPingFreq 600\n"
      "  ChatSecurity\\ChatFloodControl 0 and ChatNoSpoof 0 (no flood penalties,\n"
      "    no ping cookie), ChatServer\\ChatServerName irc.bench\n"
      "The open-file limit is raised as far as the process may (the hard limit\n"
      "too, with the privilege to); the server started here inherits it.\n"
      "Each figure is printed for people and as 'RESULT name value'.\n",
      LOQUORIUM_EXE, DefaultThreads());
}

void Result(const char* name, double value) {
  if (std::fabs(value - std::round(value)) < 1e-9 && std::fabs(value) < 1e15)
    std::printf("RESULT %s %.0f\n", name, value);
  else
    std::printf("RESULT %s %.3f\n", name, value);
  std::fflush(stdout);
}

// What a scenario could not measure, as one word for the script's table.
void ResultNote(const char* scenario, const std::string& note) {
  std::printf("RESULT %s_note %s\n", scenario, note.c_str());
  std::fflush(stdout);
}

void ResultNoteServerGone() {
  std::printf("RESULT server_gone 1\n");
  std::fflush(stdout);
}

// The server started here, for the signal handler: an interrupted or timed-out
// run must not leave it behind.
std::atomic<pid_t> runningServer{-1};

void StopServerAndDie(int signal) {
  const pid_t pid = runningServer.load();
  if (pid > 0) kill(pid, SIGTERM);
  std::signal(signal, SIG_DFL);
  raise(signal);
}

class Server {
 public:
  ~Server() { Stop(); }

  bool Start(const std::string& exe, int maxClients) {
    // Under TMPDIR where it is set, so that a caller can remove what an
    // interrupted run leaves.
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/irc_load_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return false;
    folder = pattern;
    mkdir((folder + "/log").c_str(), 0700);
    mkdir((folder + "/run").c_str(), 0700);
    setenv("LOQUORIUM_REGISTRY", (folder + "/registry.db").c_str(), 1);
    port = FreePort();
    int httpPort = FreePort();
    while (httpPort == port) httpPort = FreePort();
    const std::string root = ConfigPath();
    const std::string everyone = ConfigPath("ChatClient\\Everyone");
    bool ok = SetString(root, "Path", folder + "/log") &&
              SetDword(root, "ChatConfigTime", static_cast<std::uint32_t>(std::time(nullptr))) &&
              SetString(root, "Hostname", "127.0.0.1") && SetDword(root, "DNS", 0) &&
              SetString(ConfigPath("IRC"), "Ports", std::to_string(port)) &&
              SetDword(ConfigPath("IRC"), "Limit", static_cast<std::uint32_t>(maxClients + 100)) &&
              SetDword(ConfigPath("HTTP"), "Port", static_cast<std::uint32_t>(httpPort)) &&
              SetString(ConfigPath("ChatServer"), "ChatServerName", "irc.bench") &&
              SetDword(ConfigPath("ChatSecurity"), "ChatNoSpoof", 0) &&
              SetDword(ConfigPath("ChatSecurity"), "ChatFloodControl", 0) && SetString(everyone, "ChatUid", "*") &&
              SetString(everyone, "ChatPasswd", "*") && SetString(everyone, "ChatHostName", "*") &&
              SetDword(everyone, "ChatMultipleClients", 1) && SetDword(everyone, "ChatPingFreq", 600);
    registry::CloseAll();
    if (!ok) {
      std::fprintf(stderr, "could not seed the registry in %s\n", folder.c_str());
      return false;
    }
    pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
      if (chdir(folder.c_str()) != 0) _exit(127);
      setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
      setenv("LOQUORIUM_TIME_SCALE", "1", 1);
      unsetenv("DISPLAY");
      unsetenv("WAYLAND_DISPLAY");
      unsetenv("NOTIFY_SOCKET");
      const int out = open((folder + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        dup2(out, 1);
        dup2(out, 2);
      }
      execl(exe.c_str(), exe.c_str(), "-dup", "-hide", static_cast<char*>(nullptr));
      _exit(127);
    }
    runningServer.store(pid);
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (!IsListening(port)) {
      int status = 0;
      const bool exited = waitpid(pid, &status, WNOHANG) == pid;
      if (exited || SteadyClock::now() > deadline) {
        if (exited) {
          pid = -1;
          runningServer.store(-1);
        }
        Stop();
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  void Stop() {
    if (pid > 0) {
      // A server that ended by itself says so, since its figures are then
      // not what they seem.
      int early = 0;
      if (waitpid(pid, &early, WNOHANG) == pid) {
        if (WIFSIGNALED(early))
          std::printf("the server had ended by itself, by signal %d\n", WTERMSIG(early));
        else
          std::printf("the server had ended by itself, with status %d\n", WEXITSTATUS(early));
        ResultNoteServerGone();
        pid = -1;
        runningServer.store(-1);
      }
    }
    if (pid > 0) {
      kill(pid, SIGTERM);
      const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
      int status = 0;
      while (waitpid(pid, &status, WNOHANG) == 0) {
        if (SteadyClock::now() > deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      pid = -1;
      runningServer.store(-1);
    }
    if (!folder.empty()) {
      const std::string command = "rm -rf '" + folder + "'";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder.c_str());
      folder.clear();
    }
  }

  pid_t pid = -1;
  int port = 0;
  std::string folder;
};

// ---- figures ----

// Latencies in log-linear buckets (64 per power of two, so within 1.6%),
// which each client thread fills without allocating and which merge.
// What the clients of one thread received of the stamped lines.
struct Tally {
  std::int64_t unique = 0;
  std::int64_t duplicated = 0;
  std::int64_t unexpected = 0;
  std::int64_t lastNs = 0;
  Histogram latency;

  void Merge(const Tally& other) {
    unique += other.unique;
    duplicated += other.duplicated;
    unexpected += other.unexpected;
    lastNs = std::max(lastNs, other.lastNs);
    latency.Merge(other.latency);
  }
};

// ---- clients, many per epoll loop, one loop per thread ----

// What an abusive connection does. The writing kinds register and join
// #abuse first (garbage does not); flooding and long lines write as fast as
// their socket takes it, a half line grows by 16 bytes a second and never
// ends, a reset connection goes with an RST after 1 to 3 s, and one that
// never reads asks for the room's names 10 times a second, so that the
// server's output to it can only queue.
enum class Abuse { kFlood, kHalfLines, kLongLines, kGarbage, kResets, kNoRead, kCount };
const char* const kAbuseNames[] = {"flooding", "half lines", "5,000-byte lines", "garbage", "resets", "never reading"};

struct Client {
  int fd = -1;
  std::uint32_t slot = 0;
  int id = 0;
  std::string nick;
  std::string in;  // an unfinished line, carried to the next read
  std::string out;
  std::size_t outSent = 0;
  bool closed = false;
  bool closedByPeer = false;
  bool registered = false;
  bool joined = false;
  bool reading = true;
  bool watchingOut = false;
  // The stamped lines this client should see and has seen, one bit each.
  std::vector<std::uint64_t> seen;
  std::int64_t expected = 0;
  std::int64_t unique = 0;
  int sender = -1;  // its number among the fan-out senders
  // Abuse: its kind, when it acts next and how far it got.
  int kind = -1;
  std::int64_t dueNs = 0;
  std::size_t progress = 0;

  std::size_t Pending() const { return out.size() - outSent; }
};

bool IsNumeric(std::string_view line, std::string_view numeric) {
  const std::size_t blank = line.find(' ');
  return blank != std::string_view::npos && line.compare(blank + 1, 3, numeric) == 0 &&
         (line.size() == blank + 4 || line[blank + 4] == ' ');
}

// Reads a decimal number at *at, moving past it and one following blank.
bool ReadNumber(std::string_view text, std::size_t* at, std::int64_t* value) {
  std::size_t i = *at;
  std::int64_t v = 0;
  const std::size_t first = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
  if (i == first) return false;
  *value = v;
  *at = i < text.size() && text[i] == ' ' ? i + 1 : i;
  return true;
}

// Reads "[:prefix] PRIVMSG <target> :<tag> <a> <b> <stamp> ..." into a, b and
// stamp, with no copy and no allocation.
bool ParseStamped(std::string_view line, std::string_view tag, std::int64_t* a, std::int64_t* b, std::int64_t* stamp) {
  std::size_t at = 0;
  if (!line.empty() && line[0] == ':') {
    at = line.find(' ');
    if (at == std::string_view::npos) return false;
    ++at;
  }
  if (line.compare(at, 8, "PRIVMSG ") != 0) return false;
  at = line.find(' ', at + 8);
  if (at == std::string_view::npos || line.compare(at, 2, " :") != 0) return false;
  at += 2;
  if (line.compare(at, tag.size(), tag) != 0 || at + tag.size() >= line.size() || line[at + tag.size()] != ' ')
    return false;
  at += tag.size() + 1;
  return ReadNumber(line, &at, a) && ReadNumber(line, &at, b) && ReadNumber(line, &at, stamp);
}

// Writes "<tag> <a> <b> <stamp> " padded with x to `bytes` text bytes after
// the command head; returns the length.
std::size_t StampedLine(char* out, std::size_t capacity, const char* head, const char* tag, int a, int b,
                        std::int64_t stamp, int bytes) {
  int length = std::snprintf(out, capacity, "%s%s %d %d %lld ", head, tag, a, b, static_cast<long long>(stamp));
  if (length < 0) return 0;
  std::size_t n = std::min(static_cast<std::size_t>(length), capacity - 3);
  const std::size_t textStart = std::strlen(head);
  while (n - textStart < static_cast<std::size_t>(bytes) && n < capacity - 3) out[n++] = 'x';
  out[n++] = '\r';
  out[n++] = '\n';
  return n;
}

class Worker {
 public:
  using LineHandler = std::function<void(Client&, std::string_view)>;

  Worker(const Options& options, int index) : index(index), options(options), epoll(epoll_create1(0)) {
    buffer.resize(1 << 18);
  }
  ~Worker() {
    CloseAll();
    close(epoll);
  }

  // Connects (without waiting) from the source address the client's id picks.
  Client* Open(int port, int id, std::string nick, bool reading = true) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      ++openFailures;
      return nullptr;
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (options.sources > 0) {
      // The port is chosen at connect, per destination, so that each source
      // address offers the whole ephemeral range.
      setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
      sockaddr_in source{};
      source.sin_family = AF_INET;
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
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
      close(fd);
      ++openFailures;
      return nullptr;
    }
    auto client = std::make_unique<Client>();
    client->fd = fd;
    client->id = id;
    client->nick = std::move(nick);
    client->reading = reading;
    client->slot = static_cast<std::uint32_t>(all.size());
    // Writable is asked for only while output waits (and until the connect
    // completes), so that idle sockets do not wake the loop.
    epoll_event event{};
    event.events = (reading ? EPOLLIN : 0u) | EPOLLOUT | EPOLLRDHUP;
    event.data.u32 = client->slot;
    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event);
    client->watchingOut = true;
    all.push_back(std::move(client));
    return all.back().get();
  }

  void Send(Client& client, std::string_view line) {
    client.out.append(line);
    client.out.append("\r\n", 2);
    Flush(client);
  }
  void Write(Client& client, std::string_view bytes) {
    client.out.append(bytes);
    Flush(client);
  }

  // Closes with a reset (SO_LINGER 0) rather than a FIN.
  void Reset(Client& client) {
    if (client.closed) return;
    const linger hard{1, 0};
    setsockopt(client.fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    Forget(client);
  }

  // Runs the loop until done() holds (true) or the deadline passes (false).
  // tick, when given, is called every turn and says how many milliseconds the
  // loop may wait for events before it wants to be called again.
  bool Run(const LineHandler& onLine, const std::function<bool()>& done, std::int64_t deadlineNs,
           const std::function<int()>& tick = nullptr) {
    epoll_event events[512];
    while (!done()) {
      if (NowNs() > deadlineNs) return false;
      const int wait = tick ? std::max(0, tick()) : 100;
      const int ready = epoll_wait(epoll, events, 512, wait);
      for (int i = 0; i < ready; ++i) {
        Client& client = *all[events[i].data.u32];
        if (client.closed) continue;
        const std::uint32_t what = events[i].events;
        if (what & EPOLLOUT) Flush(client);
        if (client.closed) continue;
        if (!client.reading) {
          if (what & (EPOLLRDHUP | EPOLLHUP | EPOLLERR)) MarkClosed(client, 0);
          continue;
        }
        if (what & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) ReadFrom(client, onLine);
      }
    }
    return true;
  }

  // Splits bytes as read into lines, answering PING on the way; public so
  // that the parsing rate can be measured without sockets.
  void Feed(Client& client, const char* data, std::size_t size, const LineHandler& onLine) {
    const char* p = data;
    const char* const end = data + size;
    if (!client.in.empty()) {
      const char* newline = static_cast<const char*>(std::memchr(p, '\n', size));
      if (newline == nullptr) {
        // A server that never ends its line does not get to grow this.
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

  void CloseAll() {
    for (auto& c : all)
      if (!c->closed) Forget(*c);
  }

  const int index;
  std::vector<std::unique_ptr<Client>> all;
  int closedByServer = 0;      // closed by the far end or an error
  int closedUnregistered = 0;  // of them, before their 001
  int closedIncomplete = 0;    // of them, before they saw every stamped line they should
  int openFailures = 0;
  int connectsFailed = 0;
  int registeredCount = 0;
  int joinedCount = 0;
  int complete = 0;         // clients that saw every stamped line they should
  std::int64_t readNs = 0;  // when the last read returned bytes
  std::int64_t lastRegisteredNs = 0;
  Tally tally;

 private:
  void Deliver(Client& client, std::string_view line, const LineHandler& onLine) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > 5 && line.compare(0, 5, "PING ") == 0) {
      client.out.append("PONG ");
      client.out.append(line.substr(5));
      client.out.append("\r\n");
      Flush(client);
      return;
    }
    onLine(client, line);
  }

  void ReadFrom(Client& client, const LineHandler& onLine) {
    // A few buffers at most, so that one busy socket does not starve the
    // others; the level-triggered loop comes back for the rest.
    for (int round = 0; round < 4 && !client.closed; ++round) {
      const long got = recv(client.fd, buffer.data(), buffer.size(), 0);
      if (got > 0) {
        readNs = NowNs();
        Feed(client, buffer.data(), static_cast<std::size_t>(got), onLine);
        if (static_cast<std::size_t>(got) < buffer.size()) return;
        continue;
      }
      if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
        MarkClosed(client, got == 0 ? 0 : errno);
      return;
    }
  }

  void Flush(Client& client) {
    while (client.Pending() > 0 && !client.closed) {
      const long sent = send(client.fd, client.out.data() + client.outSent, client.Pending(), MSG_NOSIGNAL);
      if (sent > 0) {
        client.outSent += static_cast<std::size_t>(sent);
        continue;
      }
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN && errno != EINTR)
        MarkClosed(client, errno);
      break;
    }
    if (client.closed) return;
    if (client.outSent == client.out.size()) {
      client.out.clear();
      client.outSent = 0;
    } else if (client.outSent > 65536 && client.outSent * 2 > client.out.size()) {
      client.out.erase(0, client.outSent);
      client.outSent = 0;
    }
    const bool wantOut = client.Pending() > 0;
    if (wantOut != client.watchingOut) {
      epoll_event event{};
      event.events = (client.reading ? EPOLLIN : 0u) | EPOLLRDHUP | (wantOut ? EPOLLOUT : 0u);
      event.data.u32 = client.slot;
      epoll_ctl(epoll, EPOLL_CTL_MOD, client.fd, &event);
      client.watchingOut = wantOut;
    }
  }

  // error: the errno of the failed read or write, 0 for an orderly close.
  void MarkClosed(Client& client, int error) {
    if (client.closed) return;
    // A connect that never completed (its SYNs unanswered, or refused).
    if (error == ETIMEDOUT || error == ECONNREFUSED) ++connectsFailed;
    ++closedByServer;
    client.closedByPeer = true;
    if (!client.registered) ++closedUnregistered;
    if (client.unique < client.expected) ++closedIncomplete;
    Forget(client);
  }

  // Closes the descriptor at once, so that a reopening scenario does not run
  // out of them.
  void Forget(Client& client) {
    client.closed = true;
    epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
    close(client.fd);
    client.fd = -1;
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
  for (int i = 0; i < options.clientThreads; ++i) workers.push_back(std::make_unique<Worker>(options, i));
  return workers;
}

// Runs f on every worker, each in its own thread, and waits for all of them.
void OnEach(Workers& workers, const std::function<void(Worker&)>& f) {
  std::vector<std::thread> threads;
  for (auto& w : workers) threads.emplace_back([&f, &w] { f(*w); });
  for (auto& t : threads) t.join();
}

// Counts one stamped line for the client, by its bit among those it should
// see (-1: one it should not see at all).
void Record(Worker& worker, Client& client, std::int64_t bit, std::int64_t stamp) {
  if (bit < 0 || bit >= static_cast<std::int64_t>(client.seen.size()) * 64) {
    ++worker.tally.unexpected;
    return;
  }
  std::uint64_t& word = client.seen[static_cast<std::size_t>(bit >> 6)];
  const std::uint64_t mask = std::uint64_t{1} << (bit & 63);
  if (word & mask) {
    ++worker.tally.duplicated;
    return;
  }
  word |= mask;
  ++worker.tally.unique;
  worker.tally.latency.Add(worker.readNs - stamp);
  worker.tally.lastNs = worker.readNs;
  if (++client.unique == client.expected) ++worker.complete;
}

// Prepares a client to see `expected` stamped lines out of `bits`.
void ExpectLines(Worker& worker, Client& client, std::int64_t bits, std::int64_t expected) {
  client.seen.assign(static_cast<std::size_t>((bits + 63) / 64), 0);
  client.expected = expected;
  client.unique = 0;
  if (expected == 0) ++worker.complete;
}

struct Registration {
  int wanted = 0;
  int registered = 0;
  int closed = 0;
  int connectsFailed = 0;  // of the closed, connects that never completed
  int failed = 0;          // sockets that could not be opened
  double seconds = 0;
  bool finished = false;
};

// Connects `count` clients named prefix0, prefix1, ..., spread over the
// workers, at most `window` waiting for their 001 at a time, and waits until
// each has it or is closed.
Registration RegisterAll(Workers& workers, int port, const std::string& prefix, int count, int window,
                         int timeoutSeconds) {
  const int threads = static_cast<int>(workers.size());
  const int share = std::max(1, window / threads);
  const std::int64_t start = NowNs();
  const std::int64_t deadline = start + timeoutSeconds * kSecond;
  std::atomic<bool> allFinished{true};
  OnEach(workers, [&](Worker& w) {
    const int registeredBefore = w.registeredCount;
    const int closedBefore = w.closedUnregistered;
    int next = w.index;
    int opened = 0;
    auto inFlight = [&] {
      return opened - (w.registeredCount - registeredBefore) - (w.closedUnregistered - closedBefore);
    };
    const bool finished = w.Run(
        [&](Client& client, std::string_view line) {
          if (!client.registered && IsNumeric(line, "001")) {
            client.registered = true;
            ++w.registeredCount;
            w.lastRegisteredNs = NowNs();
          }
        },
        [&] { return next >= count && inFlight() <= 0; }, deadline,
        [&] {
          char text[96];
          while (next < count && inFlight() < share) {
            const int id = next;
            next += threads;
            Client* client = w.Open(port, id, prefix + std::to_string(id));
            if (client == nullptr) continue;
            ++opened;
            std::snprintf(text, sizeof text, "NICK %s\r\nUSER u%d 0 * :load bench\r\n", client->nick.c_str(), id);
            w.Write(*client, text);
          }
          return 50;
        });
    if (!finished) allFinished.store(false);
  });
  Registration result;
  result.wanted = count;
  std::int64_t last = start;
  for (auto& w : workers) {
    result.registered += w->registeredCount;
    result.closed += w->closedUnregistered;
    result.failed += w->openFailures;
    result.connectsFailed += w->connectsFailed;
    last = std::max(last, w->lastRegisteredNs);
  }
  result.finished = allFinished.load();
  result.seconds = (result.finished ? last - start : NowNs() - start) / 1e9;
  return result;
}

// Reads until nothing has come for a moment (the server's greetings and
// join notices), bounded by seconds.
void Drain(Workers& workers, int quietMs, int seconds) {
  OnEach(workers, [&](Worker& w) {
    w.readNs = NowNs();
    w.Run([](Client&, std::string_view) {}, [&] { return NowNs() - w.readNs > quietMs * kMilli; },
          NowNs() + seconds * kSecond);
  });
}

// Every open client joins room and waits for its end of NAMES (366).
bool JoinAll(Workers& workers, const std::string& room, int timeoutSeconds) {
  std::atomic<bool> ok{true};
  const std::int64_t deadline = NowNs() + timeoutSeconds * kSecond;
  OnEach(workers, [&](Worker& w) {
    int members = 0;
    for (auto& c : w.all)
      if (!c->closed) {
        w.Send(*c, "JOIN " + room);
        ++members;
      }
    const int before = w.joinedCount;
    if (!w.Run(
            [&](Client& client, std::string_view line) {
              if (!client.joined && IsNumeric(line, "366")) {
                client.joined = true;
                ++w.joinedCount;
              }
            },
            [&] { return w.joinedCount - before >= members; }, deadline))
      ok.store(false);
  });
  return ok.load();
}

void CloseAll(Workers& workers) {
  for (auto& w : workers) w->CloseAll();
}

struct Delivery {
  std::int64_t expected = 0;
  Tally tally;
  double seconds = 0;
  int closed = 0;
};

// Sends the stamped rounds of the senders on each worker (all at once, or
// round r at start + r/rate) and counts what every client receives, until
// each has all it should, or nothing has come for the quiet time after the
// last round was due, or the time-out. sendRound(w, round) writes one round
// of the worker's own senders; tag names the lines, and bitOf maps a line's
// two numbers to the receiving client's bit.
Delivery Deliver(Workers& workers, const Options& options, int rate, const char* tag,
                 const std::function<void(Worker&, int)>& sendRound,
                 const std::function<std::int64_t(const Client&, std::int64_t, std::int64_t)>& bitOf) {
  const std::int64_t start = NowNs();
  const std::int64_t lastDue = rate > 0 ? start + std::int64_t(options.lines - 1) * kSecond / rate : start;
  const std::int64_t deadline = start + options.timeoutSeconds * kSecond;
  const std::string_view tagView(tag);
  OnEach(workers, [&](Worker& w) {
    int sent = 0;
    if (rate <= 0)
      for (; sent < options.lines; ++sent) sendRound(w, sent);
    int members = 0;
    for (auto& c : w.all)
      if (c->expected > 0 || c->seen.size() > 0) ++members;
    w.Run(
        [&](Client& client, std::string_view line) {
          std::int64_t a = 0, b = 0, stamp = 0;
          if (!ParseStamped(line, tagView, &a, &b, &stamp)) return;
          Record(w, client, bitOf(client, a, b), stamp);
        },
        [&] {
          if (w.complete + w.closedIncomplete >= members) return true;
          const std::int64_t now = NowNs();
          return now > lastDue && now - std::max({w.tally.lastNs, lastDue, w.readNs}) > options.quietSeconds * kSecond;
        },
        deadline,
        [&] {
          if (sent >= options.lines) return 100;
          const std::int64_t now = NowNs();
          while (sent < options.lines && start + std::int64_t(sent) * kSecond / rate <= now) sendRound(w, sent++);
          if (sent >= options.lines) return 100;
          const std::int64_t next = start + std::int64_t(sent) * kSecond / rate;
          return static_cast<int>(std::clamp<std::int64_t>((next - now) / kMilli, 0, 100));
        });
  });
  Delivery d;
  for (auto& w : workers) {
    d.tally.Merge(w->tally);
    d.closed += w->closedIncomplete;
    for (auto& c : w->all) d.expected += c->expected;
  }
  d.seconds = (std::max(d.tally.lastNs, start) - start) / 1e9;
  return d;
}

void PrintDelivery(const char* what, const char* name, const Delivery& d) {
  const double perSecond = d.seconds > 0 ? d.tally.unique / d.seconds : 0.0;
  const std::int64_t lost = d.expected - d.tally.unique;
  std::printf(
      "%s: %lld of %lld lines delivered in %.3f s = %.0f deliveries/s; latency p50 %.2f ms, p99 %.2f ms; "
      "lost %lld, duplicated %lld, unexpected %lld; %d receiving connections closed by the server\n",
      what, static_cast<long long>(d.tally.unique), static_cast<long long>(d.expected), d.seconds, perSecond,
      d.tally.latency.QuantileMs(0.50), d.tally.latency.QuantileMs(0.99), static_cast<long long>(lost),
      static_cast<long long>(d.tally.duplicated), static_cast<long long>(d.tally.unexpected), d.closed);
  auto result = [&](const char* what2, double value) { Result((std::string(name) + "_" + what2).c_str(), value); };
  result("deliveries_per_s", std::round(perSecond));
  result("seconds", d.seconds);
  result("expected", static_cast<double>(d.expected));
  result("lost", static_cast<double>(lost));
  result("duplicated", static_cast<double>(d.tally.duplicated));
  result("unexpected", static_cast<double>(d.tally.unexpected));
  result("p50_ms", d.tally.latency.QuantileMs(0.50));
  result("p99_ms", d.tally.latency.QuantileMs(0.99));
}

// ---- scenarios ----

struct Target {
  int port = 0;
  long pid = 0;
};

void RegisterScenario(const Target& target, const Options& options) {
  Workers workers = MakeWorkers(options);
  const Registration r =
      RegisterAll(workers, target.port, "r", options.registerClients, options.registerClients, options.timeoutSeconds);
  std::printf(
      "registration: %d of %d clients connecting at once registered in %.2f s%s = %.0f registrations/s "
      "(%d closed before their 001, %d of them connects that timed out or were refused; %d sockets not opened)\n",
      r.registered, r.wanted, r.seconds, r.finished ? "" : " (time-out)",
      r.seconds > 0 ? r.registered / r.seconds : 0.0, r.closed, r.connectsFailed, r.failed);
  Result("register_clients", r.registered);
  Result("register_seconds", r.seconds);
  Result("register_per_s", std::round(r.seconds > 0 ? r.registered / r.seconds : 0.0));
  if (!r.finished) ResultNote("register", "timeout");
  CloseAll(workers);
}

void IdleScenario(const Target& target, const Options& options) {
  Workers workers = MakeWorkers(options);
  const long before = ResidentKb(target.pid);
  const Registration r =
      RegisterAll(workers, target.port, "i", options.idleClients, options.connectWindow, options.timeoutSeconds);
  // Let the server settle (its send queues drain) before reading.
  Drain(workers, 1000, 5);
  const long after = ResidentKb(target.pid);
  if (target.pid > 0 && after < 0) {
    std::printf("memory: the server was gone after %d of %d clients registered\n", r.registered, options.idleClients);
    Result("idle_clients", r.registered);
    ResultNote("idle", "server-gone");
    CloseAll(workers);
    return;
  }
  const double perClient = r.registered > 0 && before > 0 ? double(after - before) / r.registered : 0.0;
  std::printf(
      "memory: server VmRSS %ld kB before, %ld kB with %d of %d registered idle clients = %.2f kB per "
      "client%s\n",
      before, after, r.registered, options.idleClients, perClient, r.finished ? "" : " (time-out)");
  Result("idle_clients", r.registered);
  Result("idle_rss_before_kb", before);
  Result("idle_rss_after_kb", after);
  Result("idle_kb_per_client", std::round(perClient * 100) / 100);
  if (!r.finished) ResultNote("idle", "timeout");
  CloseAll(workers);
}

void FanoutScenario(const Target& target, const Options& options, int rate, const char* name) {
  Workers workers = MakeWorkers(options);
  const Registration r =
      RegisterAll(workers, target.port, "m", options.members, options.connectWindow, options.timeoutSeconds);
  if (r.registered < options.members) {
    std::printf("%s: only %d of %d members registered\n", name, r.registered, options.members);
    ResultNote(name, "registration");
    return;
  }
  if (!JoinAll(workers, "#bench", options.timeoutSeconds)) {
    std::printf("%s: not every member saw the end of NAMES after JOIN\n", name);
    ResultNote(name, "join");
    return;
  }
  Drain(workers, 300, 10);
  const int senders = std::min(options.senders, options.members);
  for (auto& w : workers)
    for (auto& c : w->all) {
      c->sender = c->id < senders ? c->id : -1;
      ExpectLines(*w, *c, std::int64_t(senders) * options.lines,
                  std::int64_t(senders - (c->sender >= 0 ? 1 : 0)) * options.lines);
    }
  // Senders are members 0 .. senders-1, spread over the workers like every
  // client; each line is stamped with the time it was written.
  const Delivery d = Deliver(
      workers, options, rate, "fan",
      [&](Worker& w, int round) {
        char line[1024];
        for (auto& c : w.all) {
          if (c->sender < 0 || c->closed) continue;
          const std::size_t n =
              StampedLine(line, sizeof line, "PRIVMSG #bench :", "fan", c->sender, round, NowNs(), options.bytes);
          w.Write(*c, std::string_view(line, n));
        }
      },
      [&](const Client& c, std::int64_t sender, std::int64_t sequence) -> std::int64_t {
        if (sender < 0 || sender >= senders || sender == c.sender || sequence < 0 || sequence >= options.lines)
          return -1;
        return sender * options.lines + sequence;
      });
  std::printf("room of %d members, %d senders x %d lines of %d bytes%s:\n", options.members, senders, options.lines,
              options.bytes, rate > 0 ? (" at " + std::to_string(rate) + " lines/s each").c_str() : " at once");
  PrintDelivery("  room messages", name, d);
  CloseAll(workers);
}

void PrivateScenario(const Target& target, const Options& options) {
  Workers workers = MakeWorkers(options);
  const Registration r =
      RegisterAll(workers, target.port, "p", options.pairs * 2, options.connectWindow, options.timeoutSeconds);
  if (r.registered < options.pairs * 2) {
    std::printf("private messages: only %d of %d clients registered\n", r.registered, options.pairs * 2);
    ResultNote("private", "registration");
    return;
  }
  Drain(workers, 300, 10);
  // Pair i is clients 2i and 2i+1; each writes to the other.
  for (auto& w : workers)
    for (auto& c : w->all) ExpectLines(*w, *c, options.lines, options.lines);
  const Delivery d = Deliver(
      workers, options, options.rate, "pm",
      [&](Worker& w, int round) {
        char head[64];
        char line[1024];
        for (auto& c : w.all) {
          if (c->closed) continue;
          std::snprintf(head, sizeof head, "PRIVMSG p%d :", c->id ^ 1);
          const std::size_t n = StampedLine(line, sizeof line, head, "pm", c->id / 2, round, NowNs(), options.bytes);
          w.Write(*c, std::string_view(line, n));
        }
      },
      [&](const Client& c, std::int64_t pair, std::int64_t sequence) -> std::int64_t {
        if (pair != c.id / 2 || sequence < 0 || sequence >= options.lines) return -1;
        return sequence;
      });
  std::printf("private messages, %d pairs x %d lines of %d bytes each way:\n", options.pairs, options.lines,
              options.bytes);
  PrintDelivery("  private messages", "private", d);
  Result("private_lines_per_s", std::round(d.seconds > 0 ? d.tally.unique / d.seconds : 0.0));
  CloseAll(workers);
}

struct AbuseCounts {
  std::array<int, static_cast<int>(Abuse::kCount)> opened{};
  std::array<int, static_cast<int>(Abuse::kCount)> closedByServer{};
};

// The abusive connections of one worker: `count` at a time, of every kind in
// turn, each replaced when it is gone while `budget` allows, until endNs.

void AbuseShare(Worker& w, int threads, int port, int count, int budget, std::int64_t endNs, AbuseCounts* counts) {
  std::uint64_t random = 0x9e3779b97f4a7c15ull ^ (static_cast<std::uint64_t>(w.index + 1) * 0xbf58476d1ce4e5b9ull);
  auto next = [&] {
    random ^= random << 13;
    random ^= random >> 7;
    random ^= random << 17;
    return random;
  };
  // What the writing kinds put out per turn of the loop (10 ms) while their
  // socket takes it: 4 kB of 400-byte lines, or three 5,000-byte lines.
  std::string flood;
  while (flood.size() < 4096) flood += "PRIVMSG #abuse :" + std::string(400, 'f') + "\r\n";
  std::string longLines;
  for (int i = 0; i < 3; ++i) longLines += "PRIVMSG #abuse :" + std::string(5000 - 18, 'l') + "\r\n";
  std::vector<Client*> live;
  int opened = 0;
  int serial = 0;
  auto open = [&](int kind) {
    const int id = w.index + threads * serial++;
    Client* c = w.Open(port, id, "a" + std::to_string(id), kind != static_cast<int>(Abuse::kNoRead));
    ++opened;
    if (c == nullptr) return;
    c->kind = kind;
    ++counts->opened[kind];
    const std::int64_t now = NowNs();
    char text[160];
    std::snprintf(text, sizeof text, "NICK %s\r\nUSER a%d 0 * :abuse\r\n", c->nick.c_str(), id);
    switch (static_cast<Abuse>(kind)) {
      case Abuse::kFlood:
      case Abuse::kLongLines:
        w.Write(*c, text);
        w.Write(*c, "JOIN #abuse\r\n");
        break;
      case Abuse::kHalfLines:
        w.Write(*c, text);
        w.Write(*c, "PRIVMSG #abuse :half");
        c->dueNs = now + kSecond;
        break;
      case Abuse::kGarbage:
        break;
      case Abuse::kResets:
        w.Write(*c, text);
        w.Write(*c, "PRIVMSG #abuse :cut sho");
        c->dueNs = now + static_cast<std::int64_t>(1000 + next() % 2000) * kMilli;
        break;
      case Abuse::kNoRead:
        w.Write(*c, text);
        w.Write(*c, "JOIN #abuse\r\n");
        c->dueNs = now + 100 * kMilli;
        break;
      case Abuse::kCount:
        break;
    }
    live.push_back(c);
  };
  for (int i = 0; i < count; ++i) open((w.index + i) % static_cast<int>(Abuse::kCount));
  char garbage[4096];
  w.Run([](Client&, std::string_view) {}, [&] { return NowNs() >= endNs; }, endNs + kSecond,
        [&] {
          const std::int64_t now = NowNs();
          for (std::size_t i = 0; i < live.size(); ++i) {
            Client* c = live[i];
            if (!c->closed) {
              switch (static_cast<Abuse>(c->kind)) {
                case Abuse::kFlood:
                  if (c->Pending() < 16384) w.Write(*c, flood);
                  break;
                case Abuse::kLongLines:
                  if (c->Pending() < 16384) w.Write(*c, longLines);
                  break;
                case Abuse::kGarbage:
                  if (c->Pending() < 8192) {
                    for (char& g : garbage) g = static_cast<char>(next() & 0xff);
                    w.Write(*c, std::string_view(garbage, sizeof garbage));
                  }
                  break;
                case Abuse::kHalfLines:
                  // A line that never ends, growing slowly.
                  if (now >= c->dueNs && c->progress < 8192) {
                    w.Write(*c, "yyyyyyyyyyyyyyyy");
                    c->progress += 16;
                    c->dueNs = now + kSecond;
                  }
                  break;
                case Abuse::kResets:
                  if (now >= c->dueNs) w.Reset(*c);
                  break;
                case Abuse::kNoRead:
                  // Asks for output it never reads.
                  if (now >= c->dueNs) {
                    w.Write(*c, "NAMES #abuse\r\n");
                    c->dueNs = now + 100 * kMilli;
                  }
                  break;
                case Abuse::kCount:
                  break;
              }
            }
            if (c->closed) {
              const int kind = c->kind;
              if (c->closedByPeer) ++counts->closedByServer[kind];
              live[i] = live.back();
              live.pop_back();
              --i;
              if (opened < budget && now < endNs) open(kind);
            }
          }
          return 10;
        });
  w.CloseAll();
}

void AbuseScenario(const Target& target, const Options& options) {
  // The probe: one registered client on a thread of its own, writing PING
  // every 50 ms and timing each PONG.
  Options probeOptions = options;
  probeOptions.clientThreads = 1;
  Workers probe = MakeWorkers(probeOptions);
  const Registration r = RegisterAll(probe, target.port, "probe", 1, 1, options.timeoutSeconds);
  if (r.registered != 1) {
    std::printf("abuse: the probe client did not register\n");
    ResultNote("abuse", "probe");
    return;
  }
  Drain(probe, 300, 5);
  const long before = ResidentKb(target.pid);
  std::atomic<int> phase{0};  // 0 abuse, 1 settling, 2 stop
  std::atomic<std::int64_t> abuseEndNs{INT64_MAX};
  Histogram during;
  int sentDuring = 0;
  int answeredAfter = 0;
  std::thread probeThread([&] {
    Worker& w = *probe[0];
    Client& c = *w.all[0];
    std::int64_t nextPing = NowNs();
    w.Run(
        [&](Client&, std::string_view line) {
          const std::size_t pong = line.find(" PONG ");
          if (pong == std::string_view::npos) return;
          std::size_t at = line.rfind(' ');
          if (at == std::string_view::npos) return;
          ++at;
          if (at < line.size() && line[at] == ':') ++at;
          std::int64_t stamp = 0;
          if (!ReadNumber(line, &at, &stamp)) return;
          if (stamp < abuseEndNs.load())
            during.Add(NowNs() - stamp);
          else
            ++answeredAfter;
        },
        [&] { return phase.load() >= 2 || c.closed; }, INT64_MAX,
        [&] {
          const std::int64_t now = NowNs();
          if (now >= nextPing) {
            char text[48];
            std::snprintf(text, sizeof text, "PING :%lld", static_cast<long long>(now));
            w.Send(c, text);
            if (now < abuseEndNs.load()) ++sentDuring;
            nextPing = now + 50 * kMilli;
          }
          return 10;
        });
  });

  Workers workers = MakeWorkers(options);
  const int threads = static_cast<int>(workers.size());
  const int total = options.abuseTotal > 0 ? options.abuseTotal : 10 * options.abusers;
  std::vector<AbuseCounts> counts(workers.size());
  const std::int64_t start = NowNs();
  const std::int64_t end = start + options.abuseSeconds * kSecond;
  std::atomic<int> running{threads};
  std::vector<std::thread> abusers;
  for (int i = 0; i < threads; ++i)
    abusers.emplace_back([&, i] {
      const int count = options.abusers / threads + (i < options.abusers % threads ? 1 : 0);
      const int budget = total / threads + (i < total % threads ? 1 : 0);
      AbuseShare(*workers[i], threads, target.port, count, budget, end, &counts[i]);
      running.fetch_sub(1);
    });
  long peak = before;
  while (running.load() > 0) {
    peak = std::max(peak, ResidentKb(target.pid));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  for (auto& t : abusers) t.join();
  abuseEndNs.store(NowNs());
  phase.store(1);
  peak = std::max(peak, ResidentKb(target.pid));
  const std::int64_t closedAt = NowNs();
  long after = peak;
  long lowest = peak;
  for (int s = 1; s <= options.settleSeconds; ++s) {
    std::this_thread::sleep_until(SteadyClock::time_point(std::chrono::nanoseconds(closedAt + s * kSecond)));
    after = ResidentKb(target.pid);
    lowest = std::min(lowest, after);
  }
  phase.store(2);
  probeThread.join();
  const bool probeAlive = !probe[0]->all[0]->closed && answeredAfter > 0;

  AbuseCounts sum;
  for (const AbuseCounts& c : counts)
    for (int k = 0; k < static_cast<int>(Abuse::kCount); ++k) {
      sum.opened[k] += c.opened[k];
      sum.closedByServer[k] += c.closedByServer[k];
    }
  int opened = 0;
  int closedByServer = 0;
  for (auto& w : workers) closedByServer += w->closedByServer;
  std::printf("abuse: %d connections at a time for %d s; opened (closed by the server) by kind:", options.abusers,
              options.abuseSeconds);
  for (int k = 0; k < static_cast<int>(Abuse::kCount); ++k) {
    std::printf(" %s %d (%d)%s", kAbuseNames[k], sum.opened[k], sum.closedByServer[k],
                k + 1 < static_cast<int>(Abuse::kCount) ? "," : "");
    opened += sum.opened[k];
  }
  std::printf("; %d in all, %d closed by the server\n", opened, closedByServer);
  std::printf("  server VmRSS %ld kB before, %ld kB at the peak, %ld kB %d s after they closed (lowest %ld kB)\n",
              before, peak, after, options.settleSeconds, lowest);
  std::printf(
      "  probe PING round trip during the abuse: p50 %.2f ms, p99 %.2f ms over %llu answers; %d of %d "
      "pings unanswered; probe %s\n",
      during.QuantileMs(0.5), during.QuantileMs(0.99), static_cast<unsigned long long>(during.total),
      sentDuring - static_cast<int>(during.total), sentDuring, probeAlive ? "still answered afterwards" : "lost");
  if (target.pid > 0 && after < 0) {
    std::printf("  the server was gone by the end\n");
    ResultNote("abuse", "server-gone");
  }
  Result("abuse_connections", opened);
  Result("abuse_closed_by_server", closedByServer);
  Result("abuse_rss_before_kb", before);
  Result("abuse_rss_peak_kb", peak);
  Result("abuse_rss_after_kb", after);
  Result("abuse_settle_seconds", options.settleSeconds);
  Result("abuse_ping_p50_ms", during.QuantileMs(0.5));
  Result("abuse_ping_p99_ms", during.QuantileMs(0.99));
  Result("abuse_ping_unanswered", sentDuring - static_cast<int>(during.total));
  Result("abuse_probe_alive", probeAlive ? 1 : 0);
  CloseAll(probe);
}

// ---- the generator's own ceiling ----

// A stand-in for the server in the fan-out: it accepts the members and
// writes each of them every sender's stamped lines as fast as its sockets
// take them, from several threads, so that what the generator takes in is
// its own ceiling rather than a server's.
class Writer {
 public:
  bool Start(int members, const Options& options) {
    listenFd = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listenFd, 4096) != 0 ||
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      return false;
    port = ntohs(address.sin_port);
    acceptor = std::thread([this, members, &options] { Serve(members, options); });
    return true;
  }
  void Go() { go.store(true); }
  void Join() {
    if (acceptor.joinable()) acceptor.join();
    close(listenFd);
  }
  int port = 0;

 private:
  void Serve(int members, const Options& options) {
    std::vector<int> fds;
    const std::int64_t deadline = NowNs() + options.timeoutSeconds * kSecond;
    while (static_cast<int>(fds.size()) < members && NowNs() < deadline) {
      pollfd p{listenFd, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const int fd = accept(listenFd, nullptr, nullptr);
      if (fd >= 0) fds.push_back(fd);
    }
    while (!go.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const int threads = std::max(1, options.clientThreads);
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
      writers.emplace_back([&, t] {
        std::vector<int> mine;
        for (std::size_t i = static_cast<std::size_t>(t); i < fds.size(); i += static_cast<std::size_t>(threads))
          mine.push_back(fds[i]);
        // Sixteen rounds per write, every sender's line in each.
        std::string chunk;
        char line[1024];
        char head[64];
        for (int round = 0; round < options.lines;) {
          chunk.clear();
          for (int k = 0; k < 16 && round < options.lines; ++k, ++round)
            for (int s = 0; s < options.senders; ++s) {
              std::snprintf(head, sizeof head, ":m%d!u%d@127.0.0.2 PRIVMSG #bench :", s, s);
              chunk.append(line, StampedLine(line, sizeof line, head, "fan", s, round, NowNs(), options.bytes));
            }
          for (int& fd : mine) {
            if (fd < 0) continue;
            for (std::size_t off = 0; off < chunk.size();) {
              const long put = send(fd, chunk.data() + off, chunk.size() - off, MSG_NOSIGNAL);
              if (put <= 0) {
                close(fd);
                fd = -1;
                break;
              }
              off += static_cast<std::size_t>(put);
            }
          }
        }
        for (int fd : mine)
          if (fd >= 0) close(fd);
      });
    for (auto& t : writers) t.join();
  }

  int listenFd = -1;
  std::atomic<bool> go{false};
  std::thread acceptor;
};

void CeilingScenario(const Options& options) {
  const int senders = options.senders;
  auto bitOf = [&](const Client&, std::int64_t sender, std::int64_t sequence) -> std::int64_t {
    if (sender < 0 || sender >= senders || sequence < 0 || sequence >= options.lines) return -1;
    return sender * options.lines + sequence;
  };

  // Parsing and counting alone, in memory, on one thread.
  {
    Options one = options;
    one.sources = 0;
    Worker w(one, 0);
    Client c;
    std::string text;
    char line[1024];
    char head[64];
    for (int round = 0; round < options.lines; ++round)
      for (int s = 0; s < senders; ++s) {
        std::snprintf(head, sizeof head, ":m%d!u%d@127.0.0.2 PRIVMSG #bench :", s, s);
        text.append(line, StampedLine(line, sizeof line, head, "fan", s, round, NowNs(), options.bytes));
      }
    const std::int64_t perPass = std::int64_t(senders) * options.lines;
    const Worker::LineHandler handler = [&](Client& client, std::string_view l) {
      std::int64_t a = 0, b = 0, stamp = 0;
      if (ParseStamped(l, "fan", &a, &b, &stamp)) Record(w, client, bitOf(client, a, b), stamp);
    };
    const std::int64_t start = NowNs();
    std::int64_t parsed = 0;
    while (NowNs() - start < kSecond) {
      ExpectLines(w, c, perPass, perPass);
      w.readNs = NowNs();
      // Fed in read-sized pieces, so that lines straddle the pieces as they do.
      for (std::size_t off = 0; off < text.size(); off += 65536)
        w.Feed(c, text.data() + off, std::min<std::size_t>(65536, text.size() - off), handler);
      parsed += perPass;
    }
    const double rate = parsed / ((NowNs() - start) / 1e9);
    std::printf("generator: one client thread parses and counts %.0f stamped lines/s in memory (%lld lost)\n", rate,
                static_cast<long long>(perPass - c.unique));
    Result("ceiling_parse_lines_per_s", std::round(rate));
  }

  // Through real loopback sockets from the in-process writer.
  Writer writer;
  if (!writer.Start(options.members, options)) {
    std::printf("ceiling: could not listen\n");
    return;
  }
  Workers workers = MakeWorkers(options);
  for (int i = 0; i < options.members; ++i) {
    Worker& w = *workers[static_cast<std::size_t>(i) % workers.size()];
    Client* c = w.Open(writer.port, i, "m" + std::to_string(i));
    if (c != nullptr) ExpectLines(w, *c, std::int64_t(senders) * options.lines, std::int64_t(senders) * options.lines);
  }
  // The connects complete in the first turn of the loops.
  OnEach(workers,
         [&](Worker& w) { w.Run([](Client&, std::string_view) {}, [] { return false; }, NowNs() + 200 * kMilli); });
  writer.Go();
  const Delivery d = Deliver(
      workers, options, 0, "fan", [](Worker&, int) {}, bitOf);
  writer.Join();
  std::printf(
      "generator: %d client threads, %d connections, %d senders x %d lines of %d bytes from an in-process "
      "writer:\n",
      options.clientThreads, options.members, senders, options.lines, options.bytes);
  PrintDelivery("  ceiling", "ceiling", d);
  CloseAll(workers);
}

std::vector<std::string> SplitList(const std::string& list) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t comma = list.find(',', start);
    const std::string item = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item == "all") {
      for (const char* s : {"register", "idle", "fanout", "paced", "private", "abuse"}) out.push_back(s);
    } else if (!item.empty()) {
      out.push_back(item);
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto number = [&](int* into) {
      if (i + 1 < argc) *into = std::atoi(argv[++i]);
    };
    if (arg == "--help" || arg == "-h") {
      PrintHelp();
      return 0;
    } else if (arg == "--scenario" && i + 1 < argc) {
      for (const std::string& s : SplitList(argv[++i])) options.scenarios.push_back(s);
    } else if (arg == "--port") {
      number(&options.port);
    } else if (arg == "--pid" && i + 1 < argc) {
      options.pid = std::atol(argv[++i]);
    } else if (arg == "--exe" && i + 1 < argc) {
      options.exe = argv[++i];
    } else if (arg == "--register") {
      number(&options.registerClients);
    } else if (arg == "--idle") {
      number(&options.idleClients);
    } else if (arg == "--window") {
      number(&options.connectWindow);
    } else if (arg == "--members") {
      number(&options.members);
    } else if (arg == "--senders") {
      number(&options.senders);
    } else if (arg == "--lines") {
      number(&options.lines);
    } else if (arg == "--bytes") {
      number(&options.bytes);
    } else if (arg == "--pairs") {
      number(&options.pairs);
    } else if (arg == "--timeout") {
      number(&options.timeoutSeconds);
    } else if (arg == "--rate") {
      number(&options.rate);
    } else if (arg == "--paced-rate") {
      number(&options.pacedRate);
    } else if (arg == "--quiet") {
      number(&options.quietSeconds);
    } else if (arg == "--abusers") {
      number(&options.abusers);
    } else if (arg == "--abuse-seconds") {
      number(&options.abuseSeconds);
    } else if (arg == "--abuse-total") {
      number(&options.abuseTotal);
    } else if (arg == "--settle") {
      number(&options.settleSeconds);
    } else if (arg == "--client-threads") {
      number(&options.clientThreads);
    } else if (arg == "--sources") {
      number(&options.sources);
    } else if (arg == "--no-fanout") {
      options.fanout = false;
    } else {
      std::fprintf(stderr, "unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }
  options.clientThreads = std::max(1, options.clientThreads);
  options.sources = std::clamp(options.sources, 0, 250);
  options.bytes = std::clamp(options.bytes, 0, 400);
  options.lines = std::max(1, options.lines);
  if (options.scenarios.empty())
    options.scenarios = options.fanout ? SplitList("register,idle,fanout,private") : SplitList("register,idle");
  for (const std::string& s : options.scenarios)
    if (s != "register" && s != "idle" && s != "fanout" && s != "paced" && s != "private" && s != "abuse" &&
        s != "ceiling") {
      std::fprintf(stderr, "unknown scenario %s (see --help)\n", s.c_str());
      return 2;
    }
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGINT, StopServerAndDie);
  std::signal(SIGTERM, StopServerAndDie);
  std::signal(SIGHUP, StopServerAndDie);

  // The largest number of clients one scenario holds at once.
  int largest = 0;
  for (const std::string& s : options.scenarios) {
    if (s == "register") largest = std::max(largest, options.registerClients);
    if (s == "idle") largest = std::max(largest, options.idleClients);
    if (s == "fanout" || s == "paced" || s == "ceiling") largest = std::max(largest, options.members);
    if (s == "private") largest = std::max(largest, 2 * options.pairs);
    if (s == "abuse") largest = std::max(largest, options.abusers + 2 * options.clientThreads + 10);
  }
  const long limit = RaiseFileLimit(largest + 300);
  if (limit < largest + 300) {
    // Every client is one descriptor here and one in the server, which
    // (started here or not) lives under the same limit.
    const int fits = static_cast<int>(limit - 300);
    std::printf("the open-file limit is %ld: at most %d clients at once\n", limit, fits);
    Result("file_limit", static_cast<double>(limit));
    options.idleClients = std::min(options.idleClients, fits);
    options.registerClients = std::min(options.registerClients, fits);
    options.abusers = std::min(options.abusers, fits - 2 * options.clientThreads - 10);
    largest = fits;
  }
  if (options.port > 0 && options.pid <= 0) std::printf("no --pid: the memory figures are not measured\n");

  for (const std::string& scenario : options.scenarios) {
    if (scenario == "ceiling") {
      CeilingScenario(options);
      continue;
    }
    Target target{options.port, options.pid};
    std::unique_ptr<Server> server;
    if (options.port <= 0) {
      server = std::make_unique<Server>();
      if (!server->Start(options.exe, largest)) {
        std::fprintf(stderr, "the server did not start\n");
        return 1;
      }
      target = {server->port, server->pid};
    }
    if (scenario == "register") RegisterScenario(target, options);
    if (scenario == "idle") IdleScenario(target, options);
    if (scenario == "fanout") FanoutScenario(target, options, options.rate, "fanout");
    if (scenario == "paced") FanoutScenario(target, options, options.pacedRate, "paced");
    if (scenario == "private") PrivateScenario(target, options);
    if (scenario == "abuse") AbuseScenario(target, options);
    std::fflush(stdout);
  }
  return 0;
}
