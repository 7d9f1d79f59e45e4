// Clients registering with the real executable: the welcome, nicknames,
// PING/PONG and the informational replies, compared line for line.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include "tests/host/e2e_fixture.h"
#include "platform/format.h"
#include "support/ports.h"

namespace {

// 2 Jan 2026 03:04 UTC: a message-of-the-day time whose fields all lose
// their leading zeros.
constexpr DWORD kMotdTime = 1767323040;

class RegistrationTest : public ::testing::Test {
 protected:
  // Seeds the server key and starts the executable; extra values go in
  // through seed before the start.
  // Unless the test configures its own, one class takes every client, with
  // the sign-on switches on as a configured class has them by default.
  void StartServer(bool noSpoof = false, bool withClass = true) {
    if (withClass) {
      const std::string everyone = TempRegistry::ConfigPath("ChatClient\\Everyone");
      ASSERT_TRUE(instance.registry.SetString(everyone, "ChatUid", "*"));
      ASSERT_TRUE(instance.registry.SetString(everyone, "ChatPasswd", "*"));
      ASSERT_TRUE(instance.registry.SetString(everyone, "ChatHostName", "*"));
    }
    const std::string server = TempRegistry::ConfigPath("ChatServer");
    ASSERT_TRUE(instance.registry.SetString(server, "ChatServerName", "irc.test"));
    ASSERT_TRUE(instance.registry.SetString(server, "ChatMotd", "Hello there\r\n\r\n\nSecond line\n"));
    ASSERT_TRUE(instance.registry.SetDword(server, "ChatMotdTime", kMotdTime));
    ASSERT_TRUE(instance.registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatNoSpoof", noSpoof ? 1 : 0));
    instance.env["TZ"] = "UTC";
    // Slow enough that an idle client here is never pinged out while a
    // loaded machine runs the test, fast enough for the refusal pauses.
    instance.env["LOQUORIUM_TIME_SCALE"] = "5";
    ASSERT_TRUE(instance.Start());
    ASSERT_TRUE(instance.WaitForPort(instance.ircPort));
  }
  void TearDown() override {
    if (instance.process.pid() > 0) {
      EXPECT_EQ(instance.Stop(), 0);
    }
  }

  std::unique_ptr<LineClient> Connect() {
    auto client = std::make_unique<LineClient>(instance.ircPort);
    EXPECT_TRUE(client->Connected());
    return client;
  }
  // The next line that is not a keep-alive PING (which is answered, so a
  // client that is being read is never pinged out).
  static std::string Next(LineClient& client) {
    std::string line;
    while (client.ReadLine(line, 20000)) {
      if (line != "PING :irc.test") return line;
      client.SendLine("PONG :irc.test");
    }
    return "<nothing>";
  }
  static std::vector<std::string> NextLines(LineClient& client, std::size_t count) {
    std::vector<std::string> lines;
    while (lines.size() < count) lines.push_back(Next(client));
    return lines;
  }
  // Registers nick and reads the welcome through its end of the MOTD.
  void Register(LineClient& client, const std::string& nick) {
    client.SendLine("NICK " + nick);
    client.SendLine("USER u" + nick + " x y :Real " + nick);
    ASSERT_TRUE(client.WaitFor(" 376 " + nick + " :End of /MOTD command.", nullptr, 20000)) << nick;
  }

  LoquoriumInstance instance;
};

TEST_F(RegistrationTest, WelcomeLusersAndMotdComeInOrderWithExactText) {
  StartServer();
  auto client = Connect();
  client->SendLine("NICK alice");
  client->SendLine("USER al host server :Alice Example");
  const std::vector<std::string> expected = {
      ":irc.test 001 alice :Welcome to Loquorium, alice",
      ":irc.test 002 alice :Your host is irc.test, running Loquorium 1.4",
      ":irc.test 003 alice :This server was created Apr  8 1998",
      ":irc.test 004 alice irc.test LQ1.4 oiwsagch biklmnoprstv",
      ":irc.test 251 alice :There are 1 users and 0 invisible on 1 servers",
      ":irc.test 255 alice :I have 1 clients and 0 servers",
      ":irc.test 265 alice :Current local users: 1  Max: 1",
      ":irc.test 375 alice :- irc.test Message of the Day - ",
      ":irc.test 372 alice :- 1/2/2026 3:04",
      ":irc.test 372 alice :- Hello there",
      ":irc.test 372 alice :- Second line",
      ":irc.test 376 alice :End of /MOTD command.",
  };
  EXPECT_EQ(NextLines(*client, expected.size()), expected);

  // After registration: USER again changes nothing, and the queries answer.
  client->SendLine("USER other host server :Other");
  EXPECT_EQ(Next(*client), ":irc.test 462 alice :You may not reregister");
  client->SendLine("LUSERS *");
  EXPECT_EQ(NextLines(*client, 3), std::vector<std::string>(expected.begin() + 4, expected.begin() + 7));
  client->SendLine("MOTD");
  EXPECT_EQ(NextLines(*client, 5), std::vector<std::string>(expected.begin() + 7, expected.end()));
  client->SendLine("LUSERS irc.*");
  EXPECT_EQ(NextLines(*client, 2), (std::vector<std::string>{
                                       ":irc.test 251 alice :There are 1 users and 0 invisible on 1 servers",
                                       ":irc.test 255 alice :I have 0 clients and 0 servers"}));
  client->SendLine("LUSERS other.*");
  EXPECT_EQ(NextLines(*client, 2), (std::vector<std::string>{
                                       ":irc.test 251 alice :There are 0 users and 0 invisible on 0 servers",
                                       ":irc.test 255 alice :I have 0 clients and 0 servers"}));
  client->SendLine("MOTD elsewhere.example");
  EXPECT_EQ(Next(*client), ":irc.test 402 alice elsewhere.example :No such server");
  client->SendLine("CREDITS");
  EXPECT_EQ(Next(*client).rfind(":irc.test 372 alice :- Loquorium 1.4", 0), 0u);
}

TEST_F(RegistrationTest, PingAndPongFromARegisteredUser) {
  StartServer();
  auto client = Connect();
  Register(*client, "pinger");
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"PING", ":irc.test 409 pinger :No origin specified"},
      {"PING abc", ":irc.test PONG irc.test abc"},
      {"PING :abc", ":irc.test PONG irc.test abc"},
      {"PING irc.test", ":irc.test PONG irc.test pinger"},
      {"PING abc irc.test", ":irc.test PONG irc.test abc"},
      {"PING abc elsewhere.example", ":irc.test 402 pinger elsewhere.example :No such server"},
      {"PONG", ":irc.test 409 pinger :No origin specified"},
      {"PONG nodot", ":irc.test 409 pinger :No origin specified"},
  };
  for (const auto& [sent, reply] : cases) {
    client->SendLine(sent);
    EXPECT_EQ(Next(*client), reply) << sent;
  }
  // Good PONGs are silent: the next answer is the marker's.
  client->SendLine("PONG irc.test");
  client->SendLine("PONG pinger");
  client->SendLine("PONG some.host");
  client->SendLine("PING marker");
  EXPECT_EQ(Next(*client), ":irc.test PONG irc.test marker");
}

TEST_F(RegistrationTest, NicknamesBeforeRegistrationGetTheirNumericsAndProvisionalNicks) {
  StartServer();
  auto holder = Connect();
  Register(*holder, "taken");
  const std::string forty(40, 'n');
  // Each row on a fresh connection: what the first NICK answers, and the
  // shape of the nick the connection then holds: "" none, "#" numeric,
  // "T#" "T" and a number, else that nick exactly.
  struct Case {
    std::string line;
    std::string reply;  // "" when NICK itself is silent
    std::string holds;
  };
  const std::vector<Case> cases = {
      {"NICK", ":irc.test 431 * :No nickname given", ""},
      {"NICK :", ":irc.test 431 * :No nickname given", ""},
      {"NICK 9lives", ":irc.test 432 * 9lives :Erroneus Nickname", "#"},
      {"NICK -dash", ":irc.test 432 * -dash :Erroneus Nickname", "#"},
      {"NICK caf\xc3\xa9", ":irc.test 432 * caf\xc3\xa9 :Erroneus Nickname", "#"},
      {"NICK a%sb", ":irc.test 432 * a%sb :Erroneus Nickname", "#"},
      {"NICK irc.test", ":irc.test 432 * irc.test :Erroneus Nickname", "#"},
      {"NICK TAKEN", ":irc.test 433 * TAKEN :Nickname is already in use", "T#"},
      {"NICK NickServ", ":irc.test 433 * NickServ :Nickname is already in use/Reserved", "T#"},
      {"NICK " + forty, "", std::string(30, 'n')},
      {"NICK :with[brackets]", "", "with[brackets]"},
  };
  int fresh = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    auto client = Connect();
    client->SendLine(c.line);
    if (!c.reply.empty()) {
      EXPECT_EQ(Next(*client), c.reply);
    }
    // A second bad NICK names the nick the connection holds now.
    client->SendLine("NICK 0bad");
    const std::string refusal = Next(*client);
    const std::string prefix = ":irc.test 432 ";
    ASSERT_EQ(refusal.rfind(prefix, 0), 0u) << refusal;
    const std::string held = refusal.substr(prefix.size(), refusal.find(' ', prefix.size()) - prefix.size());
    if (c.holds.empty() || c.holds == "#") {
      // Without a nick the answer names "*", and then a numeric one is held.
      EXPECT_EQ(held, c.holds.empty() ? "*" : held);
      if (c.holds == "#") {
        EXPECT_EQ(held.find_first_not_of("0123456789"), std::string::npos) << held;
      }
    } else if (c.holds == "T#") {
      ASSERT_GE(held.size(), 2u);
      EXPECT_EQ(held[0], 'T');
      EXPECT_EQ(held.find_first_not_of("0123456789", 1), std::string::npos) << held;
    } else {
      EXPECT_EQ(held, c.holds);
    }
    // A provisional nick never registers: USER waits for a real NICK.
    const std::string real = c.holds.size() > 2 ? c.holds : Format("fresh%d", ++fresh);
    client->SendLine("USER u x y :r");
    if (c.holds.size() <= 2) {
      client->SendLine("PING check");
      EXPECT_EQ(Next(*client), ":irc.test 451 * :You have not registered");
      client->SendLine("NICK " + real);
    }
    EXPECT_EQ(Next(*client), ":irc.test 001 " + real + " :Welcome to Loquorium, " + real);
  }
}

TEST_F(RegistrationTest, UserBeforeNickAndNickChangesAfterRegistration) {
  StartServer();
  auto client = Connect();
  const std::vector<std::pair<std::string, std::string>> badUser = {
      {"USER", ":irc.test 461 * USER :Not enough parameters"},
      {"USER onlyname", ":irc.test 461 * USER :Not enough parameters"},
  };
  for (const auto& [sent, reply] : badUser) {
    client->SendLine(sent);
    EXPECT_EQ(Next(*client), reply) << sent;
  }
  client->SendLine("USER bob host server :Bob B");
  client->SendLine("PING before");
  EXPECT_EQ(Next(*client), ":irc.test 451 * :You have not registered");
  client->SendLine("NICK bob");
  EXPECT_EQ(Next(*client), ":irc.test 001 bob :Welcome to Loquorium, bob");
  ASSERT_TRUE(client->WaitFor(" 376 bob ", nullptr, 20000));

  auto other = Connect();
  Register(*other, "carol");
  // The same nick is ignored; a case change and a new nick are echoed.
  client->SendLine("NICK bob");
  client->SendLine("NICK Bob");
  EXPECT_EQ(Next(*client), ":bob!bob@127.0.0.1 NICK :Bob");
  client->SendLine("NICK carol");
  EXPECT_EQ(Next(*client), ":irc.test 433 Bob carol :Nickname is already in use");
  client->SendLine("NICK 1x");
  EXPECT_EQ(Next(*client), ":irc.test 432 Bob 1x :Erroneus Nickname");
  // Changes in quick succession are paused, not refused.
  client->SendLine("NICK robert");
  EXPECT_EQ(Next(*client), ":Bob!bob@127.0.0.1 NICK :robert");
  client->SendLine("NICK bobby");
  EXPECT_EQ(Next(*client), ":robert!bob@127.0.0.1 NICK :bobby");
  client->SendLine("PING after");
  EXPECT_EQ(Next(*client), ":irc.test PONG irc.test after");
  // The old nick is free again.
  auto third = Connect();
  Register(*third, "bob");
}

TEST_F(RegistrationTest, LusersCountsFollowConnectsAndDisconnects) {
  StartServer();
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < 6; ++i) {
    clients.push_back(Connect());
    Register(*clients.back(), Format("user%d", i));
  }
  // An unregistered connection is not counted.
  auto bare = Connect();
  bare->SendLine("NICK halfway");
  clients[1]->SendLine("QUIT :bye");
  ASSERT_TRUE(clients[1]->WaitClosed(20000));
  clients[2]->Close();
  clients[4]->Close();
  // Disconnects are processed on the server's own time: poll until the
  // figures settle, then compare them exactly.
  const std::vector<std::string> expected = {
      ":irc.test 251 user0 :There are 3 users and 0 invisible on 1 servers",
      ":irc.test 255 user0 :I have 3 clients and 0 servers",
      ":irc.test 265 user0 :Current local users: 3  Max: 6",
  };
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    clients[0]->SendLine("LUSERS");
    seen = NextLines(*clients[0], 3);
    if (seen == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(RegistrationTest, PingCookieHoldsRegistrationUntilItComesBack) {
  StartServer(true);
  auto client = Connect();
  client->SendLine("NICK cookie");
  client->SendLine("USER c x y :r");
  EXPECT_EQ(Next(*client).rfind("NOTICE cookie :*** If you are having problems connecting due to ping timeouts, "
                                "please type /raw pong ", 0), 0u);
  EXPECT_EQ(Next(*client).rfind("NOTICE cookie :*** If you still have trouble connecting", 0), 0u);
  std::string ping;
  do ASSERT_TRUE(client->ReadLine(ping, 20000));
  while (ping == "PING :irc.test");
  ASSERT_EQ(ping.rfind("PING :", 0), 0u) << ping;
  const std::string cookie = ping.substr(6);
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(cookie.find_first_not_of("0123456789abcdef"), std::string::npos) << cookie;
  // A wrong answer changes nothing; the right one registers.
  client->SendLine("PONG :" + cookie + "0");
  client->SendLine("JOIN #room");
  EXPECT_EQ(Next(*client), "ERROR :Before you may use this server, you must type /RAW PONG " + cookie +
                               "  or  /QUOTE PONG " + cookie);
  client->SendLine("PONG :" + cookie);
  EXPECT_EQ(Next(*client), ":irc.test 001 cookie :Welcome to Loquorium, cookie");
}

TEST_F(RegistrationTest, RefusedClientsGetTheirReasonAndCloseWhileOthersStay) {
  const std::string classes = TempRegistry::ConfigPath("ChatClient");
  ASSERT_TRUE(instance.registry.SetString(classes + "\\A-keyed", "ChatUid", "keyed*"));
  ASSERT_TRUE(instance.registry.SetString(classes + "\\A-keyed", "ChatPasswd", "opensesame"));
  ASSERT_TRUE(instance.registry.SetString(classes + "\\A-keyed", "ChatHostName", "*"));
  ASSERT_TRUE(instance.registry.SetString(classes + "\\B-single", "ChatUid", "single*"));
  ASSERT_TRUE(instance.registry.SetString(classes + "\\B-single", "ChatPasswd", "*"));
  ASSERT_TRUE(instance.registry.SetString(classes + "\\B-single", "ChatHostName", "*"));
  ASSERT_TRUE(instance.registry.SetDword(classes + "\\B-single", "ChatMultipleClients", 0));
  ASSERT_TRUE(instance.registry.SetString(classes + "\\C-rest", "ChatUid", "ok*"));
  ASSERT_TRUE(instance.registry.SetString(classes + "\\C-rest", "ChatPasswd", "*"));
  ASSERT_TRUE(instance.registry.SetString(classes + "\\C-rest", "ChatHostName", "*"));
  ASSERT_TRUE(instance.registry.SetString(TempRegistry::ConfigPath("ChatKills\\one"), "ChatUid", "okbanned"));
  ASSERT_TRUE(instance.registry.SetString(TempRegistry::ConfigPath("ChatKills\\one"), "ChatHostName", "*"));
  ASSERT_TRUE(instance.registry.SetString(TempRegistry::ConfigPath("ChatKills\\one"), "ChatComment", "go away"));
  StartServer(false, false);

  auto stays = Connect();
  stays->SendLine("NICK stays");
  stays->SendLine("USER ok x y :r");
  ASSERT_TRUE(stays->WaitFor(" 376 stays ", nullptr, 20000));

  // Each refused client sees no welcome (only the line its refusal names)
  // and is closed.
  struct Case {
    std::string user;
    std::string pass;
    std::vector<std::string> lines;  // what the refused client must see, in order
  };
  const std::vector<Case> cases = {
      {"nobody", "", {"ERROR :Closing Link: refused[nobody@127.0.0.1] (No Authorization)"}},
      {"keyed", "wrong", {"ERROR :Closing Link: refused[keyed@127.0.0.1] (No Authorization/password)"}},
      {"keyed", "", {"ERROR :Closing Link: refused[keyed@127.0.0.1] (No Authorization/password)"}},
      {"okbanned", "",
       {":irc.test 465 refused :You are banned from this server",
        "ERROR :Closing Link: refused[okbanned@127.0.0.1] (K-lined: go away)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + "/" + c.pass);
    auto client = Connect();
    if (!c.pass.empty()) client->SendLine("PASS " + c.pass);
    client->SendLine("NICK refused");
    client->SendLine("USER " + c.user + " x y :r");
    std::string line;
    std::vector<std::string> seen;
    while (client->ReadLine(line, 20000)) {
      EXPECT_EQ(line.find(" 001 "), std::string::npos) << line;
      if (line.rfind("NOTICE ", 0) != 0) seen.push_back(line);
    }
    EXPECT_EQ(seen, c.lines);
    EXPECT_TRUE(client->WaitClosed(20000));
  }

  // The right class password admits; the third client of a host in a class
  // without multiple clients is refused, the first two stay.
  auto keyed = Connect();
  keyed->SendLine("PASS opensesame");
  keyed->SendLine("NICK keyed");
  keyed->SendLine("USER keyed x y :r");
  ASSERT_TRUE(keyed->WaitFor(" 376 keyed ", nullptr, 20000));
  // QUIT removes the record before the connection closes.
  keyed->SendLine("QUIT");
  ASSERT_TRUE(keyed->WaitClosed(20000));
  // Every client here comes from 127.0.0.1: with "stays" there, one
  // client of the single class is the second of the host and admitted, the
  // next would be the third.
  auto single = Connect();
  single->SendLine("NICK single0");
  single->SendLine("USER single x y :r");
  ASSERT_TRUE(single->WaitFor(" 376 single0 ", nullptr, 20000));
  auto third = Connect();
  third->SendLine("NICK single1");
  third->SendLine("USER single x y :r");
  std::string line, last;
  while (third->ReadLine(line, 20000)) {
    EXPECT_EQ(line.find(" 001 "), std::string::npos) << line;
    last = line;
  }
  EXPECT_EQ(last, "ERROR :Closing Link: single1[single@127.0.0.1] (No more connections allowed from your host)");
  EXPECT_TRUE(third->WaitClosed(20000));

  stays->SendLine("LUSERS");
  EXPECT_EQ(Next(*stays), ":irc.test 251 stays :There are 2 users and 0 invisible on 1 servers");
}

}  // namespace

TEST_F(RegistrationTest, WithoutClassesTheBuiltInClassSendsTheBareWelcome) {
  StartServer(false, false);
  auto client = Connect();
  client->SendLine("NICK zed");
  client->SendLine("USER z host server :Zed");
  const std::vector<std::string> expected = {
      ":irc.test 001 zed :Welcome to the Internet Relay Chat Network, zed",
      ":irc.test 002 zed :Your host is irc.test, running Loquorium 1.4",
      ":irc.test 003 zed :This server was created Apr  8 1998",
      ":irc.test 004 zed irc.test LQ1.4 oiwsagch biklmnoprstv",
  };
  EXPECT_EQ(NextLines(*client, expected.size()), expected);
  // No LUSERS and no MOTD: the next line is the answer to this PING.
  client->SendLine("PING :after");
  EXPECT_EQ(Next(*client), ":irc.test PONG irc.test after");
}

TEST_F(RegistrationTest, AClientThatFloodsIsClosedWithExcessFlood) {
  ASSERT_TRUE(instance.registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatFloodControl", 1));
  StartServer();
  auto client = Connect();
  Register(*client, "flood");
  // A command at least every couple of seconds earns a penalty per interval;
  // the fifth ends the connection. The loop is bounded by count, not time.
  std::string closing;
  std::string line;
  for (int i = 0; i < 3000 && closing.empty(); ++i) {
    client->SendLine("PING :x");
    while (client->ReadLine(line, 10)) {
      if (line.find("(Excess flood)") != std::string::npos) {
        closing = line;
        break;
      }
    }
  }
  EXPECT_EQ(closing, "ERROR :Closing Link: flood[uflood@127.0.0.1] (Excess flood)");
  EXPECT_TRUE(client->WaitClosed(20000));
  // The server goes on serving.
  auto next = Connect();
  Register(*next, "after");
}
