// Figures for the server frame: lines per second through one echo server
// with 1, 100 and 1000 concurrent clients, beside a minimal single-threaded
// epoll echo loop as the ceiling, and resident memory per idle connection.
//
//   frame_bench [seconds per run] [idle connections]
//
// Everything runs on 127.0.0.1 in this process, with a throw-away registry.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "runtime/connection.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"
#include "runtime/server_thread.h"
#include "runtime/thread.h"
#include "tests/support/loopback_connect.h"

namespace {

using Steady = std::chrono::steady_clock;

// Answers a received line with the same text and lets other events pass without output.
// MeasureLines counts one newline for each line it sent, so exactly one reply per line keeps its
// in-flight figures right.
class EchoConnection : public Connection {
 public:
  bool OnOpen(int) override { return true; }
  bool OnLine(int event, const char* text) override {
    if (event == kLineReceived) SendLine(text);
    return true;
  }
};

// The name "Bench" is also the configuration key under which main stores the port. ready turns
// true once ReadConfig has run, and main opens no connection before that.
class EchoServer : public ServerThread {
 public:
  EchoServer() : ServerThread("Bench") {}
  Connection* CreateConnection(int) override { return new EchoConnection(); }
  std::uint16_t GetDefaultPort() override { return 1; }
  void ReadConfig() override { ready.store(true); }
  std::atomic<bool> ready{false};
};

// Returns a listening socket that the caller must close, or -1 with *port untouched. The socket is
// non-blocking because CeilingEcho accepts in a loop until accept4 has nothing left.
int ListenOnFreePort(int* port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 1024) != 0) {
    close(fd);
    return -1;
  }
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  *port = ntohs(address.sin_port);
  return fd;
}

// The probing socket is closed before the return, so that the server can bind the port itself. 0
// means that no port was found.
int FreePort() {
  int port = 0;
  int fd = ListenOnFreePort(&port);
  if (fd >= 0) close(fd);
  return port;
}

int Connect(int port) {
  const int fd = ConnectLoopbackOnce(port);
  if (fd < 0) return -1;
  int on = 1;
  // Without TCP_NODELAY a short line could wait for the acknowledgement of the one before it, and
  // the figures would show that delay.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // MeasureLines serves all its clients from one thread, so neither a read nor a write may block
  // on one of them.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return fd;
}

// The ceiling: one thread, one epoll set, bytes written back as they come.
class CeilingEcho {
 public:
  // listenFd and port are set before the thread starts, so Run and the caller both see them. Call
  // Stop only after Start returned true, since it joins the thread.
  bool Start() {
    listenFd = ListenOnFreePort(&port);
    if (listenFd < 0) return false;
    worker = std::thread([this] { Run(); });
    return true;
  }
  void Stop() {
    // Run looks at the flag after each wait of at most 50 ms. The listening socket is closed only
    // after the join, so the loop never polls a closed descriptor.
    stop.store(true);
    worker.join();
    close(listenFd);
  }
  int port = 0;

 private:
  void Run() {
    int ep = epoll_create1(0);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listenFd;
    epoll_ctl(ep, EPOLL_CTL_ADD, listenFd, &ev);
    // Owns every accepted socket until the loop ends; a client that leaves is only taken out of
    // the epoll set.
    std::vector<int> fds;
    epoll_event events[256];
    char buffer[65536];
    while (!stop.load()) {
      int n = epoll_wait(ep, events, 256, 50);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listenFd) {
          for (int c; (c = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0;) {
            int on = 1;
            setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            epoll_event cev{};
            cev.events = EPOLLIN;
            cev.data.fd = c;
            epoll_ctl(ep, EPOLL_CTL_ADD, c, &cev);
            fds.push_back(c);
          }
          continue;
        }
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        // A closed peer stays readable under level-triggered epoll, so without the removal each
        // wait would return at once for it.
        if (got <= 0) {
          epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
          continue;
        }
        for (ssize_t off = 0; off < got;) {
          // MSG_NOSIGNAL turns a write to a departed client into an error return; otherwise
          // SIGPIPE would end the whole benchmark.
          ssize_t put = send(fd, buffer + off, static_cast<std::size_t>(got - off), MSG_NOSIGNAL);
          if (put <= 0) break;
          off += put;
        }
      }
    }
    for (int fd : fds) close(fd);
    close(ep);
  }

  int listenFd = -1;
  std::atomic<bool> stop{false};
  std::thread worker;
};

// Drives `clients` connections, each keeping `window` lines in flight, and
// returns the echoed lines per second over `seconds`.
double MeasureLines(int port, int clients, int window, double seconds) {
  // 61 bytes with its line end, so even a window of 16 keeps only 976 bytes per client on the way.
  static const std::string line = "PRIVMSG #bench :the quick brown fox jumps over the lazy dog\r\n";
  struct Client {
    int fd;
    int inFlight = 0;
  };
  std::vector<Client> all;
  int ep = epoll_create1(0);
  for (int i = 0; i < clients; ++i) {
    int fd = Connect(port);
    // A failed connect ends the opening, and the run goes on with the clients it has.
    if (fd < 0) break;
    all.push_back({fd});
  }
  for (std::size_t i = 0; i < all.size(); ++i) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    // Events carry the index into all, which stays valid because the vector no longer changes
    // after this loop.
    ev.data.u64 = i;
    epoll_ctl(ep, EPOLL_CTL_ADD, all[i].fd, &ev);
  }
  // A new line goes out only when an echo has made room for it, so the server's own pace sets the
  // load and no backlog builds up beyond window.
  auto refill = [&](Client& c) {
    while (c.inFlight < window) {
      if (send(c.fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) return;
      ++c.inFlight;
    }
  };
  for (Client& c : all) refill(c);
  long long lines = 0;
  char buffer[65536];
  epoll_event events[512];
  auto start = Steady::now();
  auto end = start + std::chrono::duration_cast<Steady::duration>(std::chrono::duration<double>(seconds));
  while (Steady::now() < end) {
    int n = epoll_wait(ep, events, 512, 100);
    for (int i = 0; i < n; ++i) {
      Client& c = all[events[i].data.u64];
      ssize_t got = recv(c.fd, buffer, sizeof buffer, 0);
      if (got <= 0) continue;
      int done = 0;
      // Counting newlines needs no line buffer: a line split over two reads is counted once, in
      // the read that brings its end.
      for (ssize_t k = 0; k < got; ++k) done += buffer[k] == '\n';
      lines += done;
      c.inFlight -= done;
      refill(c);
    }
  }
  // The last wait can run up to 100 ms past the end, so the rate is divided by the time really
  // spent.
  double elapsed = std::chrono::duration<double>(Steady::now() - start).count();
  for (Client& c : all) close(c.fd);
  close(ep);
  return static_cast<double>(lines) / elapsed;
}

long ResidentKiB() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr) return 0;
  long pages = 0;
  long resident = 0;
  if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  std::fclose(f);
  // statm counts in pages: with 4096-byte pages, 1000 resident pages are 4000 KiB.
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// How many descriptors this process may open, raised as far as allowed.
long RaiseFileLimit(long wanted) {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  if (static_cast<long>(limit.rlim_cur) < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = static_cast<rlim_t>(wanted);
    // The soft limit may not exceed the hard one, so both are raised together. Without the
    // privilege for that the call fails, and the soft limit settles at the old hard limit.
    if (raised.rlim_max < raised.rlim_cur) raised.rlim_max = raised.rlim_cur;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
      raised.rlim_cur = limit.rlim_max;
      raised.rlim_max = limit.rlim_max;
      setrlimit(RLIMIT_NOFILE, &raised);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
  }
  return static_cast<long>(limit.rlim_cur);
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  int idleWanted = argc > 2 ? std::atoi(argv[2]) : 5000;
  // atof gives 0 for text that is no number, so such an argument also falls back to two seconds.
  if (seconds <= 0) seconds = 2.0;

  char folder[] = "/tmp/frame_bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  std::string store = std::string(folder) + "/registry.db";
  // Must come before the first OpenConfigKey, so that the keys below go to the temporary store.
  setenv("LOQUORIUM_REGISTRY", store.c_str(), 1);
  SetLogFd(-1);

  // Both ends of a connection live in this process, so each takes two descriptors, with 200 to
  // spare for the rest: 5000 connections ask for 10200.
  long limit = RaiseFileLimit(2L * idleWanted + 200);
  int idle = idleWanted;
  if (2L * idle + 200 > limit) {
    // The same sum backwards: a limit of 4096 leaves room for (4096 - 200) / 2 = 1948 connections.
    idle = static_cast<int>((limit - 200) / 2);
    std::printf("file limit %ld: measuring %d idle connections instead of %d\n", limit, idle, idleWanted);
  }

  int port = FreePort();
  {
    RegKey* root = OpenConfigKey();
    root->Create(false);
    root->SetDword("DNS", 0);
    delete root;
    RegKey* key = OpenConfigKey("Bench");
    key->Create(false);
    // Written before the server thread starts, which reads its configuration on the way up.
    key->SetString("Ports", std::to_string(port));
    delete key;
  }

  ThreadManager manager;
  auto* server = new EchoServer();
  manager.StartThread(server, true);
  while (!server->ready.load()) std::this_thread::sleep_for(std::chrono::milliseconds(10));

  // Idle connections first, in a fresh process: the frame's cost of each
  // one (its object, buffer and queues) once every connection is open.
  long before = ResidentKiB();
  std::vector<int> fds;
  fds.reserve(static_cast<std::size_t>(idle));
  for (int i = 0; i < idle; ++i) {
    int fd = Connect(port);
    if (fd < 0) break;
    fds.push_back(fd);
  }
  // A connect can complete in the kernel before the server has accepted it, so memory is read only
  // once the server counts every connection itself.
  while (server->GetCurrentConnections() < static_cast<int>(fds.size()))
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Kernel socket buffers are not part of resident memory, so the client ends in this process
  // hardly add to the difference.
  long after = ResidentKiB();
  ServerStats stats;
  server->GetStats(&stats);
  std::printf("idle connections %zu: resident %+ld KiB, %.1f KiB per connection (peak workers %d)\n", fds.size(),
              after - before, fds.empty() ? 0.0 : static_cast<double>(after - before) / fds.size(),
              stats.peakWorkers);
  for (int fd : fds) close(fd);
  while (server->GetConnectionCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));


  CeilingEcho ceiling;
  if (!ceiling.Start()) return 1;

  std::printf("%-8s %16s %16s %8s\n", "clients", "frame lines/s", "epoll lines/s", "ratio");
  for (int clients : {1, 100, 1000}) {
    // A round that does not fit the descriptor limit is left out rather than run with fewer
    // clients.
    if (2L * clients + 200 > limit) continue;
    // A lone client gets a deeper window so that the server is not idle for a round trip per line;
    // with 1000 clients, 4 each already make 4000 lines.
    int window = clients == 1 ? 16 : 4;
    double frame = MeasureLines(port, clients, window, seconds);
    // The same clients, window and duration as the frame's run, so that the ratio compares only
    // the two servers.
    double top = MeasureLines(ceiling.port, clients, window, seconds);
    std::printf("%-8d %16.0f %16.0f %8.2f\n", clients, frame, top, top > 0 ? frame / top : 0.0);
    std::fflush(stdout);
    // Let the closed connections go before the next round.
    while (server->GetConnectionCount() != 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ceiling.Stop();

  manager.QuitAll();
  manager.StopAll(-1);
  unlink(store.c_str());
  // rmdir removes only an empty folder, so the database's side files must go first. Unlinking one
  // that does not exist merely fails.
  std::string side = store + "-wal";
  unlink(side.c_str());
  side = store + "-shm";
  unlink(side.c_str());
  rmdir(folder);
  return 0;
}
