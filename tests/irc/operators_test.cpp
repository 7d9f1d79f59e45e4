// Operators against the real executable: OPER with its definitions, host
// masks and pause, SETOPER and ADMINOPER, and who hears WALLOPS, GLOBOPS
// and the server notices; every reply compared line for line.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "runtime/hash_table.h"
#include "runtime/message.h"
#include "runtime/thread_context.h"
#include "tests/irc/irc_fixture.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class OperatorsTest : public IrcServerTest {
 protected:
  // One operator definition below "ChatOper"; hosts are (user mask, host
  // mask) pairs, stored under sub-keys named in list order.
  static void SeedOperator(TempRegistry& reg, const std::string& name, const std::string& password, bool admin,
                           const std::vector<std::pair<std::string, std::string>>& hosts) {
    const std::string key = TempRegistry::ConfigPath("ChatOper\\" + name);
    ASSERT_TRUE(reg.SetString(key, "ChatPasswd", password));
    ASSERT_TRUE(reg.SetDword(key, "ChatAdmin", admin ? 1 : 0));
    ASSERT_TRUE(reg.SetDword(key, "ChatScope", 1));
    int index = 0;
    for (const auto& [user, host] : hosts) {
      const std::string entry = key + Format("\\ChatOhosts\\h%d", ++index);
      ASSERT_TRUE(reg.SetString(entry, "ChatUid", user));
      ASSERT_TRUE(reg.SetString(entry, "ChatHostName", host));
    }
  }

  // "boss" may administer, "oper" may not; "faraway" matches none of the
  // test's clients (all from 127.0.0.1), each of its masks in another way.
  static void SeedOperators(TempRegistry& reg, int netStyle = 0) {
    SeedOperator(reg, "boss", "Corr3ct Horse", true, {{"*", "127.0.0.1"}});
    SeedOperator(reg, "oper", "letmein", false, {{"*", "*"}});
    SeedOperator(reg, "faraway", "Far-Pw", false,
                 {{"nobody", "10.9.9.9"}, {"ualice", "10.9.9.9"}, {"x*", "127.0.0.*"}});
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatAudit", 1));
    if (netStyle != 0) {
      ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNetStyle", netStyle));
    }
  }

  // What StartServer does, with the protocol trace on ("-log"), so that the
  // log holds every line the server received and sent.
  void StartTraced(const Seed& seed) {
    TempRegistry& reg = instance.registry;
    const std::string everyone = TempRegistry::ConfigPath("ChatClient\\Everyone");
    ASSERT_TRUE(reg.SetString(everyone, "ChatUid", "*"));
    ASSERT_TRUE(reg.SetString(everyone, "ChatPasswd", "*"));
    ASSERT_TRUE(reg.SetString(everyone, "ChatHostName", "*"));
    ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "irc.test"));
    ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatNoSpoof", 0));
    seed(reg);
    instance.env["TZ"] = "UTC";
    ASSERT_TRUE(instance.Start({"-log"}));
    ASSERT_TRUE(instance.WaitForPort(instance.ircPort));
  }

  // Sends line and expects exactly these lines back, then nothing more.
  void Expect(LineClient& client, const std::string& line, const Lines& expected) {
    client.SendLine(line);
    EXPECT_EQ(NextLines(client, expected.size()), expected) << line;
    Sync(client);
  }

  // Makes nick an operator through a definition; youAre and modes are what
  // its grant answers.
  void Oper(LineClient& client, const std::string& nick, const std::string& definition, const std::string& password,
            const std::string& youAre, const std::string& modes) {
    Expect(client, "OPER " + definition + " " + password,
           {":irc.test 381 " + nick + " :You are now " + youAre, ":" + nick + " MODE " + nick + " :" + modes});
  }
};

TEST_F(OperatorsTest, OperAnswersEveryCaseAndKeepsPasswordsOutOfTheLog) {
  // Nearly real time, so that the pause is long enough for another
  // client's command to be served meanwhile; the trace is on, so that the
  // log shows every line the server received.
  instance.env["LOQUORIUM_TIME_SCALE"] = "4";
  StartTraced([](TempRegistry& reg) { SeedOperators(reg); });

  auto alice = Client("alice");
  auto bob = Client("bob");
  const std::string notEnough = ":irc.test 461 alice OPER :Not enough parameters";
  const std::string noLines = ":irc.test 491 alice :No O-lines for your host";
  const struct {
    std::string line;
    Lines expected;
  } cases[] = {
      {"OPER", {notEnough}},
      {"OPER boss", {notEnough}},
      {"OPER boss   ", {notEnough}},
      {"OPER nosuch Nosuch-Pw1", {noLines, ":irc.test 509 alice :Operator definition nosuch was not found in the configuration"}},
      // The right password does not help from a host the definition does
      // not list; the name is found in any case.
      {"OPER FarAway Far-Pw",
       {noLines, ":irc.test 506 alice :Your user information doesn't match operator definition faraway.",
        ":irc.test 507 alice :Your userid(ualice) and hostname(127.0.0.1) must match one of the following entries:",
        ":irc.test 508 alice :userid:nobody  hostname:10.9.9.9    Neither your userid or hostname are a match",
        ":irc.test 508 alice :userid:ualice  hostname:10.9.9.9    Your userid matches, but your hostname doesn't",
        ":irc.test 508 alice :userid:x*  hostname:127.0.0.*    Your hostname matches, but your userid doesn't"}},
      {"OPER boss WrongGuess77", {":irc.test 464 alice :Password Incorrect"}},
      {"OPER boss Corr3ct", {":irc.test 464 alice :Password Incorrect"}},
      // The password is the whole rest of the line.
      {"OPER Boss Corr3ct Horse",
       {":irc.test 381 alice :You are now a Server Administrator", ":alice MODE alice :+owsgca"}},
      // An operator already: nothing changes and nothing is said.
      {"OPER oper letmein", {}},
  };
  for (const auto& c : cases) Expect(*alice, c.line, c.expected);

  // The pause lets go of the server: bob is answered while alice waits.
  // alice now reads the global notices, her own failure's among them.
  alice->SendLine("OPER boss WrongAgain55");
  Sync(*bob);
  EXPECT_EQ(NextLines(*alice, 2),
            (Lines{":irc.test NOTICE alice :*** Global -- from irc.test: Failed OPER attempt by alice "
                   "(ualice@127.0.0.1) [boss]",
                   ":irc.test 464 alice :Password Incorrect"}));
  Sync(*alice);

  ASSERT_TRUE(instance.WaitForLog("BADOPERPASS alice 127.0.0.1 boss", 20000, "Loquorium", 3));
  ASSERT_TRUE(instance.WaitForLog("OPER alice 127.0.0.1 Administrator"));
  const std::string log = instance.Log();
  for (const char* secret : {"Nosuch-Pw1", "Far-Pw", "WrongGuess77", "Corr3ct", "Horse", "letmein", "WrongAgain55"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " is in the log";
  // Only the wrong passwords of found definitions are audited.
  EXPECT_EQ(LoquoriumInstance::Count(log, "BADOPERPASS"), 3);
}

TEST_F(OperatorsTest, BroadcastsReachExactlyTheirReaders) {
  StartServer([](TempRegistry& reg) { SeedOperators(reg); });
  auto alice = Client("alice");  // administrator: w, s and g
  auto bob = Client("bob");      // reads WALLOPS only
  auto carol = Client("carol");  // reads nothing
  auto dave = Client("dave");    // reads GLOBOPS, but is no operator
  Oper(*alice, "alice", "boss", "Corr3ct Horse", "a Server Administrator", "+owsgca");
  Expect(*bob, "MODE bob +w", {":bob MODE bob :+w"});
  Expect(*dave, "MODE dave +g", {":dave MODE dave :+g"});
  auto quiet = [&] {
    for (LineClient* client : {alice.get(), bob.get(), carol.get(), dave.get()}) Sync(*client);
  };

  Expect(*bob, "WALLOPS :not mine", {":irc.test 481 bob :Permission Denied- You're not an IRC operator"});
  Expect(*bob, "GLOBOPS :not mine", {":irc.test 481 bob :Permission Denied- You're not an IRC operator"});
  Expect(*alice, "WALLOPS", {":irc.test 461 alice WALLOPS :Not enough parameters"});
  quiet();

  // WALLOPS carries the sender's nick alone, and reaches the sender too.
  alice->SendLine("WALLOPS :hello readers");
  EXPECT_EQ(Next(*alice), ":alice WALLOPS :hello readers");
  EXPECT_EQ(Next(*bob), ":alice WALLOPS :hello readers");
  quiet();

  // An operator's GLOBOPS is for operators among the readers.
  alice->SendLine("GLOBOPS :operators only");
  EXPECT_EQ(Next(*alice), ":irc.test NOTICE alice :*** Global -- from alice: operators only");
  quiet();

  // GNOTICE is a word between servers.
  Expect(*alice, "GNOTICE :x", {":irc.test 421 alice GNOTICE :Unknown command"});

  // A notice the server raises itself goes to every reader.
  Expect(*carol, "OPER nosuch pw",
         {":irc.test 491 carol :No O-lines for your host",
          ":irc.test 509 carol :Operator definition nosuch was not found in the configuration"});
  EXPECT_EQ(Next(*alice),
            ":irc.test NOTICE alice :*** Global -- from irc.test: Failed OPER attempt by carol (ucarol@127.0.0.1) "
            "[No O-Lines]");
  EXPECT_EQ(Next(*dave),
            ":irc.test NOTICE dave :*** Global -- from irc.test: Failed OPER attempt by carol (ucarol@127.0.0.1) "
            "[No O-Lines]");
  quiet();
  Expect(*carol, "OPER boss nope", {":irc.test 464 carol :Password Incorrect"});
  EXPECT_EQ(Next(*alice),
            ":irc.test NOTICE alice :*** Global -- from irc.test: Failed OPER attempt by carol (ucarol@127.0.0.1) "
            "[boss]");
  EXPECT_EQ(Next(*dave),
            ":irc.test NOTICE dave :*** Global -- from irc.test: Failed OPER attempt by carol (ucarol@127.0.0.1) "
            "[boss]");
  quiet();

  // A new operator is announced to the readers of server notices; the new
  // operator reads them only from then on.
  Oper(*carol, "carol", "oper", "letmein", "an IRC Operator", "+owsgc");
  EXPECT_EQ(Next(*alice), ":irc.test NOTICE alice :*** Notice -- carol (ucarol@127.0.0.1) is now an IRC Operator (O)");
  quiet();
  carol->SendLine("GLOBOPS second");
  EXPECT_EQ(Next(*alice), ":irc.test NOTICE alice :*** Global -- from carol: second");
  EXPECT_EQ(Next(*carol), ":irc.test NOTICE carol :*** Global -- from carol: second");
  quiet();
}

TEST_F(OperatorsTest, SetOperAndAdminOperFollowTheAdministratorsRights) {
  StartServer([](TempRegistry& reg) { SeedOperators(reg); });
  auto alice = Client("alice");  // administrator
  auto bob = Client("bob");
  auto frank = Client("frank");  // operator without administrator rights
  Oper(*alice, "alice", "boss", "Corr3ct Horse", "a Server Administrator", "+owsgca");
  Oper(*frank, "frank", "oper", "letmein", "an IRC Operator", "+owsgc");
  EXPECT_EQ(Next(*alice), ":irc.test NOTICE alice :*** Notice -- frank (ufrank@127.0.0.1) is now an IRC Operator (O)");
  Sync(*alice);

  const std::string notAdmin = " You are not authorized for You must be an administrator to use this command";
  const std::string badKind = " SetOper :Invalid parameters. Only ADMIN, OPER, and LOCAL are valid";
  Expect(*bob, "SETOPER bob +ADMIN", {":irc.test 499 bob" + notAdmin});
  Expect(*frank, "SETOPER bob +OPER", {":irc.test 499 frank" + notAdmin});
  Expect(*alice, "SETOPER nobody +OPER", {":irc.test 498 alice nobody :user is not currently signed on"});
  Expect(*alice, "SETOPER bob +KING", {":irc.test 487 alice" + badKind});
  Expect(*alice, "SETOPER bob", {":irc.test 487 alice" + badKind});
  Sync(*bob);

  // Each change reaches the readers of server notices and of WALLOPS (the
  // administrator and frank) as the notice of a new operator, if any, and
  // the administrator's report.
  auto readersGet = [&](const std::string& notice, const std::string& params) {
    for (LineClient* reader : {alice.get(), frank.get()}) {
      const std::string nick = reader == alice.get() ? "alice" : "frank";
      Lines expected;
      if (!notice.empty()) expected.push_back(":irc.test NOTICE " + nick + " :*** Notice -- " + notice);
      expected.push_back(":irc.test WALLOPS :Server Admin alice issued SetOper " + params);
      EXPECT_EQ(NextLines(*reader, expected.size()), expected) << params;
      Sync(*reader);
    }
  };

  // A local operator.
  alice->SendLine("SETOPER bob LOCAL");
  EXPECT_EQ(NextLines(*bob, 3), (Lines{":irc.test 381 bob :You are now an IRC Operator", ":bob MODE bob :+owsgc",
                                       ":irc.test WALLOPS :Server Admin alice issued SetOper bob LOCAL"}));
  Sync(*bob);
  readersGet("bob (ubob@127.0.0.1) is now an IRC Operator (o)", "bob LOCAL");

  // Removing takes any word, also after a lone sign; the reader modes go
  // with the status.
  alice->SendLine("SETOPER bob - whatever");
  EXPECT_EQ(Next(*bob), ":bob MODE bob :-owscg");
  Sync(*bob);
  readersGet("", "bob - whatever");

  // Administrator rights; renewing a grant takes the old one away first.
  alice->SendLine("SETOPER bob +admin");
  EXPECT_EQ(NextLines(*bob, 3), (Lines{":irc.test 381 bob :You are now a Server Administrator", ":bob MODE bob :+owsgca",
                                       ":irc.test WALLOPS :Server Admin alice issued SetOper bob +admin"}));
  Sync(*bob);
  readersGet("bob (ubob@127.0.0.1) is now an IRC Operator (and Server Admin)", "bob +admin");

  // A plain OPER grant to an administrator leaves no administrator rights
  // behind: bob keeps his reader modes and reads his own notice now.
  alice->SendLine("SETOPER bob OPER");
  EXPECT_EQ(NextLines(*bob, 4),
            (Lines{":bob MODE bob :-ao", ":irc.test 381 bob :You are now an IRC Operator",
                   ":irc.test NOTICE bob :*** Notice -- bob (ubob@127.0.0.1) is now an IRC Operator (O)",
                   ":bob MODE bob :+o"}));
  EXPECT_EQ(Next(*bob), ":irc.test WALLOPS :Server Admin alice issued SetOper bob OPER");
  Sync(*bob);
  readersGet("bob (ubob@127.0.0.1) is now an IRC Operator (O)", "bob OPER");
  Expect(*bob, "ADMINOPER", {});
  Expect(*bob, "SETOPER frank -OPER", {":irc.test 499 bob" + notAdmin});

  // ADMINOPER gives back administrator mode to one whose definition allows
  // it, and to nobody else.
  Expect(*alice, "MODE alice -a", {":alice MODE alice :-a"});
  Expect(*alice, "ADMINOPER", {":alice MODE alice :+a"});
  Expect(*frank, "ADMINOPER", {});
  Sync(*bob);
}
TEST_F(OperatorsTest, StyleOneGivesNoDiagnosticsAndNoGlobops) {
  StartServer([](TempRegistry& reg) { SeedOperators(reg, 1); });
  auto alice = Client("alice");
  Expect(*alice, "OPER nosuch pw", {":irc.test 491 alice :No O-lines for your host"});
  Expect(*alice, "OPER faraway Far-Pw", {":irc.test 491 alice :No O-lines for your host"});
  Oper(*alice, "alice", "boss", "Corr3ct Horse", "an IRC Operator", "+ows");
  Expect(*alice, "GLOBOPS :nobody hears this", {});
  Expect(*alice, "WALLOPS :but this", {":alice WALLOPS :but this"});
}

// ---------------------------------------------------------------- from links

// Links cannot be made from outside yet, so what WALLOPS, GLOBOPS and
// GNOTICE do when they arrive over one is shown in-process: an IRC server
// (not started) whose connections keep what is queued for them.
// "reader" is a local operator reading WALLOPS and GLOBOPS, "watcher" a
// local user reading GLOBOPS only, "far" an operator behind link a.test
// that reads WALLOPS; b.test is a link of this kind, old.test one that
// announced version 110.
class NoticeListsInProcessTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    AcceptLines();
    for (auto* c : {&reader, &watcher}) Open(*c);
    for (auto* c : {&linkA, &linkB, &linkOld}) {
      const char* name = c == &linkA ? "a.test" : c == &linkB ? "b.test" : "old.test";
      Open(*c);
      AddLink(**c, name, c == &linkOld ? "110" : "111");
      (*c)->nick = name;
    }
    guard.Acquire();
    Local("reader", *reader, true);
    Local("watcher", *watcher, false);
    AddUser("far", {.via = linkA.get(), .host = "far.example"})->isOperator = true;
    AddRoom(kWallopsChannel, {Find("reader"), Find("far")});
    AddRoom(kGlobopsChannel, {Find("reader"), Find("watcher")});
    guard.Release();
  }

  // Puts the three users into the server-notice list; reader also reads
  // the connection notices.
  void ReadServerNotices() {
    guard.Acquire();
    AddRoom(kServerNoticeChannel, {Find("reader"), Find("watcher"), Find("far")});
    Find("reader")->connectionNotices = true;
    guard.Release();
  }

  static IrcUser* Find(const std::string& nick) { return static_cast<IrcUser*>(UserTable().Find(nick)); }
  void Open(std::unique_ptr<CapturingConnection>& c) {
    c = OpenClient();
    ASSERT_TRUE(c->OnOpen(0));
    ASSERT_EQ(c->stateMachine.state, 2);
  }
  void Local(const std::string& nick, CapturingConnection& c, bool isOperator) {
    AddUser(nick, {.via = &c, .host = "127.0.0.1"})->isOperator = isOperator;
    c.registered = true;
  }

  // What each connection received, in the order reader, watcher, a, b, old.
  std::vector<Lines> Received() {
    std::vector<Lines> all;
    for (auto* c : {&reader, &watcher, &linkA, &linkB, &linkOld}) all.push_back((*c)->Take());
    return all;
  }

  std::unique_ptr<CapturingConnection> reader, watcher, linkA, linkB, linkOld;
};

TEST_F(NoticeListsInProcessTest, StayLocalOrTravelOnAsEachWordRequires) {
  const std::string globalFromA = ":irc.test NOTICE %s :*** Global -- from a.test: split ahead";
  const struct {
    CapturingConnection* from;
    std::string line;
    std::vector<Lines> expected;  // reader, watcher, a.test, b.test, old.test
  } cases[] = {
      // WALLOPS from a link reaches the local readers only, never a server.
      {nullptr, ":a.test WALLOPS :maintenance", {{":a.test WALLOPS :maintenance"}, {}, {}, {}, {}}},
      {nullptr, ":far WALLOPS :from afar", {{":far WALLOPS :from afar"}, {}, {}, {}, {}}},
      // A server's global notice goes to every reader and on to the other
      // links of this kind; a user's to the operators among the readers.
      {nullptr,
       ":a.test GNOTICE :split ahead",
       {{Format(globalFromA.c_str(), "reader")},
        {Format(globalFromA.c_str(), "watcher")},
        {},
        {":a.test GNOTICE :split ahead"},
        {}}},
      {nullptr,
       ":far GLOBOPS :look here",
       {{":irc.test NOTICE reader :*** Global -- from far: look here"}, {}, {}, {":far GNOTICE :look here"}, {}}},
      // Raised here: every link of this kind gets it, with the sender's nick.
      {reader.get(),
       "GLOBOPS :ours",
       {{":irc.test NOTICE reader :*** Global -- from reader: ours"},
        {},
        {":reader GNOTICE :ours"},
        {":reader GNOTICE :ours"},
        {}}},
  };
  for (const auto& c : cases) {
    CapturingConnection* from = c.from != nullptr ? c.from : linkA.get();
    EXPECT_TRUE(from->OnLine(kLineReceived, c.line.c_str())) << c.line;
    EXPECT_EQ(Received(), c.expected) << c.line;
  }

  // Outside the styles that know global notices nothing is delivered.
  theIrcConfig().netStyle = 1;
  EXPECT_TRUE(linkA->OnLine(kLineReceived, ":a.test GNOTICE :quiet"));
  EXPECT_EQ(Received(), std::vector<Lines>(5));
  theIrcConfig().netStyle = 0;
}

TEST_F(NoticeListsInProcessTest, ServerNoticesGoToLocalReadersAsAsked) {
  ReadServerNotices();
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  auto* reader = static_cast<IrcUser*>(UserTable().Find("reader"));
  const Lines none;
  auto notice = [](const std::string& nick, const std::string& text) { return ":irc.test NOTICE " + nick + " :" + text; };
  // With or without its ":" the text gives the same line; the remote
  // reader behind a.test is never sent one.
  for (const std::string text : {"*** Notice -- one", ":*** Notice -- one"}) {
    server->SendServerNotice(nullptr, text, &guard, false, false);
    EXPECT_EQ(Received(), (std::vector<Lines>{{notice("reader", "*** Notice -- one")},
                                              {notice("watcher", "*** Notice -- one")}, none, none, none}))
        << text;
  }
  server->SendServerNotice(reader, "about reader", &guard, false, false);
  EXPECT_EQ(Received(), (std::vector<Lines>{none, {notice("watcher", "about reader")}, none, none, none}));
  server->SendServerNotice(reader, "about reader", &guard, true, false);
  EXPECT_EQ(Received(), (std::vector<Lines>{{notice("reader", "about reader")}, {notice("watcher", "about reader")},
                                            none, none, none}));
  // Connection notices: operators with mode c only.
  server->SendServerNotice(nullptr, "connecting", &guard, true, true);
  EXPECT_EQ(Received(), (std::vector<Lines>{{notice("reader", "connecting")}, none, none, none, none}));
}

}  // namespace
