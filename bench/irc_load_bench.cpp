// Load figures of the IRC server, measured against the built executable on
// loopback: registrations per second with many clients connecting at once,
// resident memory per registered idle client, and the fan-out of room and
// private messages. It prints figures; it passes or fails nothing.
//
// The server runs on its own temporary registry (LOQUORIUM_REGISTRY) and
// free loopback ports, and is stopped by its process id at the end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry_store.h"

#ifndef LOQUORIUM_EXE
#error "LOQUORIUM_EXE must name the built executable"
#endif

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(SteadyClock::now().time_since_epoch()).count();
}

struct Options {
  int registerClients = 2000;
  int idleClients = 5000;
  int members = 500;
  int senders = 10;
  int lines = 200;
  int pairs = 200;
  int timeoutSeconds = 120;
  // Lines per second each sender writes; 0 writes them all at once, and
  // the latencies then show how long the backlog takes to drain.
  int rate = 0;
  bool fanout = true;
};

void PrintHelp() {
  std::printf(
      "irc_load_bench [options]: load figures of the IRC server (%s)\n"
      "  --register N   clients connecting at once for the registration rate (default 2000)\n"
      "  --idle N       registered idle clients for the memory figure (default 5000)\n"
      "  --members N    members of the fan-out room (default 500)\n"
      "  --senders N    of them sending to the room (default 10)\n"
      "  --lines N      lines per sender, and per pair for private messages (default 200)\n"
      "  --pairs N      client pairs exchanging private messages (default 200)\n"
      "  --rate N       lines per second per sender (and per pair member); 0, the\n"
      "                 default, writes every line at once, so that the latencies\n"
      "                 show how long the backlog takes to drain rather than the\n"
      "                 time one line takes at that rate\n"
      "  --no-fanout    registration and memory only\n"
      "  --timeout S    bound of every phase in seconds (default 120)\n"
      "\n"
      "The server is started on a temporary registry with these values, so that\n"
      "the limits of a normal server do not shape the figures:\n"
      "  IRC\\Limit = the largest client count + 100 (the connection limit)\n"
      "  ChatClient\\Everyone: ChatUid *, ChatPasswd *, ChatHostName *,\n"
      "    ChatMultipleClients 1 (lifts the limit of two clients per host; every\n"
      "    client here comes from 127.0.0.1), ChatPingFreq 600\n"
      "  ChatSecurity\\ChatFloodControl 0 and ChatNoSpoof 0 (no flood penalties,\n"
      "    no ping cookie), ChatServer\\ChatServerName irc.bench\n"
      "The open-file limit is raised to its hard limit; the server inherits it.\n",
      LOQUORIUM_EXE);
}

// ---- the server process ----

bool SetString(const std::string& path, const std::string& name, const std::string& value) {
  HKEY key = nullptr;
  if (registry::CreateKey(HKEY_LOCAL_MACHINE, path, false, &key) != ERROR_SUCCESS) return false;
  std::string data = value;
  data.push_back('\0');
  const bool ok = registry::SetValue(key, name, REG_SZ, data) == ERROR_SUCCESS;
  registry::CloseKey(key);
  return ok;
}

bool SetDword(const std::string& path, const std::string& name, std::uint32_t value) {
  HKEY key = nullptr;
  if (registry::CreateKey(HKEY_LOCAL_MACHINE, path, false, &key) != ERROR_SUCCESS) return false;
  const char bytes[4] = {char(value & 0xff), char((value >> 8) & 0xff), char((value >> 16) & 0xff),
                         char((value >> 24) & 0xff)};
  const bool ok = registry::SetValue(key, name, REG_DWORD, std::string(bytes, 4)) == ERROR_SUCCESS;
  registry::CloseKey(key);
  return ok;
}

std::string ConfigPath(const std::string& sub = "") {
  std::string path = "Software\\Loquorium\\Loquorium\\1.3";
  if (!sub.empty()) path += "\\" + sub;
  return path;
}

int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool IsListening(int port) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X ", port);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (state == "0A" && (local + " ").find(wanted) != std::string::npos) return true;
  }
  return false;
}

class Server {
 public:
  ~Server() { Stop(); }

  bool Start(int maxClients) {
    char pattern[] = "/tmp/irc_load_bench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) return false;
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
              SetDword(ConfigPath("ChatSecurity"), "ChatFloodControl", 0) &&
              SetString(everyone, "ChatUid", "*") && SetString(everyone, "ChatPasswd", "*") &&
              SetString(everyone, "ChatHostName", "*") && SetDword(everyone, "ChatMultipleClients", 1) &&
              SetDword(everyone, "ChatPingFreq", 600);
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
      execl(LOQUORIUM_EXE, LOQUORIUM_EXE, "-dup", "-hide", static_cast<char*>(nullptr));
      _exit(127);
    }
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (!IsListening(port)) {
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid || SteadyClock::now() > deadline) {
        pid = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  // The server's resident memory in kB.
  long ResidentKb() const {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

  void Stop() {
    if (pid <= 0) return;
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
    if (!folder.empty()) {
      const std::string command = "rm -rf '" + folder + "'";
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", folder.c_str());
    }
  }

  pid_t pid = -1;
  int port = 0;
  std::string folder;
};

// ---- many clients on one epoll loop ----

struct Client {
  int fd = -1;
  std::string nick;
  std::string in;
  std::string out;
  bool closed = false;
  bool registered = false;
  bool joined = false;
  bool watchingOut = false;
  int index = 0;
};

class Clients {
 public:
  using LineHandler = std::function<void(Client&, const std::string&)>;

  Clients() : epoll(epoll_create1(0)) {}
  ~Clients() {
    for (auto& c : all)
      if (c->fd >= 0) close(c->fd);
    close(epoll);
  }

  Client* Open(int port, const std::string& nick) {
    auto client = std::make_unique<Client>();
    client->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    if (client->fd < 0) return nullptr;
    const int one = 1;
    setsockopt(client->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(client->fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) {
      close(client->fd);
      return nullptr;
    }
    client->nick = nick;
    client->index = static_cast<int>(all.size());
    epoll_event event{};
    // Writable is asked for only while output waits (and until the connect
    // completes), so that idle sockets do not wake the loop.
    event.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP;
    event.data.u32 = static_cast<std::uint32_t>(all.size());
    epoll_ctl(epoll, EPOLL_CTL_ADD, client->fd, &event);
    client->watchingOut = true;
    all.push_back(std::move(client));
    return all.back().get();
  }

  void Send(Client& client, const std::string& line) {
    client.out += line;
    client.out += "\r\n";
    Flush(client);
  }

  // Runs the loop until done() holds or the deadline passes; false then.
  bool Run(const LineHandler& onLine, const std::function<bool()>& done, int timeoutSeconds) {
    const auto deadline = SteadyClock::now() + std::chrono::seconds(timeoutSeconds);
    std::vector<epoll_event> events(512);
    char buffer[65536];
    while (!done()) {
      if (SteadyClock::now() > deadline) return false;
      const int ready = epoll_wait(epoll, events.data(), static_cast<int>(events.size()), 100);
      for (int i = 0; i < ready; ++i) {
        Client& client = *all[events[i].data.u32];
        if (client.closed) continue;
        if (events[i].events & EPOLLOUT) Flush(client);
        if (events[i].events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
          for (;;) {
            const long got = recv(client.fd, buffer, sizeof buffer, 0);
            if (got > 0) {
              client.in.append(buffer, static_cast<std::size_t>(got));
              continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) MarkClosed(client);
            break;
          }
          std::size_t start = 0;
          for (std::size_t end; (end = client.in.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string line = client.in.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("PING ", 0) == 0) {
              Send(client, "PONG " + line.substr(5));
              continue;
            }
            onLine(client, line);
          }
          client.in.erase(0, start);
        }
      }
    }
    return true;
  }

  void CloseAll() {
    for (auto& c : all) {
      if (c->fd >= 0) close(c->fd);
      c->fd = -1;
      c->closed = true;
    }
  }

  int closedCount = 0;
  std::vector<std::unique_ptr<Client>> all;

 private:
  void Flush(Client& client) {
    while (!client.out.empty() && !client.closed) {
      const long sent = send(client.fd, client.out.data(), client.out.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        client.out.erase(0, static_cast<std::size_t>(sent));
        continue;
      }
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN) MarkClosed(client);
      break;
    }
    const bool wantOut = !client.out.empty();
    if (!client.closed && wantOut != client.watchingOut) {
      epoll_event event{};
      event.events = EPOLLIN | EPOLLRDHUP | (wantOut ? EPOLLOUT : 0u);
      event.data.u32 = static_cast<std::uint32_t>(client.index);
      epoll_ctl(epoll, EPOLL_CTL_MOD, client.fd, &event);
      client.watchingOut = wantOut;
    }
  }
  void MarkClosed(Client& client) {
    if (client.closed) return;
    client.closed = true;
    ++closedCount;
    epoll_ctl(epoll, EPOLL_CTL_DEL, client.fd, nullptr);
  }

  int epoll;
};

bool IsNumeric(const std::string& line, const char* numeric) {
  const std::size_t blank = line.find(' ');
  return blank != std::string::npos && line.compare(blank + 1, 3, numeric) == 0 &&
         (line.size() == blank + 4 || line[blank + 4] == ' ');
}

// Connects count clients at once (nick prefix + number) and waits until each
// has its 001, or closed. The seconds it took, or -1 when time ran out.
double RegisterAll(Clients& clients, int port, const std::string& prefix, int count, int timeoutSeconds,
                   int* registered) {
  const std::size_t first = clients.all.size();
  const int closedBefore = clients.closedCount;
  const auto start = SteadyClock::now();
  for (int i = 0; i < count; ++i) {
    Client* client = clients.Open(port, prefix + std::to_string(i));
    if (client == nullptr) continue;
    clients.Send(*client, "NICK " + client->nick);
    clients.Send(*client, "USER u" + std::to_string(i) + " x y :load bench");
  }
  const int opened = static_cast<int>(clients.all.size() - first);
  int done = 0;
  const bool finished = clients.Run(
      [&](Client& client, const std::string& line) {
        if (!client.registered && IsNumeric(line, "001")) {
          client.registered = true;
          ++done;
        }
      },
      [&] { return done + (clients.closedCount - closedBefore) >= opened; }, timeoutSeconds);
  *registered = done;
  const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
  return finished ? seconds : -1;
}

// Every client joins room and waits for its end of NAMES (366).
bool JoinAll(Clients& clients, const std::vector<Client*>& members, const std::string& room, int timeoutSeconds) {
  int joined = 0;
  for (Client* member : members) clients.Send(*member, "JOIN " + room);
  return clients.Run(
      [&](Client& client, const std::string& line) {
        if (!client.joined && IsNumeric(line, "366")) {
          client.joined = true;
          ++joined;
        }
      },
      [&] { return joined >= static_cast<int>(members.size()); }, timeoutSeconds);
}

struct Delivery {
  std::int64_t expected = 0;
  std::int64_t received = 0;
  std::vector<std::int64_t> latencies;
  double seconds = 0;
};

void PrintDelivery(const char* what, const Delivery& d) {
  std::vector<std::int64_t> sorted = d.latencies;
  std::sort(sorted.begin(), sorted.end());
  auto at = [&](double q) {
    return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, std::size_t(q * sorted.size()))] / 1e6;
  };
  std::printf("%s: %lld of %lld lines delivered in %.2f s = %.0f deliveries/s; latency p50 %.2f ms, p99 %.2f ms; "
              "lost %lld\n",
              what, static_cast<long long>(d.received), static_cast<long long>(d.expected), d.seconds,
              d.seconds > 0 ? d.received / d.seconds : 0.0, at(0.50), at(0.99),
              static_cast<long long>(d.expected - d.received));
}

// Reads "<tag> <sender> <sequence> <stamp>" texts of PRIVMSG lines.
bool ParseStamp(const std::string& line, const std::string& tag, std::int64_t* stamp) {
  const std::size_t at = line.find(" :" + tag + " ");
  if (at == std::string::npos) return false;
  std::istringstream fields(line.substr(at + 3 + tag.size()));
  long long sender = 0, sequence = 0, value = 0;
  if (!(fields >> sender >> sequence >> value)) return false;
  *stamp = value;
  return true;
}

// Writes rounds of lines (round i by sendRound(i)), all at once or at
// `rate` rounds per second, while reading what arrives, until done or the
// time-out.
void Pump(Clients& clients, const Options& options, const std::function<void(int)>& sendRound,
          const Clients::LineHandler& onLine, const std::function<bool()>& done) {
  if (options.rate <= 0) {
    for (int round = 0; round < options.lines; ++round) sendRound(round);
    clients.Run(onLine, done, options.timeoutSeconds);
    return;
  }
  const std::int64_t start = NowNs();
  const std::int64_t deadline = start + std::int64_t(options.timeoutSeconds) * 1000000000;
  int sent = 0;
  while (!done() && NowNs() < deadline) {
    const double elapsed = (NowNs() - start) / 1e9;
    const int due = std::min(options.lines, static_cast<int>(elapsed * options.rate) + 1);
    for (; sent < due; ++sent) sendRound(sent);
    // Read for a moment; the next round is due after 1/rate seconds.
    const std::int64_t sliceEnd = NowNs() + std::min<std::int64_t>(1000000000 / options.rate, 50000000);
    clients.Run(onLine, [&] { return done() || (sent < options.lines && NowNs() >= sliceEnd); },
                options.timeoutSeconds);
  }
}

void Fanout(Clients& clients, int port, const Options& options) {
  int registered = 0;
  const std::size_t first = clients.all.size();
  if (RegisterAll(clients, port, "m", options.members, options.timeoutSeconds, &registered) < 0 ||
      registered < options.members) {
    std::printf("fan-out: only %d of %d members registered\n", registered, options.members);
    return;
  }
  std::vector<Client*> members;
  for (std::size_t i = first; i < clients.all.size(); ++i) members.push_back(clients.all[i].get());
  if (!JoinAll(clients, members, "#bench", options.timeoutSeconds)) {
    std::printf("fan-out: not every member saw the end of NAMES after JOIN (is JOIN built?)\n");
    return;
  }
  const int senders = std::min(options.senders, options.members);
  Delivery room;
  room.expected = static_cast<std::int64_t>(senders) * options.lines * (options.members - 1);
  const std::int64_t start = NowNs();
  // Senders write their lines in rounds, so that all of them are busy at
  // once; each line is stamped with the time it was written.
  Pump(
      clients, options,
      [&](int line) {
        for (int s = 0; s < senders; ++s)
          clients.Send(*members[s], "PRIVMSG #bench :fan " + std::to_string(s) + " " + std::to_string(line) + " " +
                                        std::to_string(NowNs()));
      },
      [&](Client&, const std::string& line) {
        std::int64_t stamp = 0;
        if (!ParseStamp(line, "fan", &stamp)) return;
        ++room.received;
        room.latencies.push_back(NowNs() - stamp);
      },
      [&] { return room.received >= room.expected; });
  room.seconds = (NowNs() - start) / 1e9;
  std::printf("room of %d members, %d senders x %d lines (%d client connections closed by the server):\n",
              options.members, senders, options.lines, clients.closedCount);
  PrintDelivery("  room messages", room);

  // Private messages: pair i is members 2i and 2i+1 of a fresh set.
  const std::size_t pairFirst = clients.all.size();
  if (RegisterAll(clients, port, "p", options.pairs * 2, options.timeoutSeconds, &registered) < 0 ||
      registered < options.pairs * 2) {
    std::printf("private messages: only %d of %d clients registered\n", registered, options.pairs * 2);
    return;
  }
  Delivery pairs;
  pairs.expected = static_cast<std::int64_t>(options.pairs) * 2 * options.lines;
  const std::int64_t pairStart = NowNs();
  Pump(
      clients, options,
      [&](int line) {
        for (int p = 0; p < options.pairs; ++p) {
          Client& a = *clients.all[pairFirst + 2 * p];
          Client& b = *clients.all[pairFirst + 2 * p + 1];
          clients.Send(a, "PRIVMSG " + b.nick + " :pm " + std::to_string(p) + " " + std::to_string(line) + " " +
                              std::to_string(NowNs()));
          clients.Send(b, "PRIVMSG " + a.nick + " :pm " + std::to_string(p) + " " + std::to_string(line) + " " +
                              std::to_string(NowNs()));
        }
      },
      [&](Client&, const std::string& line) {
        std::int64_t stamp = 0;
        if (!ParseStamp(line, "pm", &stamp)) return;
        ++pairs.received;
        pairs.latencies.push_back(NowNs() - stamp);
      },
      [&] { return pairs.received >= pairs.expected; });
  pairs.seconds = (NowNs() - pairStart) / 1e9;
  std::printf("private messages, %d pairs x %d lines each way:\n", options.pairs, options.lines);
  PrintDelivery("  private messages", pairs);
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
    } else if (arg == "--register") {
      number(&options.registerClients);
    } else if (arg == "--idle") {
      number(&options.idleClients);
    } else if (arg == "--members") {
      number(&options.members);
    } else if (arg == "--senders") {
      number(&options.senders);
    } else if (arg == "--lines") {
      number(&options.lines);
    } else if (arg == "--pairs") {
      number(&options.pairs);
    } else if (arg == "--timeout") {
      number(&options.timeoutSeconds);
    } else if (arg == "--rate") {
      number(&options.rate);
    } else if (arg == "--no-fanout") {
      options.fanout = false;
    } else {
      std::fprintf(stderr, "unknown option %s (see --help)\n", arg.c_str());
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  setrlimit(RLIMIT_NOFILE, &files);
  const int largest = std::max({options.registerClients, options.idleClients,
                                options.fanout ? options.members + 2 * options.pairs : 0});
  if (files.rlim_cur < static_cast<rlim_t>(largest + 200)) {
    std::fprintf(stderr, "the open-file limit %llu is too low for %d clients\n",
                 static_cast<unsigned long long>(files.rlim_cur), largest);
    return 1;
  }

  {
    Server server;
    if (!server.Start(largest)) {
      std::fprintf(stderr, "the server did not start\n");
      return 1;
    }
    Clients clients;
    int registered = 0;
    const double seconds =
        RegisterAll(clients, server.port, "r", options.registerClients, options.timeoutSeconds, &registered);
    std::printf("registration: %d of %d clients connecting at once registered in %.2f s = %.0f registrations/s\n",
                registered, options.registerClients, seconds < 0 ? options.timeoutSeconds : seconds,
                seconds > 0 ? registered / seconds : 0.0);
    clients.CloseAll();
  }
  {
    Server server;
    if (!server.Start(largest)) {
      std::fprintf(stderr, "the server did not start\n");
      return 1;
    }
    const long before = server.ResidentKb();
    Clients clients;
    int registered = 0;
    RegisterAll(clients, server.port, "i", options.idleClients, options.timeoutSeconds, &registered);
    // Let the server settle (its send queues drain) before reading.
    clients.Run([](Client&, const std::string&) {}, [] { return false; }, 2);
    const long after = server.ResidentKb();
    std::printf("memory: server VmRSS %ld kB before, %ld kB with %d registered idle clients = %.1f kB per client\n",
                before, after, registered, registered > 0 ? double(after - before) / registered : 0.0);
    clients.CloseAll();
  }
  if (options.fanout) {
    Server server;
    if (!server.Start(largest)) {
      std::fprintf(stderr, "the server did not start\n");
      return 1;
    }
    Clients clients;
    Fanout(clients, server.port, options);
    clients.CloseAll();
  }
  return 0;
}
