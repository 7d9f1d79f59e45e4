// End-to-end fixture: the real executable started on its own temporary
// registry, runtime folder, log folder and free loopback ports, watched
// through its log file and its instance socket, and stopped by its id.
//
//   LoquoriumInstance server;                 // seeds the registry
//   server.registry.SetDword(TempRegistry::ConfigPath("IRC"), "Limit", 5);
//   ASSERT_TRUE(server.Start());              // -dup -hide
//   ASSERT_TRUE(server.WaitForPort(server.ircPort));
//   LineClient client(server.ircPort);
//   ...
//   EXPECT_EQ(server.Stop(), 0);
//
// Every wait is bounded and polls for its condition; nothing here measures
// how fast the server is.
#pragma once

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/command_line.h"
#include "platform/format.h"
#include "platform/instance_socket.h"
#include "support/ports.h"
#include "support/process.h"
#include "support/registry_fixture.h"
#include "support/temp_dir.h"

#ifndef LOQUORIUM_EXE
#error "LOQUORIUM_EXE must name the built executable"
#endif

class LoquoriumInstance {
 public:
  struct Seed {
    bool ports = true;        // IRC\Ports and HTTP\Port on free loopback ports
    bool configured = true;   // ChatConfigTime stamped, so no first-run editor
    bool loopbackOnly = true;  // root Hostname 127.0.0.1 and DNS 0
  };

  // The default instance's root values: "Path" = logFolder(), the free ports,
  // "Hostname" 127.0.0.1, "DNS" 0 and ChatConfigTime.
  LoquoriumInstance() : LoquoriumInstance(Seed{}) {}
  explicit LoquoriumInstance(const Seed& seed) {
    EXPECT_EQ(mkdir(logFolder().c_str(), 0700), 0);
    EXPECT_EQ(mkdir(runtimeDir().c_str(), 0700), 0);
    const std::string root = TempRegistry::ConfigPath();
    EXPECT_TRUE(registry.SetString(root, "Path", logFolder()));
    if (seed.configured) {
      EXPECT_TRUE(registry.SetDword(root, "ChatConfigTime", DWORD(std::time(nullptr))));
    }
    if (seed.loopbackOnly) {
      EXPECT_TRUE(registry.SetString(root, "Hostname", "127.0.0.1"));
      EXPECT_TRUE(registry.SetDword(root, "DNS", 0));
    }
    if (seed.ports) {
      ircPort = FreePort();
      do httpPort = FreePort();
      while (httpPort == ircPort);
      EXPECT_TRUE(registry.SetString(TempRegistry::ConfigPath("IRC"), "Ports", Format("%d", ircPort)));
      EXPECT_TRUE(registry.SetDword(TempRegistry::ConfigPath("HTTP"), "Port", DWORD(httpPort)));
    }
    env["LOQUORIUM_REGISTRY"] = registry.path();
    env["XDG_RUNTIME_DIR"] = runtimeDir();
    env["LOQUORIUM_TIME_SCALE"] = "20";
    // Never a desktop, never the service manager's child.
    env["DISPLAY"] = "";
    env["WAYLAND_DISPLAY"] = "";
    env["NOTIFY_SOCKET"] = "";
  }
  ~LoquoriumInstance() {
    if (process.pid() > 0 && process.Running()) process.Stop(20000);
  }
  LoquoriumInstance(const LoquoriumInstance&) = delete;
  LoquoriumInstance& operator=(const LoquoriumInstance&) = delete;

  TempRegistry registry;
  TempDir dir;
  ChildProcess process;
  int ircPort = 0;
  int httpPort = 0;
  // Environment of the child (an empty value removes a variable); edit
  // before Start.
  std::map<std::string, std::string> env;

  std::string logFolder() const { return dir.path() + "/log"; }
  std::string runtimeDir() const { return dir.path() + "/run"; }
  std::string outputDir() const { return dir.path(); }
  std::string LogPath(const std::string& instance = "Loquorium") const {
    return logFolder() + "/" + instance + ".log";
  }

  // Starts the executable with "-dup -hide" followed by extraArgs.
  bool Start(const std::vector<std::string>& extraArgs = {}) {
    std::vector<std::string> args = {"-dup", "-hide"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    return StartWithArgs(args);
  }
  // Starts it with exactly these arguments.
  bool StartWithArgs(const std::vector<std::string>& args) {
    return process.Start(LOQUORIUM_EXE, args, env, outputDir());
  }
  // Runs it to its end (bounded) with exactly these arguments, in a process
  // of its own (its output goes to subFolder below dir); the exit code, or
  // -1000 on time-out.
  int RunToExit(const std::vector<std::string>& args, const std::string& subFolder = "run-to-exit",
                int timeoutMs = 60000) {
    const std::string out = dir.path() + "/" + subFolder;
    mkdir(out.c_str(), 0700);
    return RunToEnd(LOQUORIUM_EXE, args, env, out, timeoutMs);
  }

  // The instance's log file as it is now ("" while missing).
  std::string Log(const std::string& instance = "Loquorium") const {
    return FileExists(LogPath(instance)) ? ReadFile(LogPath(instance)) : std::string();
  }
  // Waits until the log holds needle (count times); false at the deadline
  // or when the process ended without writing it.
  bool WaitForLog(const std::string& needle, int timeoutMs = 30000, const std::string& instance = "Loquorium",
                  int count = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (Count(Log(instance), needle) >= count) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      if (process.pid() > 0 && !process.Running()) return Count(Log(instance), needle) >= count;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  static int Count(const std::string& text, const std::string& needle) {
    int found = 0;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
      ++found;
    return found;
  }

  // The instance socket of an instance of this environment.
  std::string SocketPath(const std::string& instance = "Loquorium") const {
    return InstanceSocket::PathInFolder(runtimeDir() + "/loquorium", WindowTitle("Loquorium", instance));
  }
  // Sends a main-window command ("show", "32771", "1096" = Start/Stop,
  // "status") and returns the answer line; "" when nobody answers.
  std::string Command(const std::string& command, const std::string& instance = "Loquorium") const {
    std::string answer;
    return SendInstanceCommandTo(SocketPath(instance), command, &answer, 20000) ? answer : std::string();
  }
  // Waits until the instance socket answers (the main loop runs).
  bool WaitForSocket(const std::string& instance = "Loquorium", int timeoutMs = 30000) {
    return WaitUntil([&] { return !Command("status", instance).empty(); }, timeoutMs);
  }
  // Waits until "status" answers with an answer that starts with prefix
  // ("running" once all four servers exist, "stopped" once none is left).
  bool WaitForStatus(const std::string& prefix, const std::string& instance = "Loquorium",
                     int timeoutMs = 30000) {
    return WaitUntil([&] { return Command("status", instance).rfind(prefix, 0) == 0; }, timeoutMs);
  }

  // Waits until a socket listens on the TCP port, or until none does. It
  // reads the kernel's socket table rather than connecting, so that the
  // wait itself never becomes a connection of the server.
  bool WaitForPort(int port, int timeoutMs = 30000) {
    return WaitUntil([&] { return IsListening(port); }, timeoutMs);
  }
  bool WaitForPortFree(int port, int timeoutMs = 30000) {
    return WaitUntil([&] { return !IsListening(port); }, timeoutMs);
  }
  static bool IsListening(int port) {
    const std::string wanted = Format(":%04X ", port);
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      if (!FileExists(table)) continue;
      std::istringstream lines(ReadFile(table));
      std::string line;
      while (std::getline(lines, line)) {
        // "sl local_address rem_address st ...": st 0A is LISTEN.
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && (local + " ").find(wanted) != std::string::npos) return true;
      }
    }
    return false;
  }
  // Waits until the server has logged count accepted connections on port
  // (a DEBUG line: the process must run with "-debug").
  bool WaitForAccepted(int port, int count = 1, int timeoutMs = 30000) {
    return WaitForLog(Format("Accepted connection on 127.0.0.1:%d", port), timeoutMs, "Loquorium", count);
  }

  // SIGTERM, then waits for the exit (SIGKILL after graceMs); the exit code.
  int Stop(int graceMs = 30000) { return process.Stop(graceMs); }

  template <typename Condition>
  static bool WaitUntil(Condition condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      if (condition()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// A test with one prepared (not yet started) instance.
class E2eTest : public ::testing::Test {
 protected:
  LoquoriumInstance server;
};
