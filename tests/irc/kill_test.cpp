// KILL in one process: who may kill whom, how the killer, path and reason
// are read from each kind of kill, what the victim, its rooms, the
// operators and the other servers are told, and which kills a link may
// not order.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "platform/format.h"
#include "runtime/log.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// irc.test with two linked peers: the operator oper and alice here, rob
// behind peer.test, and on far.test the operator ropr, the operator irc
// (named like a server's first label) and the plain user rnon. alice, oper
// and rob share #room; oper reads the server notices.
class KillTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    operConn = OpenClient();
    aliceConn = OpenClient();
    peerConn = OpenLink("peer.test");
    farConn = OpenLink("far.test");
    Populate();
  }
  void Populate() {
    oper = AddUser("oper", {.via = operConn.get()});
    oper->isOperator = true;
    oper->globalOperator = true;
    alice = AddUser("alice", {.via = aliceConn.get()});
    rob = AddUser("rob", {.via = peerConn.get()});
    ropr = AddUser("ropr", {.via = farConn.get(), .host = std::string("host.far")});
    ropr->isOperator = true;
    IrcUser* irc = AddUser("irc", {.via = farConn.get()});
    irc->isOperator = true;
    AddUser("rnon", {.via = farConn.get()});
    AddRoom("#room", {alice, oper, rob});
    AddRoom("~srvrmsgs", {oper});
    TakeAll();
  }
  // The handler as the parser leaves it on connection: nick holds the
  // line's prefix on a link.
  int Kill(IrcConnection& connection, const std::string& prefix, const std::string& parameters) {
    if (connection.serverLink != nullptr) connection.nick = prefix;
    return Run(connection, &IrcConnection::OnKill, parameters);
  }
  bool Online(const std::string& nick) {
    guard.Acquire();
    const bool online = FindUser(nick) != nullptr;
    guard.Release();
    return online;
  }

  std::unique_ptr<CapturingConnection> operConn, aliceConn, peerConn, farConn;
  IrcUser *oper, *alice, *rob, *ropr;
};

// Each kind of kill of rob (behind peer.test) read into killer, path and
// reason: the operator notice, rob's QUIT in his room here, and the KILL
// line to every linked server but the one it came from, with this server
// added to the path (a connection without a socket has no address).
TEST_F(KillTest, KillerPathAndReasonOfEachKindOfKill) {
  struct Case {
    const char* what;
    const char* killer;  // "" for a server
    bool fromFar;        // decided on or received over far.test's link
    const char* text;
    int mode;
    const char* notice;
    const char* quit;
    const char* killLine;
    bool toFar;
  };
  const std::vector<Case> cases = {
      {"local operator", "oper", false, "spam", 1, "From oper Path: host.example!oper (spam)", "Killed (oper (spam))",
       ":oper KILL rob :irc.test[]!host.example!oper (spam)", true},
      {"relayed operator", "ropr", true, "far.test[1.2.3.4]!host.far!ropr (flood)", 1,
       "From ropr Path: far.test[1.2.3.4]!host.far!ropr (flood)", "Killed (ropr (flood))",
       ":ropr KILL rob :irc.test[]!far.test[1.2.3.4]!host.far!ropr (flood)", false},
      // The killer's nick also begins the path: the path still ends at the
      // last "!" of the first word.
      {"killer named like the path", "irc", true, "irc.far[1.2.3.4]!irc (x y)", 1,
       "From irc Path: irc.far[1.2.3.4]!irc (x y)", "Killed (irc (x y))",
       ":irc KILL rob :irc.test[]!irc.far[1.2.3.4]!irc (x y)", false},
      {"relayed without a path", "ropr", true, "ropr   (bare)", 1, "From ropr Path: host.far!ropr (bare)",
       "Killed (ropr (bare))", ":ropr KILL rob :irc.test[]!host.far!ropr (bare)", false},
      {"server, relayed", "", true, "far.test!ropr (gone)", 1, "From ropr Path: far.test!ropr (gone)",
       "Killed (ropr (gone))", ":irc.test KILL rob :irc.test[]!far.test!ropr (gone)", false},
      {"server, relayed, no bang", "", true, "far.test (gone)", 1, "From far.test Path: far.test (gone)",
       "Killed (far.test (gone))", ":irc.test KILL rob :irc.test[]!far.test (gone)", false},
      {"server's own", "", true, "Nick collision", 2, "From irc.test Path: irc.test (Nick collision)",
       "Killed (irc.test (Nick collision))", ":irc.test KILL rob :irc.test[]!irc.test (Nick collision)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetTables();
    Populate();
    IrcConnection& on = c.fromFar ? static_cast<IrcConnection&>(*farConn) : *operConn;
    guard.Acquire();
    IrcUser* killer = *c.killer != '\0' ? FindUser(c.killer) : nullptr;
    EXPECT_EQ(on.KillUser(FindUser("rob"), killer, c.text, &guard, c.mode), 0);
    EXPECT_EQ(FindUser("rob"), nullptr);
    guard.Release();
    EXPECT_EQ(operConn->Take(), (Lines{std::string(":irc.test NOTICE oper :*** Notice -- Received KILL message for "
                                                   "rob. ") + c.notice,
                                       std::string(":rob!urob@host.example QUIT :") + c.quit}));
    EXPECT_EQ(aliceConn->Take(), Lines{std::string(":rob!urob@host.example QUIT :") + c.quit});
    EXPECT_EQ(peerConn->Take(), Lines{c.killLine});
    EXPECT_EQ(farConn->Take(), c.toFar ? Lines{c.killLine} : Lines{});
  }
}

// A local operator's kill of a local user: the victim gets the KILL line
// and its closing line, its room the QUIT, the other servers only the QUIT,
// and the audit log its sign-off.
TEST_F(KillTest, LocalKillReachesOtherServersOnlyAsTheQuit) {
  std::vector<std::string> logged;
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  theIrcConfig().audit = true;
  EXPECT_EQ(Kill(*operConn, "", "alice :bye now"), 0);
  theIrcConfig().audit = false;
  SetLogSink(nullptr);

  EXPECT_FALSE(Online("alice"));
  EXPECT_EQ(aliceConn->Take(), (Lines{":oper!uoper@host.example KILL alice :host.example!oper (bye now)",
                                      "ERROR :Closing Link: alice[ualice@host.example] (Local kill by oper (bye now))"}));
  const Lines oper = operConn->Take();
  EXPECT_EQ(oper, (Lines{":irc.test NOTICE oper :*** Notice -- Received KILL message for alice. From oper Path: "
                         "host.example!oper (bye now)",
                         ":alice!ualice@host.example QUIT :Local kill by oper (bye now)"}));
  EXPECT_EQ(peerConn->Take(), Lines{":alice QUIT :Local kill by oper (bye now)"});
  EXPECT_EQ(farConn->Take(), Lines{":alice QUIT :Local kill by oper (bye now)"});
  bool signoff = false;
  for (const std::string& line : logged)
    if (line.find("SIGNOFF alice host.example \"Local kill by oper (bye now)\"") != std::string::npos) signoff = true;
  EXPECT_TRUE(signoff);
}

// A remote operator's kill of a user here: not a local kill, so the other
// servers hear the KILL (not the link it came over), and the victim is
// told and closed.
TEST_F(KillTest, RelayedKillOfALocalUserGoesOnToTheOtherServers) {
  EXPECT_EQ(Kill(*farConn, "ropr", "alice :far.test!host.far!ropr (flood)"), 0);
  EXPECT_FALSE(Online("alice"));
  EXPECT_EQ(aliceConn->Take(), (Lines{":ropr!uropr@host.far KILL alice :far.test!host.far!ropr (flood)",
                                      "ERROR :Closing Link: alice[ualice@host.example] (Killed (ropr (flood)))"}));
  EXPECT_EQ(peerConn->Take(), Lines{":ropr KILL alice :far.test!host.far!ropr (flood)"});
  EXPECT_EQ(farConn->Take(), Lines{});
}

// The refusals: each leaves the victim online and tells only the sender.
TEST_F(KillTest, RefusalsTellOnlyTheSender) {
  guard.Acquire();
  IrcUser* agent = new IrcUser("Agent", &UserTable(), aliceConn->GetConnectionId() + 100, false);
  agent->serviceAgent = true;
  agent->registered = true;
  agent->serverName = "irc.test";
  IrcUser* farAgent = new IrcUser("FarAgent", &UserTable(), farConn->GetConnectionId(), true);
  farAgent->serviceAgent = true;
  farAgent->registered = true;
  farAgent->serverName = "far.test";
  guard.Release();
  const std::string adminOnly = ":irc.test NOTICE oper :***Notice -- must be an administrator on %s in order to "
                                "KILL its service agent";
  struct Case {
    const char* what;
    bool operator_;
    bool global;
    bool admin;
    const char* parameters;
    const char* victim;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"no nick", true, true, false, "", "", ":irc.test 461 oper KILL :Not enough parameters"},
      {"not an operator", false, false, false, "alice :x", "alice",
       ":irc.test 481 oper :Permission Denied- You're not an IRC operator"},
      {"no such nick", true, true, false, "nobody :x", "", ":irc.test 401 oper nobody :No such nick/channel"},
      {"local operator, remote victim", true, false, false, "rob :x", "rob",
       ":irc.test NOTICE oper :Nick [rob] isn't on your server"},
      {"agent, not an administrator", true, true, false, "Agent :x", "Agent", Format(adminOnly.c_str(), "irc.test")},
      {"agent elsewhere", true, true, true, "FarAgent :x", "FarAgent", Format(adminOnly.c_str(), "far.test")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    oper->isOperator = c.operator_;
    oper->globalOperator = c.global;
    oper->isAdmin = c.admin;
    EXPECT_EQ(Kill(*operConn, "", c.parameters), 0);
    EXPECT_EQ(operConn->Take(), Lines{c.answer});
    if (*c.victim != '\0') {
      EXPECT_TRUE(Online(c.victim));
    }
    EXPECT_EQ(aliceConn->Take(), Lines{});
    EXPECT_EQ(peerConn->Take(), Lines{});
    EXPECT_EQ(farConn->Take(), Lines{});
  }
  // A local administrator-operator may remove the agent of this server,
  // and a local operator without global rights a user of this server.
  oper->isAdmin = true;
  Kill(*operConn, "", "Agent :x");
  EXPECT_FALSE(Online("Agent"));
  oper->isAdmin = false;
  oper->globalOperator = false;
  Kill(*operConn, "", "alice :x");
  EXPECT_FALSE(Online("alice"));
}

// A nick given up moments ago still finds its user.
TEST_F(KillTest, FollowsARecentNickChange) {
  guard.Acquire();
  ASSERT_TRUE(alice->ChangeNick("alys"));
  aliceConn->nick = "alys";
  AddWhowasEntry("alice", *alice);
  guard.Release();
  TakeAll();
  Kill(*operConn, "", "alice :x");
  EXPECT_FALSE(Online("alys"));
  const Lines lines = aliceConn->Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], ":oper!uoper@host.example KILL alys :host.example!oper (x)");
}

// What a link may order: a kill in the name of one of its servers or
// operators. Its plain users' kills, and a server's kill of a nick nobody
// holds, change nothing and answer nothing.
TEST_F(KillTest, ALinkKillsOnlyInTheNameOfItsServersAndOperators) {
  EXPECT_EQ(Kill(*farConn, "rnon", "alice :far.test!host.example!rnon (x)"), 0);
  EXPECT_EQ(Kill(*farConn, "far.test", "nobody :far.test (x)"), 0);
  EXPECT_EQ(Kill(*farConn, "", "nobody :far.test (x)"), 0);
  EXPECT_TRUE(Online("alice"));
  for (CapturingConnection* c : {operConn.get(), aliceConn.get(), peerConn.get(), farConn.get()})
    EXPECT_EQ(c->Take(), Lines{});

  EXPECT_EQ(Kill(*farConn, "far.test", "alice :far.test (Nick collision)"), 0);
  EXPECT_FALSE(Online("alice"));
  EXPECT_EQ(aliceConn->Take(),
            (Lines{":irc.test KILL alice :far.test (Nick collision)",
                   "ERROR :Closing Link: alice[ualice@host.example] (Killed (far.test (Nick collision)))"}));
  EXPECT_EQ(peerConn->Take(), Lines{":irc.test KILL alice :far.test (Nick collision)"});
}

}  // namespace
