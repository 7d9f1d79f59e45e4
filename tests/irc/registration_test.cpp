// Clients registering with the real executable: the welcome, nicknames,
// PING/PONG and the informational replies, compared line for line.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <thread>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "irc/nicknames.h"

#include "tests/host/e2e_fixture.h"
#include "tests/irc/irc_fixture.h"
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
  // One deadline for the whole wait, keep-alives included: a line that
  // never comes fails the test instead of hanging it.
  static std::string Next(LineClient& client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string line;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0 || !client.ReadLine(line, static_cast<int>(left))) return "<nothing>";
      if (line != "PING :irc.test") return line;
      client.SendLine("PONG :irc.test");
    }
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
  int keepAlives = 0;
  do ASSERT_TRUE(client->ReadLine(ping, 20000) && ++keepAlives < 5);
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

namespace {

// Registered nicknames as the record scan reads them: "owner" and "keeper"
// with passwords, "masked" proven by its user@host alone.
void SeedRegisteredNicks(TempRegistry& reg) {
  const std::string nicks = TempRegistry::ConfigPath("ChatNicks");
  ASSERT_TRUE(reg.SetDword(nicks, "ChatUseRegNicks", 1));
  ASSERT_TRUE(reg.SetDword(nicks, "ChatConfigTime", 1000));
  struct Record {
    const char* key;
    const char* nick;
    const char* password;
  };
  for (const Record& r : {Record{"RN1", "owner", "s3cret"}, Record{"RN2", "keeper", "k33p"},
                          Record{"RN3", "masked", "unused"}}) {
    const std::string key = nicks + "\\" + r.key;
    ASSERT_TRUE(reg.SetString(key, "ChatUid", r.nick));
    ASSERT_TRUE(reg.SetString(key, "ChatPasswd", r.password));
    ASSERT_TRUE(reg.SetDword(key, "ChatCreateTime", 900));
    ASSERT_TRUE(reg.SetDword(key, "ChatLastUsed", 900));
    ASSERT_TRUE(reg.SetDword(key, "ChatConfigTime", 900));
  }
  const std::string host = nicks + "\\RN3\\ChatNicksHosts\\NH1";
  ASSERT_TRUE(reg.SetString(host, "ChatUserid", "umasked"));
  ASSERT_TRUE(reg.SetString(host, "ChatHostName", "127.0.0.1"));
}

// Registered nicknames bring the services agent, whose warnings to users in
// a nickname conflict come at its ticks: on the real clock the first one
// after its login is 20 seconds away, past the end of each test.
class NickPasswordTest : public IrcServerTest {
 protected:
  NickPasswordTest() { instance.env["LOQUORIUM_TIME_SCALE"] = "1"; }
};

const char* const kResolve = ":You must resolve the nickname conflict before you can proceed";

TEST_F(NickPasswordTest, ARegisteredNickWaitsForItsPasswordAndEightWrongOnesClose) {
  StartServer(SeedRegisteredNicks);
  auto owner = Connect();
  owner->SendLine("NICK owner");
  owner->SendLine("USER uowner x y :Owner");
  EXPECT_EQ(NextLines(*owner, 3),
            (std::vector<std::string>{
                ":irc.test 512 owner :Authorization required to use Registered Nickname owner",
                ":irc.test NOTICE owner :Nickname owner is registered. You must provide the password (type /PASS "
                "password) to use it",
                ":irc.test NOTICE owner :If you do not know the password, please change to another nickname (type "
                "/NICK anothernickname)"}));
  // In the conflict only a few commands pass.
  owner->SendLine("LUSERS");
  EXPECT_EQ(Next(*owner), std::string(":irc.test 510 * ") + kResolve);
  for (int i = 1; i <= 7; ++i) {
    owner->SendLine(Format("PASS wrong%d", i));
    EXPECT_EQ(Next(*owner), ":irc.test 297 owner owner :Password incorrect") << i;
  }
  // The right password at the end would be too late: the count is of the
  // connection, and the eighth wrong one closes it.
  owner->SendLine("PASS S3CRET");
  EXPECT_EQ(Next(*owner), ":irc.test 496 owner :Too many failed password attempts");
  EXPECT_EQ(Next(*owner), "ERROR :Connection closed.  Too many incorrect password attempts");
  EXPECT_EQ(Next(*owner), "<nothing>");
  EXPECT_TRUE(owner->WaitClosed(20000));

  // The right password completes the registration, then says so.
  auto keeper = Connect();
  keeper->SendLine("NICK keeper");
  keeper->SendLine("USER ukeeper x y :Keeper");
  EXPECT_EQ(Next(*keeper), ":irc.test 512 keeper :Authorization required to use Registered Nickname keeper");
  keeper->SendLine("PASS wrong");
  keeper->SendLine("PASS k33p");
  std::vector<std::string> lines;
  for (std::string line = Next(*keeper); line != "<nothing>"; line = Next(*keeper)) {
    if (line.find(" 296 ") != std::string::npos) {
      lines.push_back(line);
      break;
    }
    if (line.find(" NOTICE ") == std::string::npos) lines.push_back(line);
  }
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], ":irc.test 297 keeper keeper :Password incorrect");
  EXPECT_EQ(lines[1], ":irc.test 001 keeper :Welcome to Loquorium, keeper");
  EXPECT_EQ(lines[lines.size() - 2], ":irc.test 376 keeper :End of /MOTD command.");
  EXPECT_EQ(lines.back(), ":irc.test 296 keeper keeper :Password accepted");
  // Registered now: PASS again is silent, and commands pass.
  keeper->SendLine("PASS k33p");
  Sync(*keeper);

  // A registered nick proven by user@host needs no password at all.
  auto masked = Client("masked");
  Sync(*masked);
}

TEST_F(NickPasswordTest, NickChangesOfRegisteredUsersIdentifyOrEnterAConflict) {
  StartServer(SeedRegisteredNicks);
  auto bob = Client("bob");
  bob->SendLine("NICK owner");
  EXPECT_EQ(Next(*bob), ":bob!ubob@127.0.0.1 NICK :owner");
  EXPECT_EQ(NextLines(*bob, 3),
            (std::vector<std::string>{
                ":irc.test 512 owner :Authorization required to use Registered Nickname owner",
                ":irc.test NOTICE owner :Nickname owner is registered. You must provide the password to use it "
                "(type /PASS yourpassword)",
                ":irc.test NOTICE owner :If you do not know the password, please change to another nickname (type "
                "/NICK anothernickname)"}));
  bob->SendLine("PING x");
  EXPECT_EQ(Next(*bob), std::string(":irc.test 510 owner ") + kResolve);
  bob->SendLine("PASS nope");
  EXPECT_EQ(Next(*bob), ":irc.test 297 owner owner :Password incorrect");
  bob->SendLine("PASS s3cret");
  EXPECT_EQ(Next(*bob), ":irc.test 296 owner owner :Password accepted");
  Sync(*bob);

  // Leaving a conflict by a nick change resolves it.
  auto carol = Client("carol");
  carol->SendLine("NICK keeper");
  EXPECT_EQ(Next(*carol), ":carol!ucarol@127.0.0.1 NICK :keeper");
  EXPECT_EQ(Next(*carol), ":irc.test 512 keeper :Authorization required to use Registered Nickname keeper");
  // The two notices (PING would only get 510 in the conflict).
  NextLines(*carol, 2);
  carol->SendLine("NICK carol");
  EXPECT_EQ(Next(*carol), ":keeper!ucarol@127.0.0.1 NICK :carol");
  EXPECT_EQ(Next(*carol), ":irc.test 298 carol carol :Nickname conflict has been resolved");
  Sync(*carol);

  // A PASS given at the start proves a registered nick taken later.
  auto dave = Connect();
  dave->SendLine("PASS k33p");
  Register(*dave, "dave");
  dave->SendLine("NICK keeper");
  EXPECT_EQ(Next(*dave), ":dave!udave@127.0.0.1 NICK :keeper");
  Sync(*dave);
}

TEST_F(NickPasswordTest, RequiredRegistrationHoldsUnregisteredNicksBack) {
  StartServer([](TempRegistry& reg) {
    SeedRegisteredNicks(reg);
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatRegNickRequired", 1));
    const std::string server = TempRegistry::ConfigPath("ChatServer");
    ASSERT_TRUE(reg.SetString(server, "ChatContact", "the admins"));
    ASSERT_TRUE(reg.SetString(server, "ChatEmail", "admins@irc.test"));
  });
  auto client = Connect();
  client->SendLine("NICK nobody");
  client->SendLine("USER unobody x y :r");
  EXPECT_EQ(NextLines(*client, 2),
            (std::vector<std::string>{
                ":irc.test 513 nobody :nobody is not a Registered Nickname. Registered Nicknames are required on "
                "this server. Please change to a registered nickname",
                ":irc.test 515 nobody :To request registration, contact the admins at admins@irc.test "}));
  client->SendLine("PASS anything");
  EXPECT_EQ(Next(*client), "NOTICE nobody :*** You cannot use a password here. You must change your nickname");
  // A registered nick: the held-back registration runs again and stops at
  // that nick's password.
  client->SendLine("NICK owner");
  EXPECT_EQ(Next(*client), ":nobody!unobody@127.0.0.1 NICK :owner");
  EXPECT_EQ(Next(*client), ":irc.test 512 owner :Authorization required to use Registered Nickname owner");
  NextLines(*client, 2);
  client->SendLine("PASS s3cret");
  EXPECT_EQ(Next(*client), ":irc.test 001 owner :Welcome to Loquorium, owner");
  ASSERT_TRUE(client->WaitFor(" 376 owner ", nullptr, 20000));
  EXPECT_EQ(Next(*client), ":irc.test 296 owner owner :Password accepted");
  // A registered user moving to an unregistered nick is told again.
  client->SendLine("NICK stranger");
  EXPECT_EQ(Next(*client), ":owner!unobody@127.0.0.1 NICK :stranger");
  EXPECT_EQ(Next(*client), ":irc.test 513 stranger :stranger is not a Registered Nickname. Registered Nicknames are "
                           "required on this server. Please change to a registered nickname");
  EXPECT_EQ(Next(*client), ":irc.test 515 stranger :To request registration, contact the admins at admins@irc.test ");
  client->SendLine("PING x");
  EXPECT_EQ(Next(*client), std::string(":irc.test 510 stranger ") + kResolve);
}

}  // namespace

namespace {

// The timestamp rule of collisions between servers, as a table: ours is the
// existing user's nick time.
TEST(NickCollisionRule, TheStampsAndTheUserAtHostDecideWhoStays) {
  struct Row {
    std::time_t ours, theirs;
    bool same, incoming;
    bool removeExisting, tellExisting, removeIncoming, killBack;
    int result;
  };
  const std::vector<Row> rows = {
      // Same user@host: the older record goes, the newer stays.
      {100, 200, true, true, true, true, false, false, 0},
      {100, 200, true, false, true, true, false, false, 0},
      {200, 100, true, true, false, false, true, false, 1},
      {200, 100, true, false, false, false, false, false, 1},
      // Equal stamps: both go, and nothing of the incoming nick is applied.
      {150, 150, true, true, true, false, true, false, 1},
      {150, 150, true, false, true, false, false, true, 1},
      // Different user@host: the newer (or equal) existing user goes.
      {200, 100, false, true, true, true, false, false, 0},
      {150, 150, false, false, true, true, false, false, 0},
      {100, 200, false, true, false, false, true, false, 1},
      {100, 200, false, false, false, false, false, false, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(Format("ours %d theirs %d same %d incoming %d", int(row.ours), int(row.theirs), row.same,
                        row.incoming));
    const NickCollisionOutcome outcome = DecideNickCollision(row.ours, row.theirs, row.same, row.incoming);
    EXPECT_EQ(outcome.removeExisting, row.removeExisting);
    EXPECT_EQ(outcome.tellExisting, row.tellExisting);
    EXPECT_EQ(outcome.removeIncoming, row.removeIncoming);
    EXPECT_EQ(outcome.killBack, row.killBack);
    EXPECT_EQ(outcome.result, row.result);
  }
}

class RegistrationLoadTest : public IrcServerTest {};

// Clients here are not read while others act: a ping period longer than
// any run keeps the server from pinging them out meanwhile.
void LongPings(TempRegistry& reg) {
  ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatClient\\Everyone"), "ChatPingFreq", 100000));
}

TEST_F(RegistrationLoadTest, LusersFiguresMatchTheConnectionsAfterAThousandConnectsAndRandomDisconnects) {
  StartServer(LongPings);
  constexpr int kClients = 1000;
  std::vector<std::unique_ptr<LineClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(Connect());
    const std::string nick = Format("load%d", i);
    clients.back()->SendRaw("NICK " + nick + "\r\nUSER u" + nick + " x y :r\r\n");
  }
  for (int i = 0; i < kClients; ++i)
    ASSERT_TRUE(clients[i]->WaitFor(Format(" 376 load%d ", i), nullptr, 20000)) << i;
  // Connections that never register are never counted.
  std::vector<std::unique_ptr<LineClient>> halfway;
  for (int i = 0; i < 5; ++i) {
    halfway.push_back(Connect());
    halfway.back()->SendLine(Format("NICK half%d", i));
  }
  std::mt19937 random(20261219);
  int left = kClients;
  for (int i = 1; i < kClients; ++i) {
    if (random() % 5 >= 2) continue;
    // Some say goodbye, the others just vanish.
    if (random() % 2 == 0) {
      clients[i]->SendLine("QUIT :bye");
    } else {
      clients[i]->Close();
    }
    --left;
  }
  ASSERT_LT(left, kClients - 100);
  const std::vector<std::string> expected = {
      Format(":irc.test 251 load0 :There are %d users and 0 invisible on 1 servers", left),
      Format(":irc.test 255 load0 :I have %d clients and 0 servers", left),
      Format(":irc.test 265 load0 :Current local users: %d  Max: %d", left, kClients),
  };
  // Exits are processed on the server's own time: poll until the figures
  // settle, then they must be exactly these.
  std::vector<std::string> seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    clients[0]->SendLine("LUSERS");
    seen = NextLines(*clients[0], 3);
    if (seen == expected) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(seen, expected);
  // And they stay there: nothing is counted twice or late.
  Sync(*clients[0]);
  clients[0]->SendLine("LUSERS");
  EXPECT_EQ(NextLines(*clients[0], 3), expected);
}

TEST_F(RegistrationLoadTest, TenThousandRegistrationsFromOneHostLeaveNothingBehind) {
  // Two clients per host at most (the class does not allow more), so the
  // registrations come two at a time, each client pipelining its whole
  // life: NICK, USER and QUIT.
  StartServer([](TempRegistry& reg) {
    const std::string everyone = TempRegistry::ConfigPath("ChatClient\\Everyone");
    ASSERT_TRUE(reg.SetDword(everyone, "ChatMultipleClients", 0));
    ASSERT_TRUE(reg.SetDword(everyone, "ChatSignonSendMOTD", 0));
    ASSERT_TRUE(reg.SetDword(everyone, "ChatSignonSendLusers", 0));
  });
  constexpr int kRegistrations = 10000;
  int welcomed = 0;
  for (int i = 0; i < kRegistrations; i += 2) {
    std::unique_ptr<LineClient> pair[2];
    for (int j = 0; j < 2; ++j) {
      const std::string nick = Format("r%d", i + j);
      pair[j] = std::make_unique<LineClient>(instance.ircPort);
      ASSERT_TRUE(pair[j]->Connected()) << nick;
      pair[j]->SendRaw("NICK " + nick + "\r\nUSER u x y :r\r\nQUIT :done\r\n");
    }
    for (int j = 0; j < 2; ++j) {
      const std::string welcome = Format(":irc.test 001 r%d ", i + j);
      ASSERT_TRUE(pair[j]->WaitClosed(20000)) << i + j;
      bool found = false;
      for (std::string line; pair[j]->ReadLine(line, 0);)
        if (line.rfind(welcome, 0) == 0) found = true;
      ASSERT_TRUE(found) << "no welcome for r" << i + j;
      ++welcomed;
    }
  }
  EXPECT_EQ(welcomed, kRegistrations);
  // The class sends no LUSERS and no MOTD: the welcome is 001-004.
  auto observer = Connect();
  observer->SendLine("NICK observer");
  observer->SendLine("USER u x y :r");
  EXPECT_EQ(Next(*observer), ":irc.test 001 observer :Welcome to Loquorium, observer");
  NextLines(*observer, 3);
  observer->SendLine("LUSERS");
  const std::vector<std::string> lusers = NextLines(*observer, 3);
  EXPECT_EQ(lusers[0], ":irc.test 251 observer :There are 1 users and 0 invisible on 1 servers");
  EXPECT_EQ(lusers[1], ":irc.test 255 observer :I have 1 clients and 0 servers");
  // Whether the two of a pair ever overlapped is the server's timing; more
  // than two at once there never were.
  EXPECT_TRUE(lusers[2] == ":irc.test 265 observer :Current local users: 1  Max: 1" ||
              lusers[2] == ":irc.test 265 observer :Current local users: 1  Max: 2")
      << lusers[2];
  // Every nick is free again.
  auto again = Connect();
  again->SendLine("NICK r9999");
  again->SendLine("USER u x y :r");
  EXPECT_EQ(Next(*again), ":irc.test 001 r9999 :Welcome to Loquorium, r9999");
}

class RegistrationInputTest : public IrcServerTest {};

TEST_F(RegistrationInputTest, UserParametersAreCheckedCutAndKept) {
  StartServer();
  // Without a message of the day the welcome ends in 376 alone (first,
  // while this is the only client, so that the figures are known).
  auto bare = Connect();
  bare->SendLine("NICK bare");
  bare->SendLine("USER ubare x y :r");
  EXPECT_EQ(NextLines(*bare, 8),
            (std::vector<std::string>{":irc.test 001 bare :Welcome to Loquorium, bare",
                                      ":irc.test 002 bare :Your host is irc.test, running Loquorium 1.4",
                                      ":irc.test 003 bare :This server was created Apr  8 1998",
                                      ":irc.test 004 bare irc.test LQ1.4 oiwsagch biklmnoprstv",
                                      ":irc.test 251 bare :There are 1 users and 0 invisible on 1 servers",
                                      ":irc.test 255 bare :I have 1 clients and 0 servers",
                                      ":irc.test 265 bare :Current local users: 1  Max: 1",
                                      ":irc.test 376 bare :End of /MOTD command."}));
  bare->SendLine("MOTD");
  EXPECT_EQ(Next(*bare), ":irc.test 376 bare :End of /MOTD command.");
  Sync(*bare);
  // Each row on a fresh connection: NICK, then the USER line; the first
  // line(s) expected, and the user name the registered client then shows
  // in its prefix ("" when it does not register).
  struct Case {
    std::string user;
    std::vector<std::string> replies;
    std::string userName;
  };
  const std::vector<Case> cases = {
      {"USER", {":irc.test 461 * USER :Not enough parameters"}, ""},
      {"USER :", {":irc.test 461 * USER :Not enough parameters"}, ""},
      {"USER    ", {":irc.test 461 * USER :Not enough parameters"}, ""},
      {"USER name", {":irc.test 461 * USER :Not enough parameters"}, ""},
      {"USER name host", {":irc.test 001 n4 :Welcome to Loquorium, n4"}, "name"},
      {"USER   spaced   out   there   :Real", {":irc.test 001 n5 :Welcome to Loquorium, n5"}, "spaced"},
      {"USER averyveryverylongusername h s :r", {":irc.test 001 n6 :Welcome to Loquorium, n6"}, "averyveryve"},
      {"USER caf\xc3\xa9 h s :r", {":irc.test 001 n7 :Welcome to Loquorium, n7"}, "caf\xc3\xa9"},
      {"USER a@b h s :r",
       {":irc.test 455 n8 Your username a@b contained the invalid character(s) @ and has been changed to ab. "
        "Please use only the characters 0-9 a-z A-Z _ - or . in your username. Your username is the part before "
        "the @ in your email address.",
        ":irc.test 001 n8 :Welcome to Loquorium, n8"},
       "ab"},
      {"USER per%s%n h s :%s%n", {":irc.test 001 n9 :Welcome to Loquorium, n9"}, "per%s%n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.user);
    const std::string nick = Format("n%d", int(i));
    auto client = Connect();
    client->SendLine("NICK " + nick);
    client->SendLine(c.user);
    EXPECT_EQ(NextLines(*client, c.replies.size()), c.replies);
    if (c.userName.empty()) {
      // Still unregistered, and a proper USER registers it.
      client->SendLine("LUSERS");
      EXPECT_EQ(Next(*client), ":irc.test 451 * :You have not registered");
      client->SendLine("USER fine x y :r");
      EXPECT_EQ(Next(*client), ":irc.test 001 " + nick + " :Welcome to Loquorium, " + nick);
    }
    ASSERT_TRUE(client->WaitFor(" 376 " + nick + " ", nullptr, 20000));
    client->SendLine("NICK m" + nick);
    EXPECT_EQ(Next(*client),
              ":" + nick + "!" + (c.userName.empty() ? "fine" : c.userName) + "@127.0.0.1 NICK :m" + nick);
  }

  // USER twice before NICK: the second is refused and the first stands.
  auto twice = Connect();
  twice->SendLine("USER first x y :r");
  twice->SendLine("USER second x y :r");
  const std::string refusal = Next(*twice);
  EXPECT_NE(refusal.find(" 462 "), std::string::npos) << refusal;
  EXPECT_NE(refusal.find(":You may not reregister"), std::string::npos) << refusal;
  twice->SendLine("NICK twice");
  EXPECT_EQ(Next(*twice), ":irc.test 001 twice :Welcome to Loquorium, twice");
  ASSERT_TRUE(twice->WaitFor(" 376 twice ", nullptr, 20000));
  twice->SendLine("NICK twice2");
  EXPECT_EQ(Next(*twice), ":twice!first@127.0.0.1 NICK :twice2");

}

TEST_F(RegistrationInputTest, PassAfterNickStillCountsForTheRegistration) {
  StartServer([](TempRegistry& reg) {
    SeedRegisteredNicks(reg);
    ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatClient\\Everyone"), "ChatPasswd", "classpw"));
  });
  // The class password, given between NICK and USER.
  auto client = Connect();
  client->SendLine("NICK later");
  client->SendLine("PASS classpw");
  client->SendLine("USER ulater x y :r");
  EXPECT_EQ(Next(*client), ":irc.test 001 later :Welcome to Loquorium, later");
  // A registered nick and a class password: one PASS serves both.
  auto owner = Connect();
  owner->SendLine("NICK owner");
  owner->SendLine("PASS s3cret");
  owner->SendLine("USER uowner x y :r");
  std::string line = Next(*owner);
  EXPECT_EQ(line, "ERROR :Closing Link: owner[uowner@127.0.0.1] (No Authorization/password)");
}

}  // namespace

namespace {

class NickRulesTest : public IrcServerTest {};

TEST_F(NickRulesTest, ReservedForbiddenAndBannedNicksAreRefused) {
  StartServer([](TempRegistry& reg) {
    const std::string reserved = TempRegistry::ConfigPath("ChatSecurity\\ChatRnicks\\staff");
    ASSERT_TRUE(reg.SetString(reserved, "ChatUid", "staff*"));
    ASSERT_TRUE(reg.SetString(reserved, "ChatComment", "Staff only"));
    const std::string word = TempRegistry::ConfigPath("ChatSecurity\\ChatRwords\\w1");
    ASSERT_TRUE(reg.SetString(word, "ChatUid", "darn"));
    ASSERT_TRUE(reg.SetDword(word, "ChatScope", 1));
    ASSERT_TRUE(reg.SetString(word, "ChatSubsitition", "d__n"));
  });
  auto client = Connect();
  client->SendLine("NICK staffer");
  EXPECT_EQ(Next(*client), ":irc.test 432 * staffer :Erroneus Nickname :Staff only");
  client->SendLine("NICK mydarnnick");
  const std::string refusal = Next(*client);
  // The refusal names the nick with the word replaced, and no comment.
  EXPECT_EQ(refusal.rfind(":irc.test 432 ", 0), 0u) << refusal;
  EXPECT_EQ(refusal.find("darn"), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("d__n"), std::string::npos) << refusal;
  EXPECT_EQ(refusal.substr(refusal.size() - 19), " :Erroneus Nickname") << refusal;

  // A user banned in one of its rooms keeps its nick.
  auto op = Client("op");
  auto banned = Client("banned");
  op->SendLine("JOIN #room");
  ASSERT_TRUE(op->WaitFor(" 366 op #room ", nullptr, 20000));
  banned->SendLine("JOIN #room");
  ASSERT_TRUE(banned->WaitFor(" 366 banned #room ", nullptr, 20000));
  op->SendLine("MODE #room +b banned!*@*");
  ASSERT_TRUE(banned->WaitFor(" MODE #room +b banned!*@*", nullptr, 30000));
  banned->SendLine("NICK freed");
  EXPECT_EQ(Next(*banned), ":irc.test 437 banned #room :Cannot change nickname while banned on channel");
  Sync(*banned);
  op->SendLine("MODE #room -b banned!*@*");
  ASSERT_TRUE(banned->WaitFor(" MODE #room -b banned!*@*", nullptr, 30000));
  banned->SendLine("NICK freed");
  EXPECT_EQ(Next(*banned), ":banned!ubanned@127.0.0.1 NICK :freed");
}

}  // namespace

namespace {

class PlainStyleTest : public IrcServerTest {};

TEST_F(PlainStyleTest, NicksAreCutToNineAndPassAfterRegistrationIsRefused) {
  StartServer([](TempRegistry& reg) {
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNetStyle", 1));
  });
  auto client = Connect();
  client->SendLine("NICK abcdefghijklmnop");
  client->SendLine("USER u x y :r");
  EXPECT_EQ(Next(*client), ":irc.test 001 abcdefghi :Welcome to Loquorium, abcdefghi");
  ASSERT_TRUE(client->WaitFor(" 376 abcdefghi ", nullptr, 20000));
  // Without the native extensions there are no nickname passwords.
  client->SendLine("PASS secret");
  EXPECT_EQ(Next(*client), ":irc.test 462 abcdefghi :You may not reregister");
  // Nor reserved service nicks.
  client->SendLine("NICK NickServ");
  EXPECT_EQ(Next(*client), ":abcdefghi!u@127.0.0.1 NICK :NickServ");
  Sync(*client);
}

}  // namespace
