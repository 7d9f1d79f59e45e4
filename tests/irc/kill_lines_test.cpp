// Kill lines against the real executable on one server: KLINE and UNKLINE,
// AKILL, RAKILL and CLEARAKILLS with their mask rules, what the victims and
// the operators see, the entries below "ChatKills" and their return after a
// restart of the process.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/irc/irc_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class KillLinesTest : public IrcServerTest {
 protected:
  // "boss" (password "secret") may administer; "oper" (password "letmein")
  // may not. Both for every host.
  static void SeedOperators(TempRegistry& reg, int netStyle = 0) {
    SeedAdministrator(reg);
    const std::string op = TempRegistry::ConfigPath("ChatOper\\oper");
    ASSERT_TRUE(reg.SetString(op, "ChatPasswd", "letmein"));
    ASSERT_TRUE(reg.SetDword(op, "ChatAdmin", 0));
    ASSERT_TRUE(reg.SetDword(op, "ChatScope", 1));
    ASSERT_TRUE(reg.SetString(op + "\\ChatOhosts\\h1", "ChatUid", "*"));
    ASSERT_TRUE(reg.SetString(op + "\\ChatOhosts\\h1", "ChatHostName", "*"));
    if (netStyle != 0) {
      ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNetStyle", netStyle));
    }
  }

  // An operator of definition who reads the server notices but not the
  // notices of every connection and exit, whose timing is not the test's.
  std::unique_ptr<LineClient> Operator(const std::string& nick, const std::string& definition,
                                       const std::string& password) {
    auto client = Client(nick);
    client->SendLine("OPER " + definition + " " + password);
    std::string line;
    EXPECT_TRUE(client->WaitFor(" MODE " + nick + " :+", &line, 20000));
    Sync(*client);
    // Styles without connection notices answer 501; either way it is off.
    client->SendLine("MODE " + nick + " -c");
    Drain(*client);
    return client;
  }

  // Sends line and expects exactly these lines back, then nothing more.
  void Expect(LineClient& client, const std::string& line, const Lines& expected) {
    client.SendLine(line);
    EXPECT_EQ(NextLines(client, expected.size()), expected) << line;
    Sync(client);
  }

  // The victim's last lines: its closing ERROR, then the end of the stream.
  void ExpectClosed(LineClient& client, const std::string& closing) {
    EXPECT_EQ(Next(client), closing);
    std::string line;
    EXPECT_FALSE(client.ReadLine(line, 10000)) << line;
  }

  static std::string Kills(const std::string& mask) { return TempRegistry::ConfigPath("ChatKills\\" + mask); }

  static std::string Note(const std::string& nick, const std::string& text) {
    return ":irc.test NOTICE " + nick + " :" + text;
  }
};

// A K-line on connected users: the matching local user is told why and
// disconnected, its room hears "K-lined", and the entry is stored.
TEST_F(KillLinesTest, KlineDisconnectsTheMatchingUserAndStoresTheEntry) {
  StartServer([](TempRegistry& reg) { SeedOperators(reg); });
  auto alice = Operator("alice", "boss", "secret");
  auto bob = Client("bob");
  auto carol = Client("carol");
  Join(*bob, "bob", "#room");
  Join(*carol, "carol", "#room", {bob.get()});

  Expect(*alice, "KLINE UBob@* :spam and more",
         {Note("alice", "Added K-Line [ubob@*] to server configfile"),
          Note("alice", "*** Notice -- Kill line active for bob[ubob@127.0.0.1]"),
          Note("alice", "*** Notice -- alice added K-Line for [UBob@*]")});
  ExpectClosed(*bob, "ERROR :Closing Link: bob[ubob@127.0.0.1] (K-lined: :spam and more)");
  EXPECT_EQ(Next(*carol), ":" + Prefix("bob") + " QUIT :K-lined");
  Sync(*carol);

  const TempRegistry& reg = instance.registry;
  EXPECT_EQ(reg.SubKeys(TempRegistry::ConfigPath("ChatKills")), Lines{"UBob@*"});
  EXPECT_EQ(reg.GetString(Kills("UBob@*"), "ChatUid"), "UBob");
  EXPECT_EQ(reg.GetString(Kills("UBob@*"), "ChatHostName"), "*");
  EXPECT_EQ(reg.GetString(Kills("UBob@*"), "ChatComment"), ":spam and more");
  EXPECT_EQ(reg.GetString(Kills("UBob@*"), "ChatOriginator"), "alice");
  EXPECT_EQ(reg.GetDword(Kills("UBob@*"), "ChatScope"), 0u);
  EXPECT_GT(reg.GetDword(Kills("UBob@*"), "ChatCreateTime").value_or(0), 1700000000u);
}

// The mask rules, who may, and removal by pattern. Masks that cannot name
// a registry key of their own (a "\" in them, or too long) still ban for
// this run but are never stored.
TEST_F(KillLinesTest, MasksAreNormalisedCheckedAndRemovedByPattern) {
  StartServer([](TempRegistry& reg) { SeedOperators(reg); });
  auto alice = Operator("alice", "boss", "secret");
  auto dave = Client("dave");
  const std::string notEnough = ":irc.test 461 alice KLINE :Not enough parameters";
  const auto added = [](const std::string& stored, const std::string& typed) {
    return Lines{Note("alice", "Added K-Line [" + stored + "] to server configfile"),
                 Note("alice", "*** Notice -- alice added K-Line for [" + typed + "]")};
  };
  const std::string longHost(2000, 'h');
  std::string longNotice = Note("alice", "*** Notice -- alice added K-Line for [*@" + std::string(504, 'h') + "]");
  longNotice.resize(512);
  const std::string manyStars = std::string(300, '*') + "x@y.z";
  const struct {
    std::string line;
    Lines expected;
  } cases[] = {
      {"KLINE", {notEnough}},
      {"KLINE word and a reason", {notEnough}},
      {"KLINE *.@ wildcards only", {notEnough}},
      {"KLINE *!*@* everyone", {notEnough}},
      {"KLINE evil.host", added("*@evil.host", "evil.host")},
      {"KLINE nick!John@Host.Example why", added("john@host.example", "nick!John@Host.Example")},
      // The same mask in another case is the same ban: silently ignored.
      {"KLINE JOHN@host.example again", {}},
      {"KLINE *@a\\b x", {Note("alice", "*** Notice -- alice added K-Line for [*@a\\b]")}},
      // The line is cut to 512 characters, the host to 64.
      {"KLINE *@" + longHost + " " + std::string(2000, 'r'), {Note("alice", "Added K-Line [*@" + std::string(64, 'h') +
                                                                            "] to server configfile"),
                                                              longNotice}},
      {"KLINE " + manyStars + " r", {Note("alice", "*** Notice -- alice added K-Line for [" + manyStars + "]")}},
      {"UNKLINE", {":irc.test 461 alice UNKLINE :Not enough parameters"}},
      {"UNKLINE *.@", {":irc.test 461 alice UNKLINE :Not enough parameters"}},
      {"UNKLINE *@nowhere.example", {}},
      {"UNKLINE *@*.example", {Note("alice", "*** Notice -- alice removed K-Line for [John@Host.Example]")}},
      {"UNKLINE *@a\\b", {Note("alice", "*** Notice -- alice removed K-Line for [*@a\\b]")}},
  };
  for (const auto& c : cases) Expect(*alice, c.line, c.expected);
  for (const char* line : {"KLINE *@z.z", "UNKLINE *@evil.host"})
    Expect(*dave, line, {":irc.test 481 dave :Permission Denied- You're not an IRC operator"});

  const TempRegistry& reg = instance.registry;
  EXPECT_EQ(reg.SubKeys(TempRegistry::ConfigPath("ChatKills")), (Lines{"*@evil.host", "*@" + std::string(64, 'h')}));
  EXPECT_EQ(reg.GetString(Kills("*@evil.host"), "ChatUid"), "*");
  EXPECT_EQ(reg.GetString(Kills("*@evil.host"), "ChatHostName"), "evil.host");
  EXPECT_EQ(reg.GetString(Kills("*@evil.host"), "ChatComment"), "");
}

// The stored entries are what a new process starts with: a K-line and an
// AKILL refuse sign-on after the pause with 465, each scope's removal
// leaves the other's entries alone, and an entry that was never stored (a
// "\" in its mask) is gone without having become a ban of everyone.
TEST_F(KillLinesTest, StoredEntriesRefuseSignOnAfterARestart) {
  StartServer([](TempRegistry& reg) { SeedOperators(reg); });
  {
    auto alice = Operator("alice", "boss", "secret");
    Expect(*alice, "KLINE ubob@* go away",
           {Note("alice", "Added K-Line [ubob@*] to server configfile"),
            Note("alice", "*** Notice -- alice added K-Line for [ubob@*]")});
    Expect(*alice, "AKILL ucarol@127.* net ban",
           {Note("alice", "Added AKILL [ucarol@127.*] to server configfile"),
            Note("alice", "*** Global -- from irc.test: alice added AKILL for [ucarol@127.*]")});
    Expect(*alice, "KLINE *@a\\b x", {Note("alice", "*** Notice -- alice added K-Line for [*@a\\b]")});
  }
  EXPECT_EQ(instance.registry.GetDword(Kills("ucarol@127.*"), "ChatScope"), 1u);
  ASSERT_EQ(instance.Stop(), 0);
  ASSERT_TRUE(instance.Start());
  ASSERT_TRUE(instance.WaitForPort(instance.ircPort));

  auto alice = Operator("alice", "boss", "secret");
  auto dave = Client("dave");
  const struct {
    std::string nick;
    std::string reason;
  } refused[] = {{"bob", "go away"}, {"carol", "net ban"}};
  for (const auto& r : refused) {
    auto client = Connect();
    client->SendLine("NICK " + r.nick);
    client->SendLine("USER u" + r.nick + " x y :Real " + r.nick);
    EXPECT_EQ(Next(*alice), Note("alice", "*** Notice -- Unauthorized connection from " + r.nick + "[u" + r.nick +
                                              "@127.0.0.1] -- Klined:" + r.reason));
    EXPECT_EQ(Next(*client), ":irc.test 465 " + r.nick + " :You are banned from this server");
    ExpectClosed(*client, "ERROR :Closing Link: " + r.nick + "[u" + r.nick + "@127.0.0.1] (K-lined: " + r.reason + ")");
  }
  Sync(*alice);

  const std::string me = "alice";
  Expect(*alice, "UNKLINE ucarol@*", {});
  Expect(*alice, "RAKILL ubob@*", {});
  Expect(*alice, "UNKLINE ubob@*", {Note(me, "*** Notice -- alice removed K-Line for [ubob@*]")});
  Expect(*alice, "RAKILL ucarol@127.*", {Note(me, "*** Notice -- alice removed AKILL for [ucarol@127.*]")});
  EXPECT_EQ(instance.registry.SubKeys(TempRegistry::ConfigPath("ChatKills")), Lines{});
  Client("bob");
  Client("carol");
}

// Who may change the network-wide lines, their refusals, and CLEARAKILLS
// taking every AKILL (one notice each) and no K-line.
TEST_F(KillLinesTest, AkillsAskForAnAdministratorAndClearTogether) {
  StartServer([](TempRegistry& reg) { SeedOperators(reg); });
  auto alice = Operator("alice", "boss", "secret");
  auto frank = Operator("frank", "oper", "letmein");
  Drain(*alice);
  // frank reads neither server nor global notices: his lines are his
  // answers alone.
  Expect(*frank, "MODE frank -sg", {":frank MODE frank :-sg"});
  auto dave = Client("dave");
  const std::string denied = " :Permission Denied- You're not an IRC operator";
  const std::string mustBe = "*** Notice -- You must be a server administrator to perform ";
  const struct {
    LineClient* client;
    std::string line;
    Lines expected;
  } cases[] = {
      {dave.get(), "AKILL *@x.test r", {":irc.test 481 dave" + denied}},
      {dave.get(), "RAKILL *@x.test", {":irc.test 481 dave" + denied}},
      {dave.get(), "CLEARAKILLS", {":irc.test 481 dave" + denied}},
      {frank.get(), "AKILL *@x.test r", {Note("frank", mustBe + "AKILL")}},
      {frank.get(), "RAKILL *@x.test", {Note("frank", mustBe + "RAKILL")}},
      {frank.get(), "CLEARAKILLS", {Note("frank", mustBe + "ClearRAKills")}},
      {alice.get(), "AKILL", {":irc.test 461 alice AKILL :Not enough parameters"}},
      {alice.get(), "AKILL *.* r", {":irc.test 461 alice AKILL :Not enough parameters"}},
      {alice.get(), "RAKILL", {":irc.test 461 alice RAKILL :Not enough parameters"}},
      {alice.get(), "RAKILL *", {":irc.test 461 alice RAKILL :Not enough parameters"}},
      {alice.get(), "AKILL ua@one.test r1",
       {Note("alice", "Added AKILL [ua@one.test] to server configfile"),
        Note("alice", "*** Global -- from irc.test: alice added AKILL for [ua@one.test]")}},
      {alice.get(), "AKILL ub@two.test r2",
       {Note("alice", "Added AKILL [ub@two.test] to server configfile"),
        Note("alice", "*** Global -- from irc.test: alice added AKILL for [ub@two.test]")}},
      {alice.get(), "KLINE uc@three.test r3",
       {Note("alice", "Added K-Line [uc@three.test] to server configfile"),
        Note("alice", "*** Notice -- alice added K-Line for [uc@three.test]")}},
      // A mask held in the other scope already is not added again.
      {alice.get(), "AKILL UC@three.test r4", {}},
      {alice.get(), "CLEARAKILLS",
       {Note("alice", "*** Notice -- alice removed AKILL for [ub@two.test]"),
        Note("alice", "*** Notice -- alice removed AKILL for [ua@one.test]")}},
  };
  for (const auto& c : cases) Expect(*c.client, c.line, c.expected);
  Sync(*frank);
  EXPECT_EQ(instance.registry.SubKeys(TempRegistry::ConfigPath("ChatKills")), Lines{"uc@three.test"});
}

// Styles without timestamped introductions know no AKILL at all.
TEST_F(KillLinesTest, StylesOneAndThreeAnswerUnknownCommand) {
  for (int style : {1, 3}) {
    if (style == 1) {
      StartServer([&](TempRegistry& reg) { SeedOperators(reg, style); });
    } else {
      ASSERT_EQ(instance.Stop(), 0);
      ASSERT_TRUE(instance.registry.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNetStyle", style));
      ASSERT_TRUE(instance.Start());
      ASSERT_TRUE(instance.WaitForPort(instance.ircPort));
    }
    auto alice = Operator("alice", "boss", "secret");
    for (const char* word : {"AKILL", "RAKILL", "ClearRAKills"}) {
      const std::string line = std::string(word) == "ClearRAKills" ? "CLEARAKILLS" : std::string(word) + " *@x.test r";
      Expect(*alice, line, {":irc.test 421 alice " + std::string(word) + " :Unknown command"});
    }
  }
}

// In style 2 nobody here is in administrator mode, so AKILL and RAKILL
// come only from the network (see the link tests); any operator may clear.
TEST_F(KillLinesTest, StyleTwoLetsOperatorsClearButNotAdd) {
  StartServer([](TempRegistry& reg) { SeedOperators(reg, 2); });
  auto alice = Operator("alice", "boss", "secret");
  const std::string mustBe = "*** Notice -- You must be a server administrator to perform ";
  Expect(*alice, "AKILL 127.0.0.1 ubob :flood", {Note("alice", mustBe + "AKILL")});
  Expect(*alice, "RAKILL 127.0.0.1 ubob", {Note("alice", mustBe + "RAKILL")});
  Expect(*alice, "CLEARAKILLS", {});
}

// An entry written into the store by hand (as the configuration editor
// does) bans at the next reload, and the user it disconnects is told why.
TEST_F(KillLinesTest, AReloadEnforcesAnEntryWrittenIntoTheStore) {
  StartServer([](TempRegistry& reg) { SeedOperators(reg); });
  auto bob = Client("bob");
  auto carol = Client("carol");
  TempRegistry& reg = instance.registry;
  ASSERT_TRUE(reg.SetString(Kills("ubob@127.0.0.1"), "ChatUid", "ubob"));
  ASSERT_TRUE(reg.SetString(Kills("ubob@127.0.0.1"), "ChatHostName", "127.0.0.1"));
  ASSERT_TRUE(reg.SetString(Kills("ubob@127.0.0.1"), "ChatComment", "by hand"));
  ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath(), "ChatConfigTime", DWORD(std::time(nullptr) + 100)));
  ExpectClosed(*bob, "ERROR :Closing Link: bob[ubob@127.0.0.1] (K-lined: by hand)");
  Sync(*carol);
}

}  // namespace
