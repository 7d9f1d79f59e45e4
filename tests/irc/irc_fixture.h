// A running server and registered clients for end-to-end tests of the IRC
// commands: one executable per test on its own temporary registry and free
// loopback ports, named "irc.test", one client class that takes everyone,
// and clients that read line by line, answering keep-alive PINGs.
//
//   class RoomTest : public IrcServerTest {};
//   TEST_F(RoomTest, Something) {
//     StartServer([&](TempRegistry& reg) { /* extra values */ });
//     auto alice = Client("alice");               // registered, welcome read
//     alice->SendLine("JOIN #room");
//     EXPECT_EQ(Next(*alice), ":alice!ualice@127.0.0.1 JOIN :#room");
//     Sync(*alice);                                // nothing else came
//   }
//
// Sync is how a test says "and nothing more": it sends PING with a fresh
// token and requires the very next line to be that PONG. A line another
// client's command queued for this one is queued before the PONG when that
// command was itself synced first, so "A acts, Sync(A), Sync(B)" proves B
// received nothing from A's act. Every wait is bounded and on the event.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/format.h"
#include "support/ports.h"
#include "support/registry_fixture.h"
#include "tests/host/e2e_fixture.h"

class IrcServerTest : public ::testing::Test {
 protected:
  using Seed = std::function<void(TempRegistry&)>;

  // Starts the executable with the server name "irc.test", an empty message
  // of the day, one class "Everyone" for every client (unless withClass is
  // false) and host spoofing allowed; seed adds or overrides values first.
  void StartServer(const Seed& seed = nullptr, bool withClass = true, const std::vector<std::string>& args = {}) {
    TempRegistry& reg = instance.registry;
    if (withClass) {
      const std::string everyone = TempRegistry::ConfigPath("ChatClient\\Everyone");
      ASSERT_TRUE(reg.SetString(everyone, "ChatUid", "*"));
      ASSERT_TRUE(reg.SetString(everyone, "ChatPasswd", "*"));
      ASSERT_TRUE(reg.SetString(everyone, "ChatHostName", "*"));
    }
    const std::string server = TempRegistry::ConfigPath("ChatServer");
    ASSERT_TRUE(reg.SetString(server, "ChatServerName", "irc.test"));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatNoSpoof", 0));
    if (seed) seed(reg);
    instance.env["TZ"] = "UTC";
    ASSERT_TRUE(instance.Start(args));
    ASSERT_TRUE(instance.WaitForPort(instance.ircPort));
  }

  // StartServer with a clock fast enough that the server's pauses (a fresh
  // nick's first room MODE waits 20 s) cost a fraction of a second, and
  // keep-alives so far apart that a client not being read is never pinged
  // out meanwhile.
  void StartFastServer(const Seed& seed = nullptr) {
    instance.env["LOQUORIUM_TIME_SCALE"] = "100";
    StartServer([&](TempRegistry& reg) {
      ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatClient\\Everyone"), "ChatPingFreq", 1000000));
      ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatClient"), "ChatPingFreq", 1000000));
      if (seed) seed(reg);
    });
  }

  // An operator definition "boss" (password "secret") for every host that
  // may take administrator mode.
  static void SeedAdministrator(TempRegistry& reg) {
    const std::string op = TempRegistry::ConfigPath("ChatOper\\boss");
    ASSERT_TRUE(reg.SetString(op, "ChatPasswd", "secret"));
    ASSERT_TRUE(reg.SetDword(op, "ChatAdmin", 1));
    ASSERT_TRUE(reg.SetDword(op, "ChatScope", 1));
    const std::string host = TempRegistry::ConfigPath("ChatOper\\boss\\ChatOhosts\\h1");
    ASSERT_TRUE(reg.SetString(host, "ChatUid", "*"));
    ASSERT_TRUE(reg.SetString(host, "ChatHostName", "*"));
  }
  // A registered client that has become an administrator-operator through
  // the definition of SeedAdministrator.
  std::unique_ptr<LineClient> Administrator(const std::string& nick) {
    auto client = Client(nick);
    client->SendLine("OPER boss secret");
    std::string line;
    EXPECT_TRUE(client->WaitFor(" MODE " + nick + " :+", &line, 20000));
    Sync(*client);
    return client;
  }

  static std::string JoinLine(const std::string& nick, const std::string& room) {
    return ":" + Prefix(nick) + " JOIN :" + room;
  }
  // Joins room and reads the joiner's lines through the end of the names
  // list; each of others receives the JOIN next.
  void Join(LineClient& client, const std::string& nick, const std::string& room,
            const std::vector<LineClient*>& others = {}) {
    client.SendLine("JOIN " + room);
    for (;;) {
      const std::string line = Next(client);
      ASSERT_NE(line, "<nothing>") << nick << " joining " << room;
      if (line.find(" 366 " + nick + " ") != std::string::npos) break;
    }
    for (LineClient* other : others) EXPECT_EQ(Next(*other), JoinLine(nick, room));
  }
  // Sends line and reads up to the first line containing marker (the
  // command's own answer), so that its effect is in force afterwards.
  void Await(LineClient& client, const std::string& line, const std::string& marker) {
    client.SendLine(line);
    for (;;) {
      const std::string got = Next(client);
      if (got == "<nothing>") {
        ADD_FAILURE() << "no answer with \"" << marker << "\" to " << line;
        return;
      }
      if (got.find(marker) != std::string::npos) return;
    }
  }
  // Every one of clients receives exactly line next.
  static void ExpectAll(const std::vector<LineClient*>& clients, const std::string& line) {
    for (LineClient* client : clients) EXPECT_EQ(Next(*client), line);
  }
  void SyncAll(const std::vector<LineClient*>& clients) {
    for (LineClient* client : clients) Sync(*client);
  }

  void TearDown() override {
    if (instance.process.pid() > 0) {
      EXPECT_EQ(instance.Stop(), 0);
    }
  }

  // A connected, not yet registered client.
  std::unique_ptr<LineClient> Connect() {
    auto client = std::make_unique<LineClient>(instance.ircPort);
    EXPECT_TRUE(client->Connected());
    return client;
  }

  // A client registered as nick (user name "u" + nick, real name
  // "Real " + nick) whose welcome has been read through the end of the MOTD.
  std::unique_ptr<LineClient> Client(const std::string& nick) {
    auto client = Connect();
    Register(*client, nick);
    return client;
  }
  void Register(LineClient& client, const std::string& nick) {
    client.SendLine("NICK " + nick);
    client.SendLine("USER u" + nick + " x y :Real " + nick);
    std::string line;
    for (;;) {
      line = Next(client);
      if (line == "<nothing>") break;
      // 376 ends a MOTD, 422 says there is none; either ends the welcome.
      if (line.find(" 376 " + nick + " ") != std::string::npos ||
          line.find(" 422 " + nick + " ") != std::string::npos) {
        return;
      }
    }
    ADD_FAILURE() << "no welcome for " << nick;
  }

  // The prefix the server gives a client registered by Register from this
  // machine.
  static std::string Prefix(const std::string& nick) { return nick + "!u" + nick + "@127.0.0.1"; }

  // The next line that is not a keep-alive PING of the server (that one is
  // answered, so a client being read is never pinged out); "<nothing>" after
  // 30 s without another line, or a close. The deadline covers the PINGs
  // too: they come more often than any single read's time-out.
  static std::string Next(LineClient& client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string line;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !client.ReadLine(line, static_cast<int>(left.count()))) return "<nothing>";
      if (line != "PING :irc.test") return line;
      client.SendLine("PONG :irc.test");
    }
  }
  static std::vector<std::string> NextLines(LineClient& client, std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) lines.push_back(Next(client));
    return lines;
  }

  // Requires that nothing is queued for client before the answer to a fresh
  // PING; returns the lines that came first (empty when all is well, and
  // then the test has proven silence).
  std::vector<std::string> Drain(LineClient& client) {
    const std::string token = Format("sync%d", ++syncCounter);
    client.SendLine("PING " + token);
    const std::string pong = ":irc.test PONG irc.test " + token;
    std::vector<std::string> before;
    for (;;) {
      const std::string line = Next(client);
      if (line == pong || line == "<nothing>") break;
      before.push_back(line);
    }
    return before;
  }
  void Sync(LineClient& client) { EXPECT_EQ(Drain(client), std::vector<std::string>{}); }

  // Asks from client until nick is signed on (the services agent logs in
  // on its own schedule); false after 20 s.
  bool WaitForAgent(LineClient& client, const std::string& nick) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      client.SendLine("ISON " + nick);
      for (const std::string& line : Drain(client))
        if (line.find(" 303 ") != std::string::npos && line.find(":" + nick) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  LoquoriumInstance instance;
  int syncCounter = 0;
};
