// What the services agent relies on from the IRC server, in process: the
// fields it keeps on users, members and rooms, who owns a nick, room mode
// a, the CHANINFO answer, and how the agent hears of its own room changes
// (MODE, TOPIC, JOIN, PART, KICK) and reads WHO.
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
#include "irc/nicknames.h"
#include "irc/server_link.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// An IRC server (not started) with the service agent "Agent" and alice on
// client connections and rob behind the peer "peer.test"; "#room" holds
// alice (its operator), rob and the agent, with timestamp 800. The IRC
// state lock is held except around the handlers.
class AgentSupportTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    agentConn = OpenClient();
    aliceConn = OpenClient();
    peerConn = OpenLink("peer.test", "111");
    link = peerConn->serverLink;
    guard.Acquire();
    agent = AddUser("Agent", {.via = agentConn.get()});
    agent->serviceAgent = agent->isOperator = agent->isAdmin = true;
    theIrcConfig().agentNick = "Agent";
    alice = AddUser("alice", {.via = aliceConn.get()});
    rob = AddUser("rob", {.via = peerConn.get()});
    room = AddRoom("#room", {alice, rob, agent});
    room->creationTime = room->channelTimestamp = 800;
    TakeAll();
  }

  std::unique_ptr<CapturingConnection> agentConn, aliceConn, peerConn;
  ServerLink* link = nullptr;
  IrcUser* agent = nullptr;
  IrcUser* alice = nullptr;
  IrcUser* rob = nullptr;
  IrcChannel* room = nullptr;
};

TEST_F(AgentSupportTest, NewRecordsStartWithTheAgentsFieldsClear) {
  EXPECT_FALSE(alice->identified);
  EXPECT_EQ(alice->nicksRegistered, 0);
  const ChannelMember* member = room->GetMember("alice");
  ASSERT_NE(member, nullptr);
  EXPECT_FALSE(member->sopIdentified);
  EXPECT_FALSE(member->autoOp);
  EXPECT_FALSE(room->protectedRegistered);
}

TEST_F(AgentSupportTest, AStaleMemberEntryTakenOverLosesWhatTheAgentGranted) {
  // An entry left under a nick that is not in the room: a newcomer under
  // that nick takes it over, but not the agent's marks on it.
  auto* stale = new ChannelMember("carol", room->members.get());
  stale->sopIdentified = stale->autoOp = true;
  IrcUser* carol = AddUser("carol", {.connectionId = 77});
  ASSERT_TRUE(room->AddMember("carol", ""));
  const ChannelMember* member = room->GetMember("carol");
  ASSERT_NE(member, nullptr);
  EXPECT_FALSE(member->sopIdentified);
  EXPECT_FALSE(member->autoOp);
  (void)carol;
}

TEST_F(AgentSupportTest, OwningANickIsTheIdentifiedFlagOrEnforcementWithoutConflict) {
  struct Case {
    bool identified;
    bool enforcement;
    bool conflict;
    bool owns;
  };
  const Case cases[] = {
      {false, false, false, false}, {false, false, true, false}, {false, true, false, true},
      {false, true, true, false},   {true, false, false, true},  {true, false, true, true},
      {true, true, false, true},    {true, true, true, true},
  };
  for (const Case& c : cases) {
    alice->identified = c.identified;
    theIrcConfig().useRegisteredNicks = c.enforcement;
    alice->nickConflict = c.conflict;
    EXPECT_EQ(OwnsNick(*alice), c.owns) << c.identified << c.enforcement << c.conflict;
  }
  theIrcConfig().useRegisteredNicks = false;
  alice->nickConflict = false;
}

TEST_F(AgentSupportTest, ANickChangeGivesUpTheProofOfTheOldNick) {
  alice->identified = true;
  alice->nicksRegistered = 2;
  Run(*aliceConn, &IrcConnection::OnNick, "alice2");
  IrcUser* renamed = FindUser("alice2");
  ASSERT_EQ(renamed, alice);
  EXPECT_FALSE(alice->identified);
  EXPECT_EQ(alice->nicksRegistered, 2);

  // A remote user's too.
  rob->identified = true;
  peerConn->nick = "rob";
  Run(*peerConn, &IrcConnection::OnNick, "rob2 :1000");
  ASSERT_EQ(FindUser("rob2"), rob);
  EXPECT_FALSE(rob->identified);

  // A refused change keeps it (set apart from the first change, so as not
  // to wait out the pause of quick changes).
  alice->identified = true;
  alice->nickTime = 0;
  Run(*aliceConn, &IrcConnection::OnNick, "Agent");
  EXPECT_EQ(alice->nick, "alice2");
  EXPECT_TRUE(alice->identified);
}

// ---------------------------------------------------------------- mode a

TEST_F(AgentSupportTest, ModeAIsTheAgentsAndTheServersOnly) {
  // A local user does not know the letter, either way.
  EXPECT_EQ(room->Mode("+a", "alice", nullptr), "");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test 472 alice a :is unknown mode char to me"});
  room->protectedRegistered = true;
  EXPECT_EQ(room->Mode("-a", "alice", nullptr), "");
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test 472 alice a :is unknown mode char to me"});
  EXPECT_TRUE(room->protectedRegistered);
  room->protectedRegistered = false;

  // The agent sets it, and the room shows it next to r.
  room->registeredChannel = true;
  EXPECT_EQ(room->Mode("+a 800", "Agent", nullptr), "+a");
  EXPECT_TRUE(room->protectedRegistered);
  EXPECT_EQ(room->GetModeString(nullptr), "+ra");
  EXPECT_EQ(peerConn->Take(), Lines{":irc.test MODE #room +a 800"});
  TakeAll();

  // A server and a remote user's line over the link clear and set it.
  EXPECT_EQ(room->Mode("-a 800", "peer.test", link), "-a");
  EXPECT_FALSE(room->protectedRegistered);
  EXPECT_EQ(aliceConn->Take(), Lines{":peer.test MODE #room -a"});
  EXPECT_EQ(room->Mode("+a 800", "rob", link), "+a");
  EXPECT_TRUE(room->protectedRegistered);
  TakeAll();

  // A change to what it is already is none.
  EXPECT_EQ(room->Mode("+a 800", "Agent", nullptr), "");

  // Outside network style 0 there is no such letter, not even for agents.
  theIrcConfig().netStyle = 2;
  EXPECT_EQ(room->GetModeString(nullptr), "+");
  EXPECT_EQ(room->Mode("-a", "Agent", nullptr), "");
  EXPECT_EQ(agentConn->Take(), Lines{":irc.test 472 Agent a :is unknown mode char to me"});
  EXPECT_TRUE(room->protectedRegistered);
  theIrcConfig().netStyle = 0;

  // A "+" room takes a along with r, so that "-ar" lifts both.
  IrcChannel* modeless = AddRoom("+plain", {alice, agent});
  modeless->registeredChannel = modeless->protectedRegistered = true;
  TakeAll();
  EXPECT_EQ(modeless->Mode("-ar 0", "Agent", nullptr), "-ar");
  EXPECT_FALSE(modeless->registeredChannel || modeless->protectedRegistered);
  EXPECT_EQ(modeless->Mode("+a", "peer.test", link), "+a");
  EXPECT_TRUE(modeless->protectedRegistered);
}

TEST_F(AgentSupportTest, ModeAGoesToANewPeerInTheBurstWithR) {
  room->registeredChannel = room->protectedRegistered = true;
  auto other = OpenLink("other.test", "111");
  ServerLink* otherLink = other->serverLink;
  other->SendBurst(otherLink);
  bool seen = false;
  for (const std::string& line : other->Take())
    if (line.rfind(":irc.test MODE #room +ra", 0) == 0) seen = true;
  EXPECT_TRUE(seen);
}

TEST_F(AgentSupportTest, TheAgentsClearingLinesParseAndApply) {
  room->registeredChannel = room->protectedRegistered = true;
  room->noOutsideMessages = room->moderated = room->topicLock = room->inviteOnly = true;
  room->privateMode = true;
  room->limit = 5;
  room->key = "secret";
  Run(*agentConn, &IrcConnection::OnMode, "#room :+r-nmtilpska x 700");
  EXPECT_TRUE(room->registeredChannel);
  EXPECT_FALSE(room->protectedRegistered);
  EXPECT_FALSE(room->noOutsideMessages || room->moderated || room->topicLock || room->inviteOnly);
  EXPECT_FALSE(room->privateMode || room->secret);
  EXPECT_EQ(room->limit, -1);
  EXPECT_EQ(room->key, "");
  // The older stamp is the room's now.
  EXPECT_EQ(room->channelTimestamp, 700);
  EXPECT_EQ(peerConn->Take(), Lines{":irc.test MODE #room -pmntilka secret 700"});
  TakeAll();

  room->protectedRegistered = true;
  Run(*agentConn, &IrcConnection::OnMode, "#room -ar 700");
  EXPECT_FALSE(room->registeredChannel);
  EXPECT_FALSE(room->protectedRegistered);
  EXPECT_EQ(aliceConn->Take(), Lines{":irc.test MODE #room -ar"});
  EXPECT_EQ(agentConn->Take(), Lines{":Agent!uAgent@host.example MODE #room -ar"});
  EXPECT_EQ(peerConn->Take(), Lines{":irc.test MODE #room -ar 700"});
}

// ---------------------------------------------------------------- echoes

TEST_F(AgentSupportTest, TheAgentHearsItsOwnModeChangeFromItself) {
  room->Mode("-r+m 800", "Agent", nullptr);
  room->registeredChannel = true;
  EXPECT_EQ(room->Mode("-r 800", "Agent", nullptr), "-r");
  EXPECT_EQ(agentConn->Take(), (Lines{":Agent!uAgent@host.example MODE #room +m",
                                      ":Agent!uAgent@host.example MODE #room -r"}));
  EXPECT_EQ(aliceConn->Take(), (Lines{":irc.test MODE #room +m", ":irc.test MODE #room -r"}));
  EXPECT_EQ(peerConn->Take(), (Lines{":irc.test MODE #room +m 800", ":irc.test MODE #room -r 800"}));

  // Someone else's change reaches the agent as it reaches everybody.
  room->registeredChannel = true;
  EXPECT_EQ(room->Mode("-r", "alice", nullptr), "");  // managed: 514
  room->agentCount = 0;
  TakeAll();
  EXPECT_EQ(room->Mode("-r", "alice", nullptr), "-r");
  EXPECT_EQ(agentConn->Take(), Lines{":alice!ualice@host.example MODE #room -r"});
  EXPECT_EQ(room->Mode("+r 800", "peer.test", link), "+r");
  EXPECT_EQ(agentConn->Take(), Lines{":peer.test MODE #room +r"});
}

TEST_F(AgentSupportTest, ALongChangeOfTheAgentIsSplitForItsOwnPrefix) {
  // A long room name and four long masks (the most a user's change takes)
  // do not fit one line.
  const std::string name = "#" + std::string(150, 'y');
  IrcChannel* big = AddRoom(name, {alice, agent});
  TakeAll();
  std::string masks;
  for (char c = 'a'; c < 'e'; ++c)
    masks += " " + std::string(30, c) + "!" + std::string(11, c) + "@" + std::string(60, c);
  EXPECT_NE(big->Mode("+bbbb" + masks + " 800", "Agent", nullptr), "");
  EXPECT_EQ(big->bans.size(), 4u);
  for (CapturingConnection* c : {agentConn.get(), aliceConn.get()}) {
    const Lines lines = c->Take();
    ASSERT_GT(lines.size(), 1u);
    const std::string start = c == agentConn.get() ? ":Agent!uAgent@host.example MODE " : ":irc.test MODE ";
    std::size_t shown = 0;
    for (const std::string& line : lines) {
      EXPECT_LE(line.size(), kMaxIrcLine - 2) << line;
      EXPECT_EQ(line.rfind(start + name + " +b", 0), 0u) << line;
      shown += static_cast<std::size_t>(std::count(line.begin(), line.end(), '@')) - (c == agentConn.get() ? 1 : 0);
    }
    EXPECT_EQ(shown, 4u);
  }
}

TEST_F(AgentSupportTest, TheAgentHearsItsOwnTopicFromItself) {
  Run(*agentConn, &IrcConnection::OnTopic, "#room Agent 800 900 :managed topic");
  EXPECT_EQ(room->topic, "managed topic");
  EXPECT_EQ(room->managerNick, "Agent");
  EXPECT_EQ(agentConn->Take(), Lines{":Agent!uAgent@host.example TOPIC #room :managed topic"});
  EXPECT_EQ(aliceConn->Take(), Lines{":Agent!uAgent@host.example TOPIC #room :managed topic"});
  EXPECT_EQ(peerConn->Take(), Lines{":Agent TOPIC #room Agent 800 900 :managed topic"});

  // From outside the room too.
  ASSERT_TRUE(room->Part("Agent"));
  TakeAll();
  Run(*agentConn, &IrcConnection::OnTopic, "#room Agent 800 950 :again");
  EXPECT_EQ(room->topic, "again");
  EXPECT_EQ(agentConn->Take(), Lines{":Agent!uAgent@host.example TOPIC #room :again"});
}

TEST_F(AgentSupportTest, TheAgentsJoinPartAndKickReachIt) {
  IrcChannel* other = AddRoom("#other", {alice});
  TakeAll();
  Run(*agentConn, &IrcConnection::OnJoin, "#other");
  ASSERT_TRUE(other->IsMember("Agent"));
  const Lines joined = agentConn->Take();
  ASSERT_FALSE(joined.empty());
  EXPECT_EQ(joined.front(), ":Agent!uAgent@host.example JOIN :#other");
  // The agent joins quietly: the members see nothing of it.
  EXPECT_EQ(aliceConn->Take(), Lines{});

  // WHO of a room it is in: a row for every member but itself.
  alice->invisible = true;
  Run(*agentConn, &IrcConnection::OnWho, "#other");
  EXPECT_EQ(agentConn->Take(), (Lines{":irc.test 352 Agent #other ualice host.example irc.test alice H@ :0 Real alice",
                                      ":irc.test 315 Agent #other :End of /WHO list."}));

  // The agent kicks, and hears it.
  Run(*agentConn, &IrcConnection::OnKick, "#other alice :bye");
  EXPECT_EQ(agentConn->Take(), Lines{":Agent!uAgent@host.example KICK #other alice :bye"});
  EXPECT_EQ(aliceConn->Take(), Lines{":Agent!uAgent@host.example KICK #other alice :bye"});
  EXPECT_FALSE(other->IsMember("alice"));

  Run(*agentConn, &IrcConnection::OnPart, "#other");
  EXPECT_EQ(agentConn->Take(), Lines{":Agent!uAgent@host.example PART #other"});

  // Its kick of a remote member reaches it as well.
  TakeAll();
  Run(*agentConn, &IrcConnection::OnKick, "#room rob :out");
  EXPECT_EQ(agentConn->Take(), Lines{":Agent!uAgent@host.example KICK #room rob :out"});
  EXPECT_EQ(peerConn->Take(), Lines{":Agent KICK #room rob :out"});
  EXPECT_FALSE(room->IsMember("rob"));
}

// ---------------------------------------------------------------- CHANINFO

TEST_F(AgentSupportTest, ChanInfoAnswersTheRoomsTimestampWithinALine) {
  room->registeredChannel = true;
  room->creationTime = 1234;
  room->channelTimestamp = 800;
  room->managerNick = "Agent";
  room->managerServer = "irc.test";
  Run(*agentConn, &IrcConnection::OnChanInfo, "#room");
  EXPECT_EQ(agentConn->Take(), Lines{":Agent!uAgent@host.example CHANINFO #room 1 800 Agent irc.test"});

  // A room name long enough to push the answer past the limit is cut so
  // that the line with its CR LF keeps to 512 characters.
  const std::string longName = "#" + std::string(255, 'x');
  guard.Release();
  ASSERT_TRUE(IsValidChannelName(longName));
  guard.Acquire();
  IrcChannel* big = AddRoom(longName, {alice});
  big->managerNick = std::string(30, 'n');
  big->managerServer = std::string(200, 's') + ".test";
  Run(*agentConn, &IrcConnection::OnChanInfo, longName + ",#none");
  const Lines lines = agentConn->Take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].size(), kMaxIrcLine - 2);
  EXPECT_EQ(lines[0].rfind(":Agent!uAgent@host.example CHANINFO " + longName + " 0 ", 0), 0u);
  EXPECT_EQ(lines[1], ":Agent!uAgent@host.example CHANINFO #none 0 0");
}

}  // namespace

namespace {

// A proof of a nick goes to the nickname services only when the user of
// that nick really is an agent: whoever else holds the nick never sees it.
TEST_F(AgentSupportTest, IdentifyReachesOnlyARealAgent) {
  IrcConfig& config = theIrcConfig();
  config.servicesNick = "Agent";
  SendIdentifyToServices(alice, "s3cret");
  const Lines toAgent = agentConn->Take();
  ASSERT_EQ(toAgent.size(), 1u);
  EXPECT_NE(toAgent[0].find("PRIVMSG Agent :Identify alice s3cret"), std::string::npos) << toAgent[0];

  agent->serviceAgent = false;
  SendIdentifyToServices(alice, "s3cret");
  EXPECT_TRUE(agentConn->Take().empty());
  config.servicesNick.clear();
}

}  // namespace

namespace {

class SocketClient : public IrcConnection {
 public:
  bool SendLine(const std::string& text) override {
    sent.push_back(text);
    return true;
  }
  Lines sent;

 protected:
  bool SocketClosed() override { return false; }
};

class AgentPasswordTest : public IrcStateTest {};

// The agent's password admits the agent only over its in-process link: a
// client that gives it over a socket is refused, and the attempt is
// audited.
TEST_F(AgentPasswordTest, OverASocketItIsRefused) {
  AcceptLines();
  IrcConfig& config = theIrcConfig();
  config.audit = true;
  Lines logged;
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  SocketClient client;
  ASSERT_TRUE(client.OnOpen(0));
  client.OnLine(kLineReceived, ("PASS " + config.GetAgentPassword()).c_str());
  client.OnLine(kLineReceived, "NICK mallory");
  client.OnLine(kLineReceived, "USER umallory x y :Mallory");
  guard.Acquire();
  const IrcUser* user = FindUser("mallory");
  EXPECT_TRUE(user == nullptr || !user->serviceAgent);
  guard.Release();
  bool audited = false;
  for (const std::string& line : logged) audited = audited || line.find("IMPERSONATESVCAGENT mallory") != std::string::npos;
  EXPECT_TRUE(audited);
}

}  // namespace
