// In-process checks of what a single server cannot show from outside: the
// merge of topics that linked servers send with their time stamps, how a
// TOPIC line from a link is read, the answer to the service agent's
// CHANINFO, and what a user's exit does to rooms and links.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/thread_context.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// An IRC server (not started) with two client connections and two linked
// peers, "a.test" and "b.test"; the IRC state lock is held as a handler
// holds it, except around calls of the handlers themselves.
class RoomStateTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    for (auto& c : clients) {
      c = OpenClient();
      c->stateMachine.state = 2;
    }
    linkA = OpenLink("a.test", "111");
    linkB = OpenLink("b.test", "111");
    for (CapturingConnection* c : {linkA.get(), linkB.get()}) c->stateMachine.state = 2;
    guard.Acquire();
  }

  IrcUser* Local(const std::string& nick, CapturingConnection* c) {
    return AddUser(nick, {.via = c, .userName = "u"});
  }
  IrcUser* Remote(const std::string& nick, CapturingConnection* link) {
    return AddUser(nick, {.via = link, .userName = "r", .host = "far.example"});
  }
  // "#c", created at 1000 with the topic "ours" set by alice at 500;
  // alice (a member, operator when asked) is on client 0.
  IrcChannel* Room(bool aliceIsOperator) {
    IrcChannel* room = AddRoom("#c", {Local("alice", clients[0].get())});
    room->GetMember("alice")->SetOp(aliceIsOperator);
    room->creationTime = room->channelTimestamp = 1000;
    room->topic = "ours";
    room->topicSetter = "alice";
    room->topicTime = 500;
    return room;
  }

  std::unique_ptr<CapturingConnection> clients[2];
  std::unique_ptr<CapturingConnection> linkA;
  std::unique_ptr<CapturingConnection> linkB;
};

TEST_F(RoomStateTest, TimestampedTopicsWinOrLoseByCreationTimeThenTopicTime) {
  struct Case {
    const char* what;
    bool operatorHere;
    std::string incoming;
    std::time_t created;    // P
    std::time_t topicTime;  // Q
    bool wins;
    std::time_t creationAfter;
  };
  const Case cases[] = {
      {"same room, newer topic", true, "theirs", 1000, 600, true, 1000},
      {"same room, older topic", true, "theirs", 1000, 400, false, 1000},
      {"same room, no topic time, smaller text", true, "aaa", 1000, 0, true, 1000},
      {"same room, no topic time, greater text", true, "zzz", 1000, 0, false, 1000},
      {"same room, no topic time, empty text", true, "", 1000, 0, false, 1000},
      {"younger room defended by an operator", true, "theirs", 2000, 600, false, 1000},
      {"younger room nobody defends", false, "theirs", 2000, 600, true, 2000},
      {"older room", true, "theirs", 900, 400, true, 900},
  };
  for (const Case& c : cases) {
    IrcChannel* room = Room(c.operatorHere);
    TakeAll();
    room->SetTopicFromServer(nullptr, ":" + c.incoming, linkA->serverLink, "bob", c.created, c.topicTime);
    EXPECT_EQ(room->creationTime, c.creationAfter) << c.what;
    EXPECT_EQ(room->channelTimestamp, c.creationAfter) << c.what;
    if (c.wins) {
      EXPECT_EQ(room->topic, c.incoming) << c.what;
      EXPECT_EQ(room->topicSetter, "bob") << c.what;
      EXPECT_EQ(room->topicTime, c.topicTime) << c.what;
      EXPECT_EQ(clients[0]->Take(), Lines{":a.test TOPIC #c :" + c.incoming}) << c.what;
      EXPECT_EQ(linkA->Take(), Lines{}) << c.what;
      EXPECT_EQ(linkB->Take(), Lines{Format(":a.test TOPIC #c bob %d %d :%s", static_cast<int>(c.creationAfter),
                                            static_cast<int>(c.topicTime), c.incoming.c_str())})
          << c.what;
    } else {
      EXPECT_EQ(room->topic, "ours") << c.what;
      EXPECT_EQ(room->topicTime, 500) << c.what;
      EXPECT_EQ(clients[0]->Take(), Lines{}) << c.what;
      // Our topic goes back to the peer that sent the losing one.
      EXPECT_EQ(linkA->Take(), Lines{":irc.test TOPIC #c alice 1000 500 :ours"}) << c.what;
      EXPECT_EQ(linkB->Take(), Lines{}) << c.what;
    }
    ResetTables();
  }
}

TEST_F(RoomStateTest, TopicMergeFollowsTheNetworkStyle) {
  // Style 2 takes the older topic time, or any when we have none.
  theIrcConfig().netStyle = 2;
  IrcChannel* room = Room(true);
  TakeAll();
  room->SetTopicFromServer(nullptr, ":later", linkA->serverLink, "bob", 700, 0);
  EXPECT_EQ(room->topic, "ours");
  room->SetTopicFromServer(nullptr, ":earlier", linkA->serverLink, "bob", 300, 0);
  EXPECT_EQ(room->topic, "earlier");
  EXPECT_EQ(room->topicTime, 300);
  EXPECT_EQ(clients[0]->Take(), Lines{":bob TOPIC #c :earlier"});
  EXPECT_EQ(linkB->Take(), Lines{":a.test TOPIC #c bob 300 :earlier"});
  EXPECT_EQ(linkA->Take(), Lines{});
  room->topicTime = -1;
  room->SetTopicFromServer(nullptr, ":first", linkA->serverLink, "carl", 900, 0);
  EXPECT_EQ(room->topic, "first");
  ResetTables();

  // Styles 1 and 3 take no topics from servers at all.
  for (const int style : {1, 3}) {
    theIrcConfig().netStyle = style;
    room = Room(true);
    TakeAll();
    room->SetTopicFromServer(nullptr, ":theirs", linkA->serverLink, "bob", 1000, 900);
    EXPECT_EQ(room->topic, "ours") << style;
    EXPECT_EQ(clients[0]->Take(), Lines{}) << style;
    ResetTables();
  }

  // Style 0: peers of version "110" hear nothing of a merge, and an agent
  // as setter becomes the room's manager.
  theIrcConfig().netStyle = 0;
  room = Room(true);
  IrcUser* agent = Local("Agent", clients[1].get());
  agent->serviceAgent = true;
  theIrcConfig().agentNick = "Agent";
  linkB->serverLink->version = "110";
  TakeAll();
  room->SetTopicFromServer(nullptr, ":managed", nullptr, "Agent", 1000, 800);
  EXPECT_EQ(room->topic, "managed");
  EXPECT_EQ(room->managerNick, "Agent");
  EXPECT_EQ(room->managerServer, "irc.test");
  EXPECT_EQ(clients[0]->Take(), Lines{":irc.test TOPIC #c :managed"});
  // The agent hears of it though it is no member.
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test TOPIC #c :managed"});
  EXPECT_EQ(linkA->Take(), Lines{":irc.test TOPIC #c Agent 1000 800 :managed"});
  EXPECT_EQ(linkB->Take(), Lines{});
}

TEST_F(RoomStateTest, AUsersTopicGoesToTheLinksInTheFormOfTheNetworkStyle) {
  const std::pair<int, std::string> styles[] = {
      {0, "TOPIC #c alice 1000 %d :news"},
      {2, "TOPIC #c alice %d :news"},
      {1, "TOPIC #c :news"},
  };
  for (const auto& [style, form] : styles) {
    theIrcConfig().netStyle = style;
    IrcChannel* room = Room(true);
    IrcUser* alice = static_cast<IrcUser*>(UserTable().Find("alice"));
    TakeAll();
    room->Topic(":news", alice);
    const std::string line = ":alice " + Format(form.c_str(), static_cast<int>(room->topicTime));
    EXPECT_EQ(clients[0]->Take(), Lines{":alice!u@host.example TOPIC #c :news"}) << style;
    EXPECT_EQ(linkA->Take(), Lines{line}) << style;
    EXPECT_EQ(linkB->Take(), Lines{line}) << style;
    ResetTables();
  }
}

TEST_F(RoomStateTest, ATopicLineFromALinkIsReadByThePeersVersion) {
  struct Case {
    std::string version;
    std::string line;
    std::string setter;
    std::time_t topicTime;
  };
  // Equal creation times: with a second stamp the newer topic time wins;
  // without one the smaller text does ("new" < "ours").
  const Case cases[] = {
      {"111", "#c bob 1000 600 :new topic", "bob", 600},
      {"111", "#c 1000 bob 600 :new topic", "bob", 600},
      {"110", "#c bob 1000 600 :new topic", "bob", 0},
  };
  for (const Case& c : cases) {
    IrcChannel* room = Room(true);
    linkA->serverLink->version = c.version;
    linkA->nick = "a.test";
    TakeAll();
    Run(*linkA, &IrcConnection::OnTopic, c.line);
    room = static_cast<IrcChannel*>(ChanTable().Find("#c"));
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(room->topic, "new topic") << c.version << " " << c.line;
    EXPECT_EQ(room->topicSetter, c.setter) << c.line;
    EXPECT_EQ(room->topicTime, c.topicTime) << c.version << " " << c.line;
    ResetTables();
  }
}

TEST_F(RoomStateTest, ChanInfoAnswersTheAgentAboutEveryNamedRoom) {
  IrcChannel* room = Room(true);
  room->registeredChannel = true;
  room->channelTimestamp = 1234;
  room->managerNick = "Agent";
  room->managerServer = "irc.test";
  IrcUser* agent = Local("Agent", clients[1].get());
  agent->serviceAgent = true;
  TakeAll();
  Run(*clients[1], &IrcConnection::OnChanInfo, ":#c,#none");
  EXPECT_EQ(clients[1]->Take(), (Lines{":Agent!u@host.example CHANINFO #c 1 1234 Agent irc.test",
                                       ":Agent!u@host.example CHANINFO #none 0 0"}));
  // Anybody else learns nothing of the rooms.
  Run(*clients[0], &IrcConnection::OnChanInfo, "#c");
  EXPECT_EQ(clients[0]->Take(), Lines{});
}

TEST_F(RoomStateTest, ARegisteredInviteOnlyRoomOpensWhenItsLastOrdinaryMemberLeaves) {
  for (const bool byExit : {false, true}) {
    IrcChannel* room = Room(true);
    room->registeredChannel = true;
    IrcUser* agent = Local("Agent", clients[1].get());
    agent->serviceAgent = true;
    ASSERT_TRUE(room->AddMember("Agent", ""));
    room->inviteOnly = true;
    IrcUser* alice = static_cast<IrcUser*>(UserTable().Find("alice"));
    if (byExit)
      EXPECT_EQ(clients[0]->ExitClient(alice, "bye", &guard), -1);
    else
      clients[0]->PartChannel(alice, "#c", "", &guard);
    room = static_cast<IrcChannel*>(ChanTable().Find("#c"));
    ASSERT_NE(room, nullptr) << byExit;
    EXPECT_FALSE(room->inviteOnly) << byExit;
    EXPECT_EQ(room->GetMemberCount(), 1) << byExit;
    ResetTables();
  }

  // An unregistered room stays while an agent is in it, and goes with the
  // last member of any kind.
  IrcChannel* room = Room(true);
  IrcUser* agent = Local("Agent", clients[1].get());
  agent->serviceAgent = true;
  ASSERT_TRUE(room->AddMember("Agent", ""));
  clients[0]->ExitClient(static_cast<IrcUser*>(UserTable().Find("alice")), "bye", &guard);
  ASSERT_NE(ChanTable().Find("#c"), nullptr);
  clients[1]->ExitClient(agent, "bye", &guard);
  EXPECT_EQ(ChanTable().Find("#c"), nullptr);
}

TEST_F(RoomStateTest, ARemoteUsersQuitReachesLocalMembersAndTheOtherLinksOnly) {
  Room(true);
  IrcUser* rob = Remote("rob", linkA.get());
  auto* room = static_cast<IrcChannel*>(ChanTable().Find("#c"));
  ASSERT_TRUE(room->AddMember("rob", ""));
  TakeAll();
  linkA->nick = "rob";
  EXPECT_EQ(Run(*linkA, &IrcConnection::OnQuit, ":gone"), 0);
  EXPECT_EQ(UserTable().Find("rob"), nullptr);
  EXPECT_EQ(clients[0]->Take(), Lines{":rob!r@far.example QUIT :gone"});
  EXPECT_EQ(linkA->Take(), Lines{});
  EXPECT_EQ(linkB->Take(), Lines{":rob QUIT :gone"});
  EXPECT_TRUE(linkA->serverLink->nicks.empty());
  ASSERT_FALSE(theIrcConfig().whowasHistory.empty());
  EXPECT_STREQ(theIrcConfig().whowasHistory.front()->nick, "rob");
  (void)rob;
}

TEST_F(RoomStateTest, AKilledUsersQuitStaysOnThisServer) {
  Room(true);
  IrcUser* bob = Local("bob", clients[1].get());
  Remote("rob", linkA.get());
  auto* room = static_cast<IrcChannel*>(ChanTable().Find("#c"));
  ASSERT_TRUE(room->AddMember("bob", ""));
  ASSERT_TRUE(room->AddMember("rob", ""));
  IrcUser* alice = static_cast<IrcUser*>(UserTable().Find("alice"));
  alice->killed = true;
  alice->quitReason = "Killed (irc.test (enough))";
  TakeAll();
  // The exit may run on another connection than the victim's.
  EXPECT_EQ(clients[1]->ExitClient(alice, "ignored", &guard), -1);
  EXPECT_EQ(clients[0]->Take(), Lines{"ERROR :Closing Link: alice[u@host.example] (Killed (irc.test (enough)))"});
  EXPECT_EQ(clients[1]->Take(), Lines{":alice!u@host.example QUIT :Killed (irc.test (enough))"});
  EXPECT_EQ(linkA->Take(), Lines{});
  EXPECT_EQ(linkB->Take(), Lines{});
  EXPECT_EQ(room->GetMemberCount(), 2);
  EXPECT_EQ(bob->joinedChannels, std::vector<std::string>{"#c"});
}

}  // namespace
