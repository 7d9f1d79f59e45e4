// The commands for the service agents, the linked servers and the
// administrators, in one process: who may send each, how a challenge is
// passed on or settled, what the agent's replies and the cleaning of dead
// rooms and ghosts do, and how the services nick spreads.
#include "irc/services_interface.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "runtime/clock.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The first two blanks separate nick, password and text, and later blanks belong to the text.
// Quotes around a password are removed, so \"\" gives an empty one, which lets a challenge carry
// text without a password. Missing fields come out empty rather than as an error.
TEST(ChallengeFieldsTest, SplitsAtSingleBlanksAndUnquotesThePassword) {
  struct Case {
    const char* parameters;
    const char* nick;
    const char* password;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"alice secret", "alice", "secret", ""},
      {"alice \"\" Contact the admin at x", "alice", "", "Contact the admin at x"},
      {"alice \"quoted\" ", "alice", "quoted", ""},
      {"alice pw Password mismatch", "alice", "pw", "Password mismatch"},
      {"alice", "alice", "", ""},
      // A lone quote is a password of its own, not an opening quote.
      {"alice \" x", "alice", "\"", "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameters);
    const ChallengeFields fields = SplitChallenge(c.parameters);
    EXPECT_EQ(fields.nick, c.nick);
    EXPECT_EQ(fields.password, c.password);
    EXPECT_EQ(fields.text, c.text);
  }
}

// The range is ten numbers per user and at least 10, so 300 users give 3000. It stays so up to
// candidate 1001 and is doubled to 6000 from candidate 1002. At candidate 2001 the result is 0
// whatever the number of users, which means there is no range left to draw from.
TEST(GuestDrawTest, RangeGrowsWithTheUsersAndDoublesAfterTheFirstThousandAndOne) {
  struct Case {
    int users;
    int candidate;
    std::int64_t range;
  };
  const std::vector<Case> cases = {
      {0, 1, 10},      {1, 1, 10},         {300, 1, 3000},   {300, 1001, 3000},
      {300, 1002, 6000}, {300, 2000, 6000}, {300, 2001, 0},   {0, 2001, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.users << " users, candidate " << c.candidate);
    EXPECT_EQ(GuestDrawRange(c.users, c.candidate), c.range);
  }
}

// The first argument is the time the agent left, and 0 stands for no such time, so it must not be
// read as a very old one. The limit is inclusive: with 6 hours, 21599 seconds are too few and
// 21600 are enough. A fixed now keeps the edge exact.
TEST(DeadChannelTest, SixWholeHoursWithoutAnAgent) {
  const std::time_t now = 1'000'000;
  EXPECT_FALSE(IsDeadChannel(0, now, 6));                            // agent present, or never had one
  EXPECT_FALSE(IsDeadChannel(now - (5 * 3600 + 59 * 60), now, 6));   // 5 h 59 min
  EXPECT_FALSE(IsDeadChannel(now - (6 * 3600 - 1), now, 6));
  EXPECT_TRUE(IsDeadChannel(now - 6 * 3600, now, 6));
  EXPECT_TRUE(IsDeadChannel(now - 30 * 3600, now, 6));
}

// irc.test with the agent "Services" (the nickname-services nick), the
// users alice and bob here, rob behind peer.test and far behind far.test.
class ServicesInterfaceTest : public IrcStateTest {
 protected:
  // Two links are opened so that a test can tell passing a line on to the other server from
  // sending it back over the link it came from. The connections come first because AddUser ties
  // each user to one of them.
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    AcceptLines();
    agentConn = OpenClient();
    aliceConn = OpenClient();
    bobConn = OpenClient();
    peerConn = OpenLink("peer.test");
    farConn = OpenLink("far.test");
    agent = AddUser("Services", {.via = agentConn.get()});
    // The flag makes a local user an agent, not the nick. A user who merely holds the configured
    // services nick, as bob does in a later test, is not treated as one.
    agent->serviceAgent = true;
    alice = AddUser("alice", {.via = aliceConn.get()});
    bob = AddUser("bob", {.via = bobConn.get()});
    rob = AddUser("rob", {.via = peerConn.get()});
    far = AddUser("far", {.via = farConn.get()});
    theIrcConfig().servicesNick = "Services";
  }
  void TearDown() override {
    // The configuration is reached through a global accessor and outlives the test object, so the
    // nick is cleared to keep it out of later tests.
    theIrcConfig().servicesNick.clear();
    IrcStateTest::TearDown();
  }
  // As the parser leaves it: on a link, nick holds the line's prefix.
  template <class Handler>
  int From(IrcConnection& connection, const std::string& prefix, Handler handler, const std::string& text) {
    // A client's connection keeps the nick it has, so the prefix is ignored there and callers pass
    // an empty one.
    if (connection.serverLink != nullptr) connection.nick = prefix;
    // A placeholder that shows up where a reply repeats the received command, as in \"421 alice
    // X\". Replies that name the command themselves, such as the 461 for SETNICKSERV, do not show
    // it.
    connection.command = "X";
    return Run(connection, handler, text);
  }
  // Both flags are needed, since CLEANDEAD checks for an operator before it checks for an
  // administrator.
  void MakeAdmin(IrcUser* user) {
    user->isOperator = true;
    user->isAdmin = true;
  }

  std::unique_ptr<CapturingConnection> agentConn, aliceConn, bobConn, peerConn, farConn;
  // Plain pointers to users that the fixture does not own. After ResetTables they must be set
  // again before use, as the test with two FarServ users does for alice.
  IrcUser *agent, *alice, *bob, *rob, *far;
};

TEST_F(ServicesInterfaceTest, ChallengeOfARemoteUserGoesOnWithItsPrefix) {
  From(*farConn, "far.test", &IrcConnection::OnChallenge, "rob secret");
  EXPECT_EQ(peerConn->Take(), Lines{":far.test CHALLENGE rob secret"});
  // A local agent's line gets its nick as prefix. The parameters travel unchanged, with the empty
  // quotes, so the next server can split them in the same way.
  From(*agentConn, "", &IrcConnection::OnChallenge, "rob \"\" Contact x");
  EXPECT_EQ(peerConn->Take(), Lines{":Services CHALLENGE rob \"\" Contact x"});
  // Never back over the link it came from.
  From(*peerConn, "peer.test", &IrcConnection::OnChallenge, "rob secret");
  EXPECT_EQ(peerConn->Take(), Lines{});
  EXPECT_EQ(farConn->Take(), Lines{});
}

// When the challenge's password equals the one alice gave with PASS, the server answers for her:
// the agent receives an Identify message in her name, while she is told nothing and is not put in
// conflict.
TEST_F(ServicesInterfaceTest, ChallengeMatchingThePassPasswordIdentifiesToTheAgentOnly) {
  alice->passPassword = "secret";
  From(*peerConn, "peer.test", &IrcConnection::OnChallenge, "alice secret");
  EXPECT_EQ(agentConn->Take(), Lines{":alice!ualice@host.example PRIVMSG Services :Identify alice secret"});
  EXPECT_EQ(aliceConn->Take(), Lines{});
  EXPECT_FALSE(alice->nickConflict);
  // A services nick that an ordinary user holds gets no password.
  theIrcConfig().servicesNick = "bob";
  From(*peerConn, "peer.test", &IrcConnection::OnChallenge, "alice secret");
  EXPECT_EQ(bobConn->Take(), Lines{});
}

// No case matches the stored PASS password, so each ends in conflict. The form of the challenge
// picks the answer: without text, 512 is followed by two notices about the password; with text,
// 512 is followed by a 515 that quotes it. The challenge's password is kept in either form, so
// \"alice wrong Password mismatch\" stores \"wrong\".
TEST_F(ServicesInterfaceTest, ChallengeWithoutProofPutsTheUserInConflict) {
  struct Case {
    const char* what;
    IrcConnection* on;
    const char* prefix;
    const char* parameters;
    const char* conflictPassword;
    Lines told;
  };
  const std::vector<Case> cases = {
      {"registered password", peerConn.get(), "peer.test", "alice reg",
       "reg",
       {":irc.test 512 alice :Authorization required to use Registered Nickname alice",
        ":irc.test NOTICE alice :Nickname alice is registered. You must provide the password to use it (type /PASS "
        "yourpassword)",
        ":irc.test NOTICE alice :If you do not know the password, please change to another nickname (type /NICK "
        "anothernickname)"}},
      {"contact text", peerConn.get(), "peer.test", "alice \"\" Contact the admin at a@b.c",
       "",
       {":irc.test 512 alice :Authorization required to use Registered Nickname alice",
        ":irc.test 515 alice :To request registration, contact Contact the admin at a@b.c "}},
      {"the agent's mismatch", agentConn.get(), "", "alice wrong Password mismatch",
       "wrong",
       {":irc.test 512 alice :Authorization required to use Registered Nickname alice",
        ":irc.test 515 alice :To request registration, contact Password mismatch "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The previous case left the flag set, and without this reset the check below would pass even
    // if the handler did nothing.
    alice->nickConflict = false;
    // Differs from the password of every case, so that none is settled by automatic
    // identification.
    alice->passPassword = "other";
    From(*c.on, c.prefix, &IrcConnection::OnChallenge, c.parameters);
    EXPECT_EQ(aliceConn->Take(), c.told);
    EXPECT_TRUE(alice->nickConflict);
    EXPECT_EQ(alice->nickConflictPassword, c.conflictPassword);
  }
}

// The agent of another server arrives as the nick its server announced:
// its challenge counts, that of a namesake on another server does not.
TEST_F(ServicesInterfaceTest, ChallengeFromAnotherServersAgent) {
  // For a remote agent the link's record decides: the server must provide services and have
  // announced this very nick. The FarServ user itself gets no agent flag here.
  ServerLink* farLink = farConn->serverLink;
  farLink->providesServices = true;
  farLink->servicesNick = "FarServ";
  AddUser("FarServ", {.via = farConn.get()});
  From(*farConn, "FarServ", &IrcConnection::OnChallenge, "alice wrong Password mismatch");
  EXPECT_TRUE(alice->nickConflict);
  // The challenge carries text, so these are the 512 and 515 replies.
  EXPECT_EQ(aliceConn->Take().size(), 2u);
  alice->nickConflict = false;
  // Clears the first FarServ so that the same nick can be added behind peer.test, whose link
  // announces no services. alice goes with the tables and is added again.
  ResetTables();
  alice = AddUser("alice", {.via = aliceConn.get()});
  AddUser("FarServ", {.via = peerConn.get()});
  From(*peerConn, "FarServ", &IrcConnection::OnChallenge, "alice wrong Password mismatch");
  EXPECT_FALSE(alice->nickConflict);
  EXPECT_EQ(aliceConn->Take(), Lines{});
}

// The network's nickname services on another server: the automatic
// identification travels over the link to it.
TEST_F(ServicesInterfaceTest, ChallengeIdentifiesToAnAgentOnAnotherServer) {
  ServerLink* farLink = farConn->serverLink;
  farLink->providesServices = true;
  farLink->servicesNick = "FarServ";
  AddUser("FarServ", {.via = farConn.get()});
  theIrcConfig().servicesNick = "FarServ";
  alice->passPassword = "secret";
  // The challenge comes from far.test and the identification goes back over that same link. The
  // rule against sending back applies to passing on a challenge, not to this new message.
  From(*farConn, "far.test", &IrcConnection::OnChallenge, "alice secret");
  // Over a link the sender is the bare nick. A local agent gets the full nick, user and host
  // instead.
  EXPECT_EQ(farConn->Take(), Lines{":alice PRIVMSG FarServ :Identify alice secret"});
  EXPECT_EQ(aliceConn->Take(), Lines{});
  // A namesake on a server that provides no services gets nothing.
  theIrcConfig().servicesNick = "rob";
  From(*farConn, "far.test", &IrcConnection::OnChallenge, "alice secret");
  EXPECT_EQ(peerConn->Take(), Lines{});
}

TEST_F(ServicesInterfaceTest, ChallengeFromAnOrdinaryUserIsIgnored) {
  From(*bobConn, "", &IrcConnection::OnChallenge, "alice reg");
  From(*peerConn, "rob", &IrcConnection::OnChallenge, "alice reg");
  // Here the target is remote too. That farConn stays empty shows that the sender is checked
  // before the challenge is passed on, not only where it would take effect.
  From(*peerConn, "rob", &IrcConnection::OnChallenge, "far reg");
  EXPECT_FALSE(alice->nickConflict);
  EXPECT_EQ(aliceConn->Take(), Lines{});
  EXPECT_EQ(farConn->Take(), Lines{});
}

// The text after the nick is sent word for word, including its own server prefix, so the recipient
// cannot tell it from a reply of that server. That is why other senders are ignored.
TEST_F(ServicesInterfaceTest, DeliverReplyOnlyFromTheAgent) {
  From(*agentConn, "", &IrcConnection::OnDeliverReply, "alice :irc.test 301 alice bob :gone");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test 301 alice bob :gone"});
  // For a user on another server the finished line itself goes over the link, not wrapped in
  // another command.
  From(*agentConn, "", &IrcConnection::OnDeliverReply, "rob :irc.test 999 rob :x");
  EXPECT_EQ(peerConn->Take(), Lines{":irc.test 999 rob :x"});
  // The head is 21 characters long, so the line has 621 and is cut to 512.
  const std::string longLine = ":irc.test 300 alice :" + std::string(600, 'x');
  From(*agentConn, "", &IrcConnection::OnDeliverReply, "alice " + longLine);
  EXPECT_EQ(aliceConn->Take(), Lines{longLine.substr(0, 512)});
  // Not the agent; no line; no such nick.
  From(*bobConn, "", &IrcConnection::OnDeliverReply, "alice :irc.test 301 alice bob :forged");
  From(*peerConn, "rob", &IrcConnection::OnDeliverReply, "alice :irc.test 301 alice bob :forged");
  From(*agentConn, "", &IrcConnection::OnDeliverReply, "alice");
  From(*agentConn, "", &IrcConnection::OnDeliverReply, "nobody :irc.test 301 x");
  EXPECT_EQ(aliceConn->Take(), Lines{});
  // Failures are silent on both sides: even the agent gets no error for a missing line or an
  // unknown nick.
  EXPECT_EQ(agentConn->Take(), Lines{});
}

// The checks run in a fixed order: network style, operator, administrator. The first case has both
// rights, so only the style can refuse it, and it answers as if the command did not exist.
TEST_F(ServicesInterfaceTest, CleanDeadRefusals) {
  struct Case {
    const char* what;
    int netStyle;
    bool oper;
    bool admin;
    Lines told;
  };
  const std::vector<Case> cases = {
      {"other network style", 2, true, true, {":irc.test 421 alice X :Unknown command"}},
      {"no operator", 0, false, false, {":irc.test 481 alice :Permission Denied- You're not an IRC operator"}},
      {"no administrator", 0, true, false,
       {":irc.test NOTICE alice :*** Notice -- You must be a server administrator to perform this command"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    theIrcConfig().netStyle = c.netStyle;
    alice->isOperator = c.oper;
    alice->isAdmin = c.admin;
    From(*aliceConn, "", &IrcConnection::OnCleanDead, "");
    EXPECT_EQ(aliceConn->Take(), c.told);
  }
  // Back to the style that has the command; otherwise the style would refuse rob before his rights
  // were looked at.
  theIrcConfig().netStyle = 0;
  // A remote administrator is not this server's.
  MakeAdmin(rob);
  // rob has both flags and is still refused, because he is not a user of this server. The notice
  // reaches him over his link.
  From(*peerConn, "rob", &IrcConnection::OnCleanDead, "");
  EXPECT_EQ(peerConn->Take(),
            Lines{":irc.test NOTICE rob :*** Notice -- You must be a server administrator to perform this command"});
}

// A registered room is cleaned once its agent has been gone for six hours. alice is not in #dead,
// yet she is sent the mode change and a PART of her own, so the test also checks that she is not
// left behind as a member.
TEST_F(ServicesInterfaceTest, CleanDeadUnregistersRoomsSixHoursWithoutAnAgent) {
  MakeAdmin(alice);
  const std::time_t now = Clock::Now();
  IrcChannel* dead = AddRoom("#dead", {bob});
  dead->registeredChannel = true;
  dead->managerServer = "services.test";
  // Exactly at the limit. If the clock moves on before the handler reads it, this room only gets
  // older, while #young has 60 seconds left before it would count as dead.
  dead->agentLeftTime = now - 6 * 3600;
  IrcChannel* young = AddRoom("#young", {bob});
  young->registeredChannel = true;
  young->agentLeftTime = now - (5 * 3600 + 59 * 60);
  AddRoom("~globops", {bob});
  // As an operator in ~globops, bob receives the report with the number of cleaned rooms.
  bob->isOperator = true;
  // Drops the lines that the setup caused, so that the exact comparison below sees the command's
  // output alone.
  TakeAll();

  From(*aliceConn, "", &IrcConnection::OnCleanDead, "");
  EXPECT_EQ(aliceConn->Take(),
            (Lines{":irc.test NOTICE alice :Cleaned channel: #dead  -- Registered and managed by :services.test",
                   ":irc.test MODE #dead -r", ":alice!ualice@host.example PART #dead"}));
  guard.Acquire();
  // bob is still a member, so the room must outlive its registration. The assertion also keeps the
  // next lines from using a null pointer.
  ASSERT_NE(FindChannel("#dead"), nullptr);
  EXPECT_FALSE(FindChannel("#dead")->registeredChannel);
  EXPECT_FALSE(FindChannel("#dead")->IsMember("alice"));
  EXPECT_TRUE(FindChannel("#young")->registeredChannel);
  guard.Release();
  const Lines bobGot = bobConn->Take();
  // bob gets both the room's mode change and the operators' report, so each is searched for
  // instead of comparing his whole output.
  EXPECT_NE(std::find(bobGot.begin(), bobGot.end(), ":irc.test MODE #dead -r"), bobGot.end());
  EXPECT_NE(std::find_if(bobGot.begin(), bobGot.end(),
                         [](const std::string& l) { return l.find("alice cleaned 1 dead channels") != std::string::npos; }),
            bobGot.end());
}

TEST_F(ServicesInterfaceTest, CleanDeadByTheAgentWithNothingToCleanSaysNothing) {
  // The agent needs administrator rights as well, or the command would be refused before it looked
  // for rooms.
  MakeAdmin(agent);
  AddRoom("~globops", {bob});
  bob->isOperator = true;
  TakeAll();
  From(*agentConn, "", &IrcConnection::OnCleanDead, "");
  EXPECT_EQ(agentConn->Take(), Lines{});
  EXPECT_EQ(bobConn->Take(), Lines{});
  // An administrator is told even of nothing.
  MakeAdmin(alice);
  From(*aliceConn, "", &IrcConnection::OnCleanDead, "");
  const Lines bobGot = bobConn->Take();
  // Exactly one line, the report. The assertion also guards the index below.
  ASSERT_EQ(bobGot.size(), 1u);
  EXPECT_NE(bobGot[0].find("alice cleaned 0 dead channels"), std::string::npos);
}

// With \"*\" as the server the nick is changed here and the command goes out on both links under
// the administrator's nick. A refused attempt leaves the nick as it was.
TEST_F(ServicesInterfaceTest, SetNickServNetworkWide) {
  // Not an administrator: nothing changes.
  From(*aliceConn, "", &IrcConnection::OnSetNickServ, "Other *");
  EXPECT_EQ(aliceConn->Take(),
            Lines{":irc.test NOTICE alice :*** Notice -- You must be a server administrator to perform this command"});
  EXPECT_EQ(theIrcConfig().GetServicesNick(), "Services");

  MakeAdmin(alice);
  From(*aliceConn, "", &IrcConnection::OnSetNickServ, "NickServ2 *");
  EXPECT_EQ(theIrcConfig().GetServicesNick(), "NickServ2");
  EXPECT_EQ(peerConn->Take(), Lines{":alice SetNickServ NickServ2 *"});
  EXPECT_EQ(farConn->Take(), Lines{":alice SetNickServ NickServ2 *"});

  // Arriving from a remote administrator: taken here and passed on, but
  // not back.
  MakeAdmin(rob);
  // Unlike CLEANDEAD, this command accepts an administrator of another server, since it has to
  // spread through the whole network. It goes on with rob's prefix, not with this server's.
  From(*peerConn, "rob", &IrcConnection::OnSetNickServ, "NickServ3 *");
  EXPECT_EQ(theIrcConfig().GetServicesNick(), "NickServ3");
  EXPECT_EQ(peerConn->Take(), Lines{});
  EXPECT_EQ(farConn->Take(), Lines{":rob SetNickServ NickServ3 *"});
}

// A server name in place of \"*\" limits the change to that server. Another server's name only
// passes the command on, this server's own name changes the nick here and tells nobody, and an
// unknown or missing name gives an error and changes nothing.
TEST_F(ServicesInterfaceTest, SetNickServForOneServer) {
  MakeAdmin(alice);
  From(*aliceConn, "", &IrcConnection::OnSetNickServ, "Other far.test");
  EXPECT_EQ(farConn->Take(), Lines{":alice SetNickServ Other far.test"});
  EXPECT_EQ(theIrcConfig().GetServicesNick(), "Services");
  From(*aliceConn, "", &IrcConnection::OnSetNickServ, "Other nowhere.test");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test 402 alice nowhere.test :No such server"});
  From(*aliceConn, "", &IrcConnection::OnSetNickServ, "Other");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test 461 alice SETNICKSERV :Not enough parameters"});
  EXPECT_EQ(theIrcConfig().GetServicesNick(), "Services");
  From(*aliceConn, "", &IrcConnection::OnSetNickServ, "Other irc.test");
  EXPECT_EQ(theIrcConfig().GetServicesNick(), "Other");
  // Checked last, so it covers every command above: the link that was not named saw none of them.
  EXPECT_EQ(peerConn->Take(), Lines{});
}

// A remote user is a ghost when its server does not list it or is no longer in the tree, a local
// one when its registration was never completed. rob and far, who are listed by their servers,
// have to stay.
TEST_F(ServicesInterfaceTest, KillGhostsKillsWhatNoServerListsAndUnregisteredConnections) {
  MakeAdmin(alice);
  // ghost: on peer.test, which does not list it; pending: a local
  // connection that sent NICK only; lost: on a server that is gone.
  AddUser("ghost", {.connectionId = peerConn->GetConnectionId(), .remote = true,
                                     .serverName = std::string("peer.test")});
  auto pendingConn = OpenClient();
  AddUser("pending", {.via = pendingConn.get(), .registered = false, .bare = true});
  // The connection of far.test is open, but that does not save this user: what counts is the
  // server it is said to be on.
  AddUser("lost", {.connectionId = farConn->GetConnectionId(), .remote = true,
                   .serverName = std::string("gone.test")});
  TakeAll();

  // Not an administrator.
  From(*bobConn, "", &IrcConnection::OnKillGhosts, "");
  EXPECT_EQ(bobConn->Take(), Lines{":irc.test NOTICE bob :***Notice -- must be an administrator to killghosts"});

  From(*aliceConn, "", &IrcConnection::OnKillGhosts, "");
  // Only the last line is compared, because the total comes after whatever the single kills
  // report.
  EXPECT_EQ(aliceConn->Take().back(), ":irc.test NOTICE alice :***Notice -- Killed 3 ghosts");
  guard.Acquire();
  EXPECT_EQ(FindUser("ghost"), nullptr);
  EXPECT_EQ(FindUser("pending"), nullptr);
  EXPECT_EQ(FindUser("lost"), nullptr);
  for (const char* stays : {"Services", "alice", "bob", "rob", "far"}) EXPECT_NE(FindUser(stays), nullptr) << stays;
  guard.Release();
  const Lines pendingGot = pendingConn->Take();
  // The assertion guards the index below; the KILL has to be the first line that the
  // half-registered connection gets.
  ASSERT_FALSE(pendingGot.empty());
  EXPECT_NE(pendingGot[0].find(" KILL pending :"), std::string::npos) << pendingGot[0];
  EXPECT_NE(pendingGot[0].find("Obvious ghost"), std::string::npos) << pendingGot[0];
  // Removing lost, whose server is already gone, must not lower the count of servers.
  EXPECT_EQ(server->serverCount.load(), 2);
}

// Naming another server hands the whole job to it, so nothing is killed or reported here. This
// server's own name runs the command locally, and the total is reported even when it is 0.
TEST_F(ServicesInterfaceTest, KillGhostsNamingAServerIsRouted) {
  MakeAdmin(alice);
  From(*aliceConn, "", &IrcConnection::OnKillGhosts, "far.test");
  EXPECT_EQ(farConn->Take(), Lines{":alice KillGhosts far.test"});
  EXPECT_EQ(aliceConn->Take(), Lines{});
  From(*aliceConn, "", &IrcConnection::OnKillGhosts, "nowhere.test");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test 402 alice nowhere.test :No such server"});
  From(*aliceConn, "", &IrcConnection::OnKillGhosts, "irc.test");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test NOTICE alice :***Notice -- Killed 0 ghosts"});
}

}  // namespace
