// STATS against the real executable: every query letter over a seeded
// configuration in each network style, command use, uptime, and words of
// letters that are empty, unknown, repeated or far too long.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/ports.h"
#include "tests/irc/irc_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class StatsTest : public IrcServerTest {
 protected:
  // Kill lines (one network-wide with its setter and time, one without a
  // reason, one local with a reason), two operator definitions, two
  // privileged registered nicks and an ordinary one, a second client
  // class, two links that never link, two reserved nicks.
  void SeedStats(TempRegistry& reg, int netStyle) {
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNetStyle", netStyle));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("IRC"), "Limit", 250));
    ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatHostName", "Chat.Example.org"));
    struct Kill {
      const char* key;
      const char* user;
      const char* host;
      const char* comment;
      DWORD created;
      DWORD scope;
    };
    for (const Kill& k : {Kill{"k1", "bad", "Evil.Example", "Spam", 1700000000, 1}, Kill{"k2", "", "10.1.*", "", 0, 0},
                          Kill{"k3", "x", "y.example", "Go away", 0, 0}}) {
      const std::string key = TempRegistry::ConfigPath(std::string("ChatKills\\") + k.key);
      ASSERT_TRUE(reg.SetString(key, "ChatUid", k.user));
      ASSERT_TRUE(reg.SetString(key, "ChatHostName", k.host));
      ASSERT_TRUE(reg.SetString(key, "ChatComment", k.comment));
      ASSERT_TRUE(reg.SetString(key, "ChatOriginator", "boss"));
      if (k.created != 0) ASSERT_TRUE(reg.SetDword(key, "ChatCreateTime", k.created));
      ASSERT_TRUE(reg.SetDword(key, "ChatScope", k.scope));
    }
    SeedAdministrator(reg);
    const std::string lonely = TempRegistry::ConfigPath("ChatOper\\lonely");
    ASSERT_TRUE(reg.SetString(lonely, "ChatPasswd", "pw"));
    ASSERT_TRUE(reg.SetDword(lonely, "ChatScope", 0));

    const std::string nicks = TempRegistry::ConfigPath("ChatNicks");
    ASSERT_TRUE(reg.SetDword(nicks, "ChatUseRegNicks", 1));
    ASSERT_TRUE(reg.SetDword(nicks, "ChatConfigTime", 1000));
    struct Nick {
      const char* key;
      const char* nick;
      const char* flag;
    };
    for (const Nick& n :
         {Nick{"RN1", "helper", "ChatIRCOp"}, Nick{"RN2", "Chief", "ChatAdmin"}, Nick{"RN3", "plain", "ChatInfo"}}) {
      const std::string key = nicks + "\\" + n.key;
      ASSERT_TRUE(reg.SetString(key, "ChatUid", n.nick));
      ASSERT_TRUE(reg.SetString(key, "ChatPasswd", "pw"));
      ASSERT_TRUE(reg.SetDword(key, "ChatCreateTime", 900));
      ASSERT_TRUE(reg.SetDword(key, "ChatConfigTime", 900));
      ASSERT_TRUE(reg.SetDword(key, n.flag, 1));
    }

    const std::string web = TempRegistry::ConfigPath("ChatClient\\Web");
    ASSERT_TRUE(reg.SetString(web, "ChatUid", "web*"));
    ASSERT_TRUE(reg.SetString(web, "ChatHostName", "*.example"));
    ASSERT_TRUE(reg.SetDword(web, "ChatMultipleClients", 0));
    ASSERT_TRUE(reg.SetDword(web, "ChatPingFreq", 45));

    // far.test is dialled on a loopback port where nobody listens.
    farPort = FreePort();
    const std::string far = TempRegistry::ConfigPath("ChatServers\\far.test");
    ASSERT_TRUE(reg.SetString(far, "ChatServerName", "far.test"));
    ASSERT_TRUE(reg.SetString(far, "ChatHostName", "127.0.0.1"));
    ASSERT_TRUE(reg.SetDword(far, "ChatPort", DWORD(farPort)));
    ASSERT_TRUE(reg.SetDword(far, "ChatPingFreq", 60));
    ASSERT_TRUE(reg.SetDword(far, "ChatConnFreqSecs", 120));
    ASSERT_TRUE(reg.SetDword(far, "ChatLeaf", 1));
    const std::string near = TempRegistry::ConfigPath("ChatServers\\near.test");
    ASSERT_TRUE(reg.SetString(near, "ChatServerName", "near.test"));
    ASSERT_TRUE(reg.SetString(near, "ChatHostName", ""));
    ASSERT_TRUE(reg.SetDword(near, "ChatPort", 7002));
    ASSERT_TRUE(reg.SetDword(near, "ChatPingFreq", 90));
    ASSERT_TRUE(reg.SetDword(near, "ChatConnFreqSecs", 300));

    const std::string reserved = TempRegistry::ConfigPath("ChatSecurity\\ChatRnicks");
    ASSERT_TRUE(reg.SetString(reserved + "\\r1", "ChatComment", "Staff only"));
    ASSERT_TRUE(reg.SetString(reserved + "\\r1", "ChatUid", "staff*"));
    ASSERT_TRUE(reg.SetString(reserved + "\\r2", "ChatUid", "op?"));
  }
  void Expect(LineClient& client, const std::string& line, const Lines& expected) {
    client.SendLine(line);
    EXPECT_EQ(NextLines(client, expected.size()), expected) << line;
    Sync(client);
  }
  static std::string End(char letter) { return Format(":irc.test 219 alice %c :End of /STATS report", letter); }

  int farPort = 0;
};

class StatsStyleTest : public StatsTest, public ::testing::WithParamInterface<int> {};

TEST_P(StatsStyleTest, EveryLetterListsItsPartOfTheConfiguration) {
  const int netStyle = GetParam();
  StartServer([&](TempRegistry& reg) { SeedStats(reg, netStyle); });
  auto alice = Client("alice");
  const std::string far = std::to_string(farPort);
  const std::string r = ":irc.test ";

  const Lines kills = {
      r + "216 alice A evil.example " + (netStyle == 0 ? "\"Spam [boss 11/14/23 22:13]\"" : "\"Spam\"") + " bad 0 0",
      r + "216 alice K 10.1.* * * 0 0", r + "216 alice K y.example \"Go away\" x 0 0"};
  // Registered nicks exist in network style 0 only.
  Lines operators = {r + "243 alice O *@* * boss 1 0", r + "243 alice o *@* * lonely 0 0"};
  if (netStyle == 0) {
    operators.push_back(r + "243 alice O Chief!*@* * * 1 0");
    operators.push_back(r + "243 alice O helper!*@* * * 0 0");
  }
  const Lines classes = {r + "215 alice I *@* * *@* 1 0", r + "215 alice I web*@*.example * web*@*.example 0 0"};
  const Lines connectionClasses = {r + "218 alice Y 0 90 0 250 0", r + "218 alice Y 1 45 0 1 0",
                                   r + "218 alice Y 1000 60 120 1 0", r + "218 alice Y 1001 90 300 1 0"};
  const Lines links = {r + "214 alice N *@127.0.0.1 * far.test 0 1000",
                       r + "213 alice C *@127.0.0.1 * far.test " + far + " 1000",
                       r + "214 alice N *@ * near.test 0 1000"};
  const Lines hubs = {r + "241 alice L * * far.test 0 0", r + "244 alice H * * near.test 0 0"};
  const bool styleZeroOrTwo = netStyle != 1;
  const Lines reserved =
      styleZeroOrTwo ? Lines{r + "217 alice Q Staff only * staff* 0 -1", r + "217 alice Q <NULL> * op? 0 -1"} : Lines{};
  const Lines unlinked =
      styleZeroOrTwo ? Lines{r + "247 alice X far.test " + far, r + "247 alice X near.test 7002"} : Lines{};
  const struct {
    std::string letters;
    Lines lines;
  } cases[] = {
      {"k", kills},
      {"O", operators},
      {"i", classes},
      {"Y", connectionClasses},
      {"c", links},
      {"H", hubs},
      {"q", reserved},
      {"X", unlinked},
      // No link is up, so L lists nothing; l and U are no queries.
      {"L", {}},
      {"l", {}},
      {"U", {}},
      {"%!z9", {}},
  };
  for (const auto& c : cases) {
    Lines expected = c.lines;
    expected.push_back(End(c.letters[0]));
    Expect(*alice, "STATS " + c.letters, expected);
  }
  // Several letters in one word are answered in the order typed.
  Lines combined = kills;
  combined.insert(combined.end(), hubs.begin(), hubs.end());
  combined.insert(combined.end(), operators.begin(), operators.end());
  combined.push_back(End('k'));
  Expect(*alice, "STATS kHo", combined);

  // The userload notices in the styles that have them; nothing in style 1.
  if (netStyle != 1) {
    alice->SendLine("STATS w");
    const Lines notices = NextLines(*alice, 5);
    EXPECT_EQ(notices[0], r + "NOTICE alice :***   Minute  Hour    Day      Week   Userload for:");
    // Each average is six wide with one decimal; the gaps are as fixed as
    // the heading's. The own domain comes from the server's host name.
    const std::string n = "[ 0-9]{4}\\.[0-9]";
    const std::string row = ":irc\\.test NOTICE alice :\\*\\*\\* " + n + " " + n + "  " + n + "   " + n + "    ";
    EXPECT_TRUE(std::regex_match(notices[1], std::regex(row + "example\\.org clients"))) << notices[1];
    EXPECT_TRUE(std::regex_match(notices[2], std::regex(row + "total clients"))) << notices[2];
    EXPECT_TRUE(std::regex_match(notices[3], std::regex(row + "total connections"))) << notices[3];
    EXPECT_EQ(notices[4], End('w'));
    Sync(*alice);
  } else {
    Expect(*alice, "STATS W", {End('W')});
  }
}

INSTANTIATE_TEST_SUITE_P(NetworkStyles, StatsStyleTest, ::testing::Values(0, 2, 1));

TEST_F(StatsTest, CommandUseUptimeAndUnusualWords) {
  StartServer();
  auto alice = Client("alice");
  // Since the start: alice's NICK and USER, and the STATS being answered;
  // the PING that ends each step is counted after it.
  Expect(*alice, "STATS m",
         {":irc.test 212 alice USER 1 22", ":irc.test 212 alice NICK 1 5", ":irc.test 212 alice STATS 1 1", End('m')});

  alice->SendLine("STATS u");
  const std::string up = Next(*alice);
  EXPECT_TRUE(std::regex_match(up, std::regex(":irc\\.test 242 alice :Server Up 0 days, 0:[0-5][0-9]:[0-5][0-9]")))
      << up;
  EXPECT_EQ(Next(*alice), End('u'));
  Sync(*alice);

  Expect(*alice, "STATS", {":irc.test 219 alice   :End of /STATS report"});
  Expect(*alice, "STATS :", {":irc.test 219 alice   :End of /STATS report"});
  Expect(*alice, "STATS H nowhere.test", {":irc.test 402 alice nowhere.test :No such server"});
  // A query asked again in the same word is not answered again, so that a
  // long word cannot multiply the lists.
  std::string many(200, 'u');
  for (int i = 0; i < 50; ++i) many[i * 4 + 1] = 'K';
  alice->SendLine("STATS " + many);
  EXPECT_NE(Next(*alice).find(" 242 alice :Server Up 0 days"), std::string::npos);
  EXPECT_EQ(Next(*alice), End('u'));
  Sync(*alice);
}

}  // namespace
