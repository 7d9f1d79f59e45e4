// Requests per second of the web server beside Debian's nginx serving the
// same static file in the same run, on loopback: a static file and a page
// template with 100 and 1,000 concurrent clients, and a page whose room list
// shows 1,000 rooms (IRC clients of the bench keep the rooms alive). The load
// comes from apache2-utils' ab (HTTP/1.0, one request per connection, as the
// web server speaks it). It prints figures; it asserts nothing and is run by
// no test.
//
//   web_bench [--requests N] [--rooms N] [--no-nginx]
//
// Everything it starts (the server, nginx, ab) is stopped by its process id,
// and its temporary folder is removed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "tests/support/loopback_connect.h"

// Builds a temporary site with its own registry store, starts the servers on free ports, drives ab
// at them and prints the rates. Order matters in main: settings are written and the store is
// closed before the server is spawned, the ports are polled before any load is sent, and the
// processes are stopped before their folder is deleted. RunAb turns one ab report into numbers,
// while RoomKeepers holds IRC connections open so that the room list has rows to show while it is
// fetched.
extern char** environ;

namespace {

struct Options {
  int requests = 20000;
  int rooms = 1000;
  bool nginx = true;
};

// Starts a program looked up through PATH, with its output and errors sent to one file, and
// returns its process id, or -1 if it could not be started. The caller has to reap the process, as
// RunAb and StopProcess do.
pid_t Spawn(const std::vector<std::string>& args, const std::string& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // File actions run in the order they were added, so descriptor 2 becomes a copy of the already
  // redirected descriptor 1.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the call, and the null pointer added
  // afterwards ends the list.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Asks politely first, then polls 100 times at 100 ms, so a process has about 10 seconds to finish
// before it is killed. Ids of 0 and below are skipped because kill would take them as process
// groups; -1 is what a failed Spawn gives and what nginx keeps when it is left out.
void StopProcess(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// Tries 300 times at 50 ms, so it gives up after roughly 15 seconds.
bool WaitListening(int port) {
  for (int i = 0; i < 300; ++i) {
    if (bench::IsListening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct AbResult {
  double rps = 0;
  // Stays -1 when no report could be read, which keeps that apart from a run with 0 failures.
  long failed = -1;
  long non2xx = 0;
};

// One ab run: requests with concurrency clients against url.
AbResult RunAb(const std::string& url, int requests, int concurrency, const std::string& folder) {
  // Each run truncates and reuses this file, so two runs must not overlap.
  const std::string out = folder + "/ab.out";
  const pid_t pid = Spawn({"ab", "-q", "-r", "-s", "60", "-n", std::to_string(requests), "-c",
                           std::to_string(concurrency), url},
                          out);
  AbResult result;
  if (pid <= 0) return result;
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string text = ReadAll(out);
  std::smatch m;
  if (std::regex_search(text, m, std::regex("Requests per second:\\s+([0-9.]+)"))) result.rps = std::atof(m[1].str().c_str());
  if (std::regex_search(text, m, std::regex("Failed requests:\\s+([0-9]+)"))) result.failed = std::atol(m[1].str().c_str());
  // ab prints this line only when there were such responses, so the default of 0 stands otherwise.
  if (std::regex_search(text, m, std::regex("Non-2xx responses:\\s+([0-9]+)"))) result.non2xx = std::atol(m[1].str().c_str());
  if (result.rps == 0) std::fprintf(stderr, "ab gave no figure for %s:\n%s\n", url.c_str(), text.c_str());
  return result;
}

// IRC clients that keep rooms alive: each joins its share of the rooms.
class RoomKeepers {
 public:
  // Works in two phases: first it connects the clients and sends their NICK and USER lines, then
  // it goes round the sockets and sends each client's JOIN once it is registered. It returns true
  // only if every client got that far within 60 seconds. When a connection fails it returns at
  // once, and the destructor closes the sockets opened so far.
  bool Open(int port, int rooms) {
    const int perClient = 10;
    // With 25 rooms, first takes the values 0, 10 and 20, giving three clients with 10, 10 and 5
    // rooms.
    for (int first = 0; first < rooms; first += perClient) {
      const int fd = ConnectLoopbackOnce(port);
      if (fd < 0) return false;
      fds.push_back(fd);
      const int n = static_cast<int>(fds.size());
      Send(fd, "NICK keeper" + std::to_string(n) + "\r\nUSER k 0 * :keeper\r\n");
      std::string joins;
      for (int r = first; r < first + perClient && r < rooms; ++r) joins += (joins.empty() ? "" : ",") + Room(r);
      // Pushed in step with fds, so the same index means the same client in both.
      pendingJoins.push_back(joins);
    }
    // Registration (answering any ping), then the joins.
    std::vector<bool> joined(fds.size(), false);
    std::vector<std::string> buffers(fds.size());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::size_t done = 0;
    while (done < fds.size() && std::chrono::steady_clock::now() < deadline) {
      for (std::size_t i = 0; i < fds.size(); ++i) {
        char buffer[4096];
        // Does not block, so one silent client cannot hold up the others.
        const ssize_t got = recv(fds[i], buffer, sizeof buffer, MSG_DONTWAIT);
        if (got <= 0) continue;
        // A read may end in the middle of a line, so bytes gather per client and only complete
        // lines are taken off.
        buffers[i].append(buffer, static_cast<std::size_t>(got));
        std::size_t end;
        while ((end = buffers[i].find('\n')) != std::string::npos) {
          std::string line = buffers[i].substr(0, end);
          buffers[i].erase(0, end + 1);
          // What follows the word is sent back, so PING :abc is answered with PONG :abc.
          if (line.rfind("PING", 0) == 0) Send(fds[i], "PONG" + line.substr(4) + "\r\n");
          // 001 is the welcome reply that ends registration; the flag keeps the JOIN from being
          // sent twice.
          if (!joined[i] && line.find(" 001 ") != std::string::npos) {
            Send(fds[i], "JOIN " + pendingJoins[i] + "\r\n");
            joined[i] = true;
            ++done;
          }
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The count covers JOIN lines sent, not answered, so the server gets a second to carry them
    // out.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return done == fds.size();
  }
  // Answers pings so that the clients stay (called between runs).
  void Serve() {
    for (int fd : fds) {
      char buffer[4096];
      const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
      if (got <= 0) continue;
      std::string text(buffer, static_cast<std::size_t>(got));
      for (std::size_t at = text.find("PING"); at != std::string::npos; at = text.find("PING", at + 4)) {
        const std::size_t end = text.find('\n', at);
        // Copies what lies between the word and the newline: for PING :x the newline is at 7, so 7
        // - 0 - 4 = 3 characters are taken. A carriage return is copied along with them, which is
        // why only the newline is added.
        Send(fd, "PONG" + text.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4) + "\n");
      }
    }
  }
  ~RoomKeepers() {
    for (int fd : fds) close(fd);
  }
  static std::string Room(int r) { return "#room" + std::to_string(r); }

 private:
  static void Send(int fd, const std::string& text) { send(fd, text.data(), text.size(), MSG_NOSIGNAL); }
  std::vector<int> fds;
  std::vector<std::string> pendingJoins;
};

// The room rows one fetch of path shows.
int CountRows(int port, const std::string& path) {
  const int fd = ConnectLoopbackOnce(port);
  if (fd < 0) return -1;
  const std::string request = "GET " + path + " HTTP/1.0\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string text;
  char buffer[65536];
  // Reads until the server closes the connection, which marks the end of an HTTP/1.0 reply.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  int rows = 0;
  for (std::size_t at = text.find("<tr>"); at != std::string::npos; at = text.find("<tr>", at + 4)) ++rows;
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that lacks its value fails this test and ends in the usage message.
    if (a == "--requests" && i + 1 < argc) options.requests = std::atoi(argv[++i]);
    else if (a == "--rooms" && i + 1 < argc) options.rooms = std::atoi(argv[++i]);
    else if (a == "--no-nginx") options.nginx = false;
    else {
      std::fprintf(stderr, "usage: web_bench [--requests N] [--rooms N] [--no-nginx]\n");
      return 2;
    }
  }
  // Done before anything is spawned, because child processes inherit resource limits.
  bench::RaiseFileLimit(20000);
  signal(SIGPIPE, SIG_IGN);

  char pattern[] = "/tmp/loq-web-bench-XXXXXX";
  const std::string folder = mkdtemp(pattern);
  // mkdtemp creates the folder for its owner alone; nginx workers may run as another user and must
  // be able to reach the data.
  chmod(folder.c_str(), 0755);
  const std::string data = folder + "/Data";
  mkdir(data.c_str(), 0755);
  {
    // 4095 characters and the newline make exactly 4096 bytes.
    std::ofstream(data + "/static.txt") << std::string(4095, 'x') << '\n';
    std::ofstream page(data + "/page.htm");
    page << "<html><head><title>%servername%</title></head><body>\n<h1>Welcome, %nick%</h1>\n"
         << "<p>%users% user%s% in %rooms% room%s%; this is %httpname%:%httpport%.</p>\n"
         << "%if%%isadmin%%then%<p>administrator</p>%end%\n<p>%date% %time%</p>\n</body></html>\n";
    std::ofstream rooms(data + "/rooms.htm");
    rooms << "<html><body><h1>Rooms</h1>\n<table>\n%channels%<tr><td>%channel%</td><td>%users%</td></tr>\n"
          << "</table></body></html>\n";
  }

  const int ircPort = bench::FreePort();
  int httpPort = bench::FreePort();
  while (httpPort == ircPort) httpPort = bench::FreePort();
  // Set before the first setting is written; the server started later inherits the same
  // environment and so the same path.
  setenv("LOQUORIUM_REGISTRY", (folder + "/registry.db").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
  setenv("DISPLAY", "", 1);
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("NOTIFY_SOCKET");
  bench::SetString(bench::ConfigPath(), "Path", folder);
  bench::SetString(bench::ConfigPath(), "Hostname", "127.0.0.1");
  bench::SetDword(bench::ConfigPath(), "DNS", 0);
  bench::SetDword(bench::ConfigPath(), "ChatConfigTime", static_cast<std::uint32_t>(std::time(nullptr)));
  bench::SetString(bench::ConfigPath("IRC"), "Ports", std::to_string(ircPort));
  bench::SetDword(bench::ConfigPath("HTTP"), "Port", static_cast<std::uint32_t>(httpPort));
  bench::SetDword(bench::ConfigPath("IRC"), "Limit", static_cast<std::uint32_t>(options.rooms + 100));
  bench::SetString(bench::ConfigPath("ChatServer"), "ChatServerName", "irc.bench");
  bench::SetDword(bench::ConfigPath("ChatSecurity"), "ChatNoSpoof", 0);
  bench::SetDword(bench::ConfigPath("ChatSecurity"), "ChatFloodControl", 0);
  const std::string everyone = bench::ConfigPath("ChatClient\\Everyone");
  bench::SetString(everyone, "ChatUid", "*");
  bench::SetString(everyone, "ChatPasswd", "*");
  bench::SetString(everyone, "ChatHostName", "*");
  bench::SetDword(everyone, "ChatMultipleClients", 1);
  bench::SetDword(everyone, "ChatPingFreq", 600);
  registry::CloseAll();

  const pid_t server = Spawn({LOQUORIUM_EXE, "-dup", "-hide", "-nolog"}, folder + "/server.out");
  pid_t nginx = -1;
  int nginxPort = 0;
  if (options.nginx) {
    nginxPort = bench::FreePort();
    const std::string prefix = folder + "/nginx";
    mkdir(prefix.c_str(), 0755);
    // With daemon off, nginx stays in the spawned process, so the id from Spawn is the one to
    // stop. Its temporary paths all lie under the prefix and disappear with the folder.
    std::ofstream(prefix + "/nginx.conf")
        << "daemon off;\nworker_processes auto;\npid " << prefix << "/nginx.pid;\nerror_log " << prefix
        << "/error.log;\nevents { worker_connections 4096; }\nhttp {\n  access_log off;\n  client_body_temp_path "
        << prefix << "/body;\n  proxy_temp_path " << prefix << "/proxy;\n  fastcgi_temp_path " << prefix
        << "/fastcgi;\n  uwsgi_temp_path " << prefix << "/uwsgi;\n  scgi_temp_path " << prefix
        << "/scgi;\n  server {\n    listen 127.0.0.1:" << nginxPort << " backlog=4096;\n    root " << data
        << ";\n  }\n}\n";
    nginx = Spawn({"nginx", "-p", prefix, "-c", prefix + "/nginx.conf"}, prefix + "/nginx.out");
  }
  int code = 0;
  if (!WaitListening(httpPort) || !WaitListening(ircPort)) {
    std::fprintf(stderr, "the server did not start; see %s/server.out\n", folder.c_str());
    // Only the code is set here, so control still reaches the stopping and the removal below.
    code = 1;
  } else if (options.nginx && !WaitListening(nginxPort)) {
    std::fprintf(stderr, "nginx did not start (run with --no-nginx to leave it out)\n");
    code = 1;
  } else {
    const std::string web = "http://127.0.0.1:" + std::to_string(httpPort);
    const std::string peer = "http://127.0.0.1:" + std::to_string(nginxPort);
    std::printf("%-38s %12s %12s\n", "requests per second (ab, HTTP/1.0)", "loquorium", "nginx");
    struct Row {
      const char* name;
      std::string path;
      int concurrency;
      bool peer;
    } rows[] = {
        {"static file, 4 KB, 100 clients", "/static.txt", 100, true},
        {"static file, 4 KB, 1000 clients", "/static.txt", 1000, true},
        {"template page, 100 clients", "/page.htm?nick=Guest", 100, false},
        {"template page, 1000 clients", "/page.htm?nick=Guest", 1000, false},
    };
    for (const Row& row : rows) {
      const AbResult ours = RunAb(web + row.path, options.requests, row.concurrency, folder);
      char theirs[32] = "-";
      // Only the static file rows have a counterpart in nginx; the others keep the dash.
      if (row.peer && options.nginx) std::snprintf(theirs, sizeof theirs, "%.0f", RunAb(peer + row.path, options.requests, row.concurrency, folder).rps);
      std::printf("%-38s %12.0f %12s%s\n", row.name, ours.rps, theirs,
                  ours.failed > 0 || ours.non2xx > 0 ? "  (failures!)" : "");
      std::fflush(stdout);
    }
    // Lives in this branch, so its connections are closed before the server is stopped.
    RoomKeepers keepers;
    if (!keepers.Open(ircPort, options.rooms)) {
      std::fprintf(stderr, "could not open %d rooms\n", options.rooms);
    } else {
      // Nobody answers pings while ab runs, so they are caught up on before and after the room
      // list run.
      keepers.Serve();
      std::printf("%-38s %12d %12s\n", "rows on the room list page", CountRows(httpPort, "/rooms.htm"), "-");
      // A twentieth of the requests but at least 200: 20000 gives 1000, while 3000 would give 150
      // and is raised to 200.
      const int listRequests = std::max(200, options.requests / 20);
      const AbResult rooms = RunAb(web + "/rooms.htm", listRequests, 100, folder);
      keepers.Serve();
      // Same request count and clients as the room list run, with the rooms still open, so the two
      // rates can be compared directly.
      const AbResult plain = RunAb(web + "/static.txt", listRequests, 100, folder);
      std::printf("%-38s %12.0f %12s\n", (std::to_string(options.rooms) + "-room list page, 100 clients").c_str(),
                  rooms.rps, "-");
      std::printf("%-38s %12.0f %12s\n", "static file at the same time", plain.rps, "-");
    }
  }
  StopProcess(nginx);
  StopProcess(server);
  std::filesystem::remove_all(folder);
  return code;
}
