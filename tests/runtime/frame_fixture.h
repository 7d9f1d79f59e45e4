// An echo protocol of the tests' own on top of the server frame, and a
// harness that runs it on free loopback ports with a temporary registry.
//
// The echo connection answers every line with the same line, and knows a
// few commands (QUIT, FLOOD, PAUSE, BLOCK, CHUNK, TWICE, ALL). Everything the protocol
// sees (opens, lines, closes with their reason) is reported to a recorder
// that the test waits on, so that tests synchronise on the events
// themselves and never on time.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/format.h"
#include "tests/support/loopback_connect.h"
#include "tests/support/ports.h"
#include "tests/support/registry_fixture.h"
#include "runtime/clock.h"
#include "runtime/connection.h"
#include "runtime/log.h"
#include "runtime/message.h"
#include "runtime/process_settings.h"
#include "runtime/server_thread.h"
#include "runtime/thread.h"

namespace frame_test {

// Real milliseconds a test waits for an event before it gives up. Generous:
// the suites run under sanitizers on a loaded machine.
inline constexpr int kWaitMs = 20000;

struct CloseEvent {
  int id = 0;
  int event = 0;
  int reason = 0;
  std::string remoteName;
  bool shutdown = false;     // OnShutdown ran first
  bool queueRefused = true;  // a SendLine from the close handler was refused
};

struct LineEvent {
  int id = 0;
  std::string text;
};

class Recorder {
 public:
  void Started() { Change([&] { started = true; }); }
  void Stopped() { Change([&] { stopped = true; }); }
  void Opened(int id) { Change([&] { opened.push_back(id); }); }
  void Line(int id, const std::string& text) { Change([&] { lines.push_back({id, text}); }); }
  void Closed(const CloseEvent& e) { Change([&] { closes.push_back(e); }); }
  void Reentered() { reentered.fetch_add(1); }

  // Waits until pred (called under the recorder's lock) holds.
  bool WaitUntil(const std::function<bool()>& pred, int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), pred);
  }
  bool WaitStarted() { return WaitUntil([&] { return started; }); }
  bool WaitStopped() { return WaitUntil([&] { return stopped; }); }
  // The close event of connection id (any connection when id is 0).
  bool WaitClosed(int id, CloseEvent* out = nullptr) {
    CloseEvent found;
    bool ok = WaitUntil([&] {
      for (const CloseEvent& e : closes)
        if (id == 0 || e.id == id) {
          found = e;
          return true;
        }
      return false;
    });
    if (ok && out != nullptr) *out = found;
    return ok;
  }
  bool WaitCloseCount(std::size_t count) {
    return WaitUntil([&] { return closes.size() >= count; });
  }
  bool WaitLine(int id, const std::string& text) {
    return WaitUntil([&] {
      for (const LineEvent& l : lines)
        if ((id == 0 || l.id == id) && l.text == text) return true;
      return false;
    });
  }
  std::vector<std::string> LinesOf(int id) {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    for (const LineEvent& l : lines)
      if (l.id == id) out.push_back(l.text);
    return out;
  }
  std::vector<CloseEvent> Closes() {
    std::lock_guard<std::mutex> guard(lock);
    return closes;
  }
  std::vector<int> Opens() {
    std::lock_guard<std::mutex> guard(lock);
    return opened;
  }

  // A gate that BLOCK waits for.
  void OpenGate() { Change([&] { gateOpen = true; }); }
  void WaitGate() { WaitUntil([&] { return gateOpen; }, 60000); }
  void EnteredBlock() { Change([&] { ++blocked; }); }
  bool WaitBlocked(int count) { return WaitUntil([&] { return blocked >= count; }); }

  std::atomic<int> reentered{0};

 private:
  template <typename F>
  void Change(F f) {
    {
      std::lock_guard<std::mutex> guard(lock);
      f();
    }
    changed.notify_all();
  }

  std::mutex lock;
  std::condition_variable changed;
  bool started = false;
  bool stopped = false;
  bool gateOpen = false;
  int blocked = 0;
  std::vector<int> opened;
  std::vector<LineEvent> lines;
  std::vector<CloseEvent> closes;
};

struct EchoOptions {
  // The server's default port: 0 = it does not listen; -1 = some free port
  // (used only when the registry names no port).
  int defaultPort = -1;
  bool refuseOpen = false;   // OnOpen returns false
  int idleSeconds = 0;       // idle time-out set at open
  bool keepIdle = true;      // OnIdleTimeout's answer
  bool greet = true;         // "HELLO <id>" on open
};

class EchoServer;

class EchoConnection : public Connection {
 public:
  EchoConnection(EchoServer* server, std::shared_ptr<Recorder> recorder, const EchoOptions& options)
      : echoServer(server), recorder(std::move(recorder)), options(options) {}

  bool OnOpen(int outgoing) override {
    recorder->Opened(GetConnectionId());
    if (options.refuseOpen) return false;
    if (options.idleSeconds != 0) SetIdleTimeout(options.idleSeconds);
    if (IsDirect()) return SendLine(outgoing ? "hello" : "welcome");
    if (outgoing) return IsActive() ? SendLine("hello") : true;
    if (options.greet) SendLine(Format("HELLO %d", GetConnectionId()));
    return true;
  }

  bool OnLine(int event, const char* text) override {
    if (event != kLineReceived) {
      CloseEvent e;
      e.id = GetConnectionId();
      e.event = event;
      e.reason = GetCloseReason();
      e.remoteName = remoteName;
      e.shutdown = shutdownSeen;
      e.queueRefused = !SendLine("late");
      recorder->Closed(e);
      return true;
    }
    if (inside.fetch_add(1) != 0) recorder->Reentered();
    bool keep = Handle(text);
    inside.fetch_sub(1);
    return keep;
  }

  void OnShutdown() override { shutdownSeen = true; }
  bool OnIdleTimeout() override { return options.keepIdle; }

 private:
  bool Handle(const std::string& line);

  EchoServer* echoServer;
  std::shared_ptr<Recorder> recorder;
  EchoOptions options;
  std::atomic<int> inside{0};
  bool shutdownSeen = false;
};

class EchoServer : public ServerThread {
 public:
  EchoServer(std::shared_ptr<Recorder> recorder, const EchoOptions& options, const std::string& name = "Echo")
      : ServerThread(name), recorder(std::move(recorder)), options(options) {}

  Connection* CreateConnection(int) override { return new EchoConnection(this, recorder, options); }
  std::uint16_t GetDefaultPort() override { return static_cast<std::uint16_t>(options.defaultPort); }
  // Every tick, so that idle and send deadlines are looked at.
  void OnHousekeeping() override { SetHousekeeping(1); }
  void ReadConfig() override {
    ServerThread::ReadConfig();
    recorder->Started();
  }
  void OnStopped() override { recorder->Stopped(); }

  // Runs fn on the server thread (direct links and outgoing connections are
  // made there).
  void RunOnThread(std::function<void()> fn) {
    {
      std::lock_guard<std::mutex> guard(tasksLock);
      tasks.push_back(std::move(fn));
    }
    Post(0);
  }
  bool Process() override {
    std::vector<std::function<void()>> todo;
    {
      std::lock_guard<std::mutex> guard(tasksLock);
      todo.swap(tasks);
    }
    for (auto& fn : todo) fn();
    return ServerThread::Process();
  }

  std::atomic<int> twiceFirst{-1};
  std::atomic<int> twiceSecond{-1};

 private:
  std::shared_ptr<Recorder> recorder;
  EchoOptions options;
  std::mutex tasksLock;
  std::vector<std::function<void()>> tasks;
};

inline bool EchoConnection::Handle(const std::string& line) {
  recorder->Line(GetConnectionId(), line);
  if (IsOutgoing()) return true;  // the end that asked for the connection only listens
  if (line == "QUIT") {
    SendLine("BYE");
    return false;
  }
  if (line.rfind("FLOOD ", 0) == 0) {
    int count = 0;
    int size = 0;
    std::sscanf(line.c_str() + 6, "%d %d", &count, &size);
    std::string text(static_cast<std::size_t>(size), 'x');
    for (int i = 0; i < count && IsActive(); ++i) SendLine(text);
    return true;
  }
  if (line.rfind("PAUSE ", 0) == 0) {
    // A protocol pause, as a refused password's.
    Clock::SleepMs(std::atoll(line.c_str() + 6));
    return SendLine("PAUSED");
  }
  if (line == "BLOCK") {
    recorder->EnteredBlock();
    recorder->WaitGate();
    return SendLine("UNBLOCKED");
  }
  if (line.rfind("CHUNK ", 0) == 0) {
    expectedLength = bytesReceived + static_cast<std::uint64_t>(std::atoll(line.c_str() + 6));
    return SendLine("READY");
  }
  if (line.rfind("ALL ", 0) == 0) {
    // One message to every other connection, as a room sends a line.
    auto* message = new Message(line.substr(4));
    {
      ConnMap::Iterator it(echoServer->connections);
      int id = 0;
      Connection* connection = nullptr;
      while (it.GetNext(id, connection))
        if (id != GetConnectionId()) echoServer->SendTo(id, message);
    }
    message->Release();
    return true;
  }
  if (line == "TWICE") {
    auto* message = new Message(std::string("TWICE-LINE"));
    echoServer->twiceFirst = echoServer->SendTo(GetConnectionId(), message) ? 1 : 0;
    echoServer->twiceSecond = echoServer->SendTo(GetConnectionId(), message) ? 1 : 0;
    message->Release();
    return SendLine("DONE");
  }
  return SendLine(IsDirect() ? "echo " + line : line);
}

// Collects log lines while it exists.
class LogCapture {
 public:
  LogCapture() {
    bool echo = std::getenv("LOQUORIUM_TEST_LOG") != nullptr;
    SetLogSink([this, echo](std::string_view line) {
      if (echo) std::fprintf(stderr, "%.*s", static_cast<int>(line.size()), line.data());
      std::lock_guard<std::mutex> guard(lock);
      lines.emplace_back(line);
      changed.notify_all();
    });
  }
  ~LogCapture() { SetLogSink({}); }
  bool WaitFor(const std::string& needle, int timeoutMs = kWaitMs) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::milliseconds(timeoutMs), [&] { return Contains(needle); });
  }
  bool Has(const std::string& needle) {
    std::lock_guard<std::mutex> guard(lock);
    return Contains(needle);
  }

 private:
  bool Contains(const std::string& needle) {
    for (const std::string& l : lines)
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::string> lines;
};

// Runs time 100 times faster: the 15-second timer ticks every 150 ms, the
// 120-second send time-out passes in 1.2 s, an idle worker ends after 0.6 s.
inline constexpr double kTimeScale = 100.0;

// One echo server on a temporary registry, started through its own manager.
class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedScale = Clock::Scale();
    Clock::SetScale(kTimeScale);
    Settings().debug = true;
    // Reverse lookups of 127.0.0.1 are not what these tests are about.
    registry.SetDword(TempRegistry::ConfigPath(), "DNS", 0);
  }
  void TearDown() override {
    Stop();
    Settings().debug = false;
    // The next test of this process may wait in real seconds.
    Clock::SetScale(savedScale);
  }
  double savedScale = 1;

  static std::string ServerKey(const std::string& name = "Echo") { return TempRegistry::ConfigPath(name); }
  void SetPorts(const std::string& ports, const std::string& name = "Echo") {
    registry.SetString(ServerKey(name), "Ports", ports);
  }

  EchoServer* Start(EchoOptions options = {}, const std::string& name = "Echo") {
    if (options.defaultPort < 0) options.defaultPort = FreePort();
    auto* server = new EchoServer(recorder, options, name);
    manager.StartThread(server, true);
    EXPECT_TRUE(recorder->WaitStarted());
    return server;
  }
  // Starts a second server with its own recorder.
  EchoServer* StartOther(std::shared_ptr<Recorder> other, EchoOptions options, const std::string& name) {
    if (options.defaultPort < 0) options.defaultPort = FreePort();
    auto* server = new EchoServer(std::move(other), options, name);
    manager.StartThread(server, true);
    return server;
  }

  // Stops every server of the test and waits (30 s of real time at most).
  bool Stop() {
    manager.QuitAll();
    return manager.StopAll(static_cast<int>(30 * kTimeScale));
  }

  // Waits until cond holds, polling; for counters that have no event.
  static bool Eventually(const std::function<bool()>& cond, int timeoutMs = kWaitMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!cond()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  // The id the server greeted a client with ("HELLO <id>").
  static int ReadGreeting(LineClient& client) {
    std::string line;
    if (!client.ReadLine(line)) return 0;
    if (line.rfind("HELLO ", 0) != 0) return 0;
    return std::atoi(line.c_str() + 6);
  }

  TempRegistry registry;
  LogCapture log;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  ThreadManager manager;
};

// A connected loopback socket with a tiny receive window, for a peer that
// never reads.
inline int ConnectSmallWindow(int port) { return ConnectLoopbackOnce(port, 4096); }

}  // namespace frame_test
