// The IRC server thread over real loopback sockets: an IrcServer run the way
// the host runs it, on its own temporary registry and a free port.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "irc/irc_config.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/process_settings.h"
#include "support/ports.h"
#include "support/registry_fixture.h"
#include "support/server_run.h"

namespace {

const std::string kNotRegistered = ":irc.test 451 * :You have not registered";

class IrcProtocolTest : public ::testing::Test {
 protected:
  // scale: how much faster the clock runs (pings come after 90 s of it).
  void StartServer(double scale, bool noSpoof = false) {
    Clock::SetScale(scale);
    const std::string root = TempRegistry::ConfigPath();
    port = FreePort();
    ASSERT_TRUE(registry.SetString(root, "Hostname", "127.0.0.1"));
    ASSERT_TRUE(registry.SetDword(root, "DNS", 0));
    ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("IRC"), "Ports", Format("%d", port)));
    ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "irc.test"));
    ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatNoSpoof", noSpoof ? 1 : 0));
    server = new IrcServer("IRC");
    run = std::make_unique<ServerRun>(server);
    ASSERT_TRUE(run->WaitStarted());
    ASSERT_EQ(server->GetPort(), port);
  }
  void TearDown() override {
    if (run) {
      EXPECT_TRUE(run->Stop());
    }
    SetLogSink({});
    Settings().traceLog = false;
    Clock::SetScale(1);
  }
  // The next line that is not a keep-alive PING.
  static std::string NextLine(LineClient& client) {
    std::string line;
    while (client.ReadLine(line, 20000)) {
      if (line != "PING :irc.test") return line;
    }
    return "<nothing>";
  }

  TempRegistry registry;
  int port = 0;
  IrcServer* server = nullptr;
  std::unique_ptr<ServerRun> run;
};

TEST_F(IrcProtocolTest, BadInputGetsSilenceOrItsAnswerAndTheServerKeepsWorking) {
  StartServer(1);
  LineClient client(port);
  ASSERT_TRUE(client.Connected());
  const std::vector<std::string> silent = {
      "",
      "      ",
      ":",
      ":prefixonly",
      "FOO bar",
      "A B C D E F G H I J K L M N O P Q R S",
      "\xc3\xa9t\xc3\xa9 \xff\xfe",
      "001 someone :not from a server",
  };
  for (const std::string& line : silent) ASSERT_TRUE(client.SendLine(line));
  ASSERT_TRUE(client.SendRaw(std::string("PRIVMSG x :a\0b", 14) + "\r\n"));
  ASSERT_TRUE(client.SendRaw("PRIVMSG x :a\rJOIN #b\r\n"));
  ASSERT_TRUE(client.SendLine("PRIVMSG x :" + std::string(4000, 'y')));
  ASSERT_TRUE(client.SendLine("JOIN #room"));
  // The line cut at its NUL, the two lines a bare CR makes, the long line
  // and the JOIN: each needs registration; nothing before them answered.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(NextLine(client), kNotRegistered) << i;

  LineClient second(port);
  ASSERT_TRUE(second.SendLine("LIST"));
  EXPECT_EQ(NextLine(second), kNotRegistered);
  ASSERT_TRUE(client.SendLine("WHOIS x"));
  EXPECT_EQ(NextLine(client), kNotRegistered);
}

TEST_F(IrcProtocolTest, PingCookieErrorWhileSpoofCheckIsOn) {
  StartServer(1, true);
  LineClient client(port);
  ASSERT_TRUE(client.SendLine("JOIN #room"));
  EXPECT_EQ(NextLine(client), "ERROR :Before you may use this server, you must type /RAW PONG   or  /QUOTE PONG ");
}

TEST_F(IrcProtocolTest, ConnectionPastTheLimitIsToldAndClosed) {
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath("IRC"), "Limit", 1));
  StartServer(10);
  LineClient first(port);
  ASSERT_TRUE(first.SendLine("JOIN #a"));
  ASSERT_EQ(NextLine(first), kNotRegistered);
  LineClient second(port);
  ASSERT_TRUE(second.Connected());
  EXPECT_EQ(NextLine(second), "ERROR :Closing Link:  (No more connections)");
  EXPECT_TRUE(second.WaitClosed(20000));
  // The first one is still served.
  ASSERT_TRUE(first.SendLine("JOIN #b"));
  EXPECT_EQ(NextLine(first), kNotRegistered);
}

TEST_F(IrcProtocolTest, QuitBeforeRegistrationClosesWithItsReason) {
  StartServer(1);
  LineClient client(port);
  ASSERT_TRUE(client.SendLine("QUIT :see you"));
  EXPECT_EQ(NextLine(client), "ERROR :Closing Link: [unknown@127.0.0.1] (see you)");
  EXPECT_TRUE(client.WaitClosed(20000));

  // A reason as long as a line may carry still closes with one line of at
  // most 510 bytes before its CR LF.
  LineClient verbose(port);
  ASSERT_TRUE(verbose.SendLine("QUIT :" + std::string(500, 'r')));
  const std::string closing = NextLine(verbose);
  EXPECT_EQ(closing, ("ERROR :Closing Link: [unknown@127.0.0.1] (" + std::string(500, 'r')).substr(0, 510));
  EXPECT_TRUE(verbose.WaitClosed(20000));
}

TEST_F(IrcProtocolTest, SilentClientIsPingedThenTimedOut) {
  StartServer(100);
  LineClient client(port);
  ASSERT_TRUE(client.Connected());
  std::string line;
  ASSERT_TRUE(client.ReadLine(line, 20000));
  EXPECT_EQ(line, "PING :irc.test");
  ASSERT_TRUE(client.ReadLine(line, 20000));
  EXPECT_EQ(line, "ERROR :Closing Link: [unknown@127.0.0.1] (Ping timeout)");
  EXPECT_TRUE(client.WaitClosed(20000));

  // The server still takes new clients afterwards.
  LineClient next(port);
  ASSERT_TRUE(next.SendLine("STATS"));
  EXPECT_EQ(NextLine(next), kNotRegistered);
}

TEST_F(IrcProtocolTest, ReceivedLinesAreTracedWithPasswordsMasked) {
  std::mutex lock;
  std::vector<std::string> lines;
  SetLogSink([&](std::string_view text) {
    std::lock_guard<std::mutex> hold(lock);
    lines.emplace_back(text);
  });
  Settings().traceLog = true;
  StartServer(1);
  LineClient client(port);
  ASSERT_TRUE(client.SendLine("PASS hunter2"));
  ASSERT_TRUE(client.SendLine("JOIN #room"));
  EXPECT_EQ(NextLine(client), kNotRegistered);
  // The send trace of the 451 comes after both receive traces.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool seen = false;
  while (!seen && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> hold(lock);
      for (const std::string& l : lines)
        if (l.find("SEND -> :irc.test 451") != std::string::npos) seen = true;
    }
    if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(seen);
  std::lock_guard<std::mutex> hold(lock);
  bool pass = false;
  bool join = false;
  for (const std::string& l : lines) {
    EXPECT_EQ(l.find("hunter2"), std::string::npos) << l;
    if (l.find(": -> PASS ") != std::string::npos) pass = true;
    if (l.find(": -> JOIN #room") != std::string::npos) join = true;
  }
  EXPECT_TRUE(pass);
  EXPECT_TRUE(join);
}

TEST_F(IrcProtocolTest, HousekeepingWaitsForTheFirstTickAndReloadsOnANewerStamp) {
  StartServer(100);
  const std::time_t started = server->startTime.load();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server->housekeepingPasses.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GT(server->housekeepingPasses.load(), 0);
  // Not at start: the first pass comes with the first 15-second tick (the
  // clock counts whole seconds, hence 14).
  EXPECT_GE(Clock::Now() - started, 14);

  // A newer ChatConfigTime makes the next pass load again. Loads write under
  // the IRC state lock, so it is read under it too.
  auto loadCount = [] {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    return theIrcConfig().loadCount;
  };
  const int loads = loadCount();
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath(), "ChatConfigTime", DWORD(Clock::Now() + 100000)));
  const auto reloadDeadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (loadCount() == loads && std::chrono::steady_clock::now() < reloadDeadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_GT(loadCount(), loads);
}

}  // namespace

namespace {

TEST(StatPeriodAverageTest, WindowsRestartAndMoveOnByOnePeriod) {
  StatPeriodAverage meter;
  meter.SetPeriod(60);
  const std::time_t t0 = meter.windowEnd;
  // Four samples 15 s apart fill one window.
  for (int i = 0; i < 4; ++i) meter.AddAt(10 * (i + 1), t0 + 15 * i);
  EXPECT_EQ(meter.count, 4);
  EXPECT_DOUBLE_EQ(meter.Value(), 25);
  EXPECT_EQ(meter.windowEnd, t0 + 60);
  meter.AddAt(7, t0 + 60);
  EXPECT_EQ(meter.count, 1);
  EXPECT_EQ(meter.windowEnd, t0 + 120);
  // After a long pause every sample restarts the window, which catches up one
  // period at a time.
  meter.AddAt(1, t0 + 400);
  EXPECT_EQ(meter.windowEnd, t0 + 180);
  meter.AddAt(3, t0 + 415);
  EXPECT_EQ(meter.count, 1);
  EXPECT_DOUBLE_EQ(meter.Value(), 3);
  EXPECT_EQ(meter.windowEnd, t0 + 240);
  StatPeriodAverage empty;
  EXPECT_DOUBLE_EQ(empty.Value(), 0);
}

}  // namespace
