// What a newly linked peer is told of this side of the network, and how a
// user who registers later is introduced to the links: the exact lines, in
// order, for each network style and kind of peer.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// The four times differ so that an expected line shows which one was sent. The expected texts
// spell them out as digits, so changing a constant here means changing those texts too.
constexpr std::time_t kNickTime = 900000001;
constexpr std::time_t kRoomStamp = 800000000;
constexpr std::time_t kCreated = 700000000;
constexpr std::time_t kTopicTime = 750000000;

// Keeps the lines that begin with start, in their original order; rfind with position 0 can match
// nowhere but at the beginning.
Lines Starting(const Lines& lines, const std::string& start) {
  Lines kept;
  for (const std::string& line : lines)
    if (line.rfind(start, 0) == 0) kept.push_back(line);
  return kept;
}

// An IRC server (not started) with the link "new.test" whose handshake has
// just completed; other links and users are added by each test.
class BurstTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    // The server must exist before Linked runs, because the link record is pointed at it.
    UseServer();
    newConn = OpenLink("new.test");
    newLink = Linked(*newConn);
  }
  void TearDown() override {
    for (auto& link : theIrcConfig().serverLinks) link->DeleteChildren();
    IrcStateTest::TearDown();
  }

  // The link record of connection as the handshake leaves it.
  ServerLink* Linked(IrcConnection& connection, int peerStyle = 0) {
    // Leaves the link's state as OpenLink made it. A test that wants a link still in its handshake
    // sets kLinkConnecting afterwards.
    ServerLink* link = connection.serverLink;
    link->server = server.get();
    link->uplinkName = "irc.test";
    link->peerNetStyle = peerStyle;
    return link;
  }
  // The nick time is overwritten with a fixed value so that whole NICK lines can be compared.
  IrcUser* User(const std::string& nick, const NewUser& how = {}) {
    IrcUser* user = AddUser(nick, how);
    user->nickTime = kNickTime;
    return user;
  }
  // A room whose member list holds members in the given order.
  IrcChannel* Room(const std::string& name, const std::vector<IrcUser*>& members = {}) {
    // The room is made empty and filled backwards: for {zed, amy}, amy is added first and zed
    // second, so the newest-first table lists zed, then amy.
    IrcChannel* room = AddRoom(name);
    guard.Acquire();
    // Entries of the member table are listed newest first.
    for (auto member = members.rbegin(); member != members.rend(); ++member)
      EXPECT_TRUE(room->AddMember((*member)->nick, "")) << (*member)->nick;
    // Operator status is cleared whatever AddMember gave, so tests must grant it after calling
    // Room.
    for (IrcUser* member : members) room->GetMember(member->nick)->SetOp(false);
    guard.Release();
    // The times are set once the members are in, so nothing written while they were added can show
    // up in the expected lines.
    room->channelTimestamp = kRoomStamp;
    room->creationTime = kCreated;
    room->topicTime = kTopicTime;
    return room;
  }
  // SendBurst runs with the state lock held. Take also empties the connection, so each call
  // returns the lines of its own burst alone.
  Lines Burst() {
    guard.Acquire();
    newConn->SendBurst(newLink);
    guard.Release();
    return newConn->Take();
  }
  // A null except or only sets no restriction. The guard is held on entry and passed along by
  // pointer, and it must be held again on return for the Release here to pair up.
  void Introduce(IrcUser* user, ServerLink* except, ServerLink* only) {
    guard.Acquire();
    newConn->SendUserToServers(user, except, only, &guard);
    guard.Release();
  }

  std::unique_ptr<CapturingConnection> newConn;
  // Points at newConn's own link record; tests change its style and version in place to imitate
  // different peers.
  ServerLink* newLink = nullptr;
};

TEST_F(BurstTest, ServersThenUsersThenRoomsInTheTablesOrder) {
  // The chain other, mid, far gives the hop counts 2, 3 and 4, as seen from the new peer. The idle
  // link has not finished its handshake and must not be announced.
  auto otherConn = OpenLink("other.test");
  ServerLink* other = Linked(*otherConn);
  ServerLink* mid = AddServerBehind(other, "mid.test");
  AddServerBehind(mid, "far.test");
  auto idleConn = OpenLink("idle.test");
  Linked(*idleConn)->state = kLinkConnecting;
  auto client = OpenClient();

  // zed carries every flag that appears in the MODE line and is away, so his introduction has all
  // four lines. amy sits one hop off and is announced with 2. She comes before zed because the
  // user table, too, lists the newest first.
  IrcUser* zed = User("zed", {.via = client.get()});
  zed->isOperator = zed->isAdmin = zed->invisible = zed->wallops = zed->helpOp = true;
  zed->away = true;
  zed->awayText = "lunch";
  IrcUser* amy = User("amy", {.via = otherConn.get()});
  amy->hops = 1;
  // A user who has not finished registering is left out of the burst.
  User("ghost", {.registered = false});
  User("back", {.via = newConn.get()});  // already known behind the new link

  // The & and ~ rooms must appear neither in the JOIN lists nor among the MODE and TOPIC lines.
  // amy's JOIN names #zoo first, in the order she joined, while the room lines start with #ark,
  // the newer room.
  Room("#zoo", {zed, amy})->GetMember("zed")->SetOp(true);
  Room("&here", {zed});
  Room("~hid", {zed});
  Room("#ark", {amy})->GetMember("amy")->SetOp(true);

  // The link's own SERVER line comes once, then what lies behind it.
  EXPECT_EQ(Burst(), (Lines{":irc.test SERVER other.test 2 :peer",
                            ":other.test SERVER mid.test 3 :mid.test desc",
                            ":mid.test SERVER far.test 4 :far.test desc",
                            "NICK amy 2 900000001 uamy host.example other.test :Real amy",
                            ":amy JOIN #zoo,#ark",
                            "NICK zed 1 900000001 uzed host.example irc.test :Real zed",
                            ":zed MODE zed :+oaiwh",
                            ":zed AWAY :lunch",
                            ":zed JOIN #zoo",
                            ":irc.test MODE #ark +o amy 800000000",
                            ":irc.test TOPIC #ark irc.test 700000000 750000000 :",
                            ":irc.test MODE #zoo +o zed 800000000",
                            ":irc.test TOPIC #zoo irc.test 700000000 750000000 :"}));
}

TEST_F(BurstTest, UsersAreIntroducedByNetworkStyleAndPeer) {
  const std::string stamped = "NICK alice 1 900000001 ualice host.example irc.test :Real alice";
  // The plain NICK carries just the hop count, so a USER line has to follow with the user name,
  // host, server and real name. The stamped form holds all of that by itself.
  const std::string plain = "NICK alice :1";
  const std::string user = ":alice USER ualice host.example irc.test :Real alice";
  struct Case {
    const char* what;
    int style;
    int peerStyle;
    Lines expected;
  } cases[] = {
      {"style 0, a peer of ours: the stamped NICK alone", 0, 0, {stamped}},
      {"style 0, a peer without the extensions", 0, 1, {plain, user}},
      {"style 2: the stamped NICK, then USER", 2, 2, {stamped, user}},
      {"style 2, a peer without the extensions", 2, 1, {plain, user}},
      {"style 1: the plain NICK, then USER", 1, 1, {plain, user}},
  };
  auto client = OpenClient();
  IrcUser* alice = User("alice", {.via = client.get()});
  // Each case runs both paths, the burst to a new peer and the introduction of a single user, and
  // expects the same lines from them. alice stays in the tables throughout; only the two styles
  // change.
  for (const Case& c : cases) {
    theIrcConfig().netStyle = c.style;
    newLink->peerNetStyle = c.peerStyle;
    EXPECT_EQ(Burst(), c.expected) << c.what;
    Introduce(alice, nullptr, nullptr);
    EXPECT_EQ(newConn->Take(), c.expected) << c.what << " (registration)";
  }
}

TEST_F(BurstTest, JoinListsStayWithinTheLineOnceTheFullPrefixIsAdded) {
  auto client = OpenClient();
  IrcUser* bob = User("bob", {.via = client.get()});
  ASSERT_EQ(bob->GetPrefixLength(), 30);
  Lines nine;
  // Nine names of 50 characters with a comma each make 459, and the last name adds 18, so the list
  // has 477. With the prefix of 30 and the 5 of "JOIN " that is exactly 512.
  for (char c = 'a'; c < 'a' + 9; ++c) nine.push_back("#" + std::string(49, c));
  const std::string last = "#" + std::string(17, 'z');
  std::string full;
  for (const std::string& name : nine) full += name + ",";
  full += last;
  // The data sits on the limit: the first list fills the line exactly.
  ASSERT_EQ(30 + 5 + full.size(), 512u);

  // The names go straight into the user's list with no rooms behind them, so the burst has JOIN
  // lines but no MODE or TOPIC lines.
  bob->joinedChannels = nine;
  // A local room in between takes no room in the list.
  bob->joinedChannels.push_back("&" + std::string(60, 'l'));
  bob->joinedChannels.push_back(last);
  bob->joinedChannels.push_back("#x");
  // Adding ",#x" would pass the limit, so #x gets a line of its own. The full line sent here is
  // only 487 characters, as it starts with the short ":bob"; the split reckons with the longer
  // prefix.
  EXPECT_EQ(Burst(), (Lines{"NICK bob 1 900000001 ubob host.example irc.test :Real bob", ":bob JOIN " + full,
                            ":bob JOIN #x"}));
}

TEST_F(BurstTest, OperatorsAndVoicesTravelInGroupsOfFour) {
  // Operators and voices fill separate groups, and a group is sent as soon as it has four. In
  // "ovvvvvo" the voices m2 to m5 therefore go out first, while m1 waits for m7; of the leftovers,
  // operators go before voices. The room's own modes travel with the first operator group, even an
  // empty one, as the style 2 case shows.
  struct Case {
    const char* what;
    int style;
    bool modes;           // +t +n, a limit of 5 and the key "key"
    std::string members;  // per member m1, m2, ...: o operator, v voice, - neither
    Lines expected;
  } cases[] = {
      {"nine operators, the room's modes with the first group",
       0,
       true,
       "ooooooooo",
       {":irc.test MODE #r +tnlkoooo 5 key m1 m2 m3 m4 800000000", ":irc.test MODE #r +oooo m5 m6 m7 m8 800000000",
        ":irc.test MODE #r +o m9 800000000"}},
      {"no modes and no operators: the first group all the same", 0, false, "-", {":irc.test MODE #r +  800000000"}},
      {"voices in groups of their own",
       0,
       false,
       "ovvvvvo",
       {":irc.test MODE #r +vvvv m2 m3 m4 m5 800000000", ":irc.test MODE #r +oo m1 m7 800000000",
        ":irc.test MODE #r +v m6 800000000"}},
      {"style 2 stamps a last group only when it names members",
       2,
       true,
       "vvvvv",
       {":irc.test MODE #r +vvvv m1 m2 m3 m4 800000000", ":irc.test MODE #r +tnlk 5 key",
        ":irc.test MODE #r +v m5 800000000"}},
      {"style 1 stamps nothing",
       1,
       false,
       "ooooo",
       {":irc.test MODE #r +oooo m1 m2 m3 m4", ":irc.test MODE #r +o m5"}},
  };
  auto client = OpenClient();
  for (const Case& c : cases) {
    // Every case reuses the nicks m1, m2 and so on and the room #r, so the tables must be emptied
    // first.
    ResetTables();
    theIrcConfig().netStyle = c.style;
    std::vector<IrcUser*> members;
    for (std::size_t i = 0; i < c.members.size(); ++i)
      members.push_back(User("m" + std::to_string(i + 1), {.connectionId = client->GetConnectionId()}));
    IrcChannel* room = Room("#r", members);
    // Status is given only now because Room has just cleared it. Letter i of the case belongs to
    // member i + 1, so the "v" at index 1 gives m2 a voice.
    for (std::size_t i = 0; i < members.size(); ++i) {
      room->GetMember(members[i]->nick)->SetOp(c.members[i] == 'o');
      room->GetMember(members[i]->nick)->SetVoice(c.members[i] == 'v');
    }
    if (c.modes) {
      room->topicLock = room->noOutsideMessages = true;
      room->limit = 5;
      room->key = "key";
    }
    // The filter drops the NICK, JOIN and TOPIC lines, which the other tests cover.
    EXPECT_EQ(Starting(Burst(), ":irc.test MODE #r"), c.expected) << c.what;
  }
}

TEST_F(BurstTest, BansAndTopicsByStyleAndPeerVersion) {
  // The name in the TOPIC line is the manager's if there is one, otherwise the setter's, and the
  // server's own when both are empty.
  struct Case {
    const char* what;
    int style;
    const char* version;
    const char* topic;
    const char* setter;
    const char* manager;
    Lines expected;
  } cases[] = {
      {"style 0 sends an empty topic with both times",
       0,
       "140",
       "",
       "",
       "",
       {":irc.test MODE #r +  800000000", ":irc.test MODE #r +b *!*@bad.example 800000000",
        ":irc.test TOPIC #r irc.test 700000000 750000000 :"}},
      {"the manager is named before the setter",
       0,
       "140",
       "hi",
       "alice",
       "ChanServ",
       {":irc.test MODE #r +  800000000", ":irc.test MODE #r +b *!*@bad.example 800000000",
        ":irc.test TOPIC #r ChanServ 700000000 750000000 :hi"}},
      {"a version 110 peer gets no topic",
       0,
       "110",
       "hi",
       "alice",
       "",
       {":irc.test MODE #r +  800000000", ":irc.test MODE #r +b *!*@bad.example 800000000"}},
      {"style 2 names the topic time alone",
       2,
       "",
       "hi",
       "alice",
       "",
       {":irc.test MODE #r + ", ":irc.test MODE #r +b *!*@bad.example 800000000",
        ":irc.test TOPIC #r alice 750000000 :hi"}},
      {"style 2 leaves an empty topic out",
       2,
       "",
       "",
       "alice",
       "",
       {":irc.test MODE #r + ", ":irc.test MODE #r +b *!*@bad.example 800000000"}},
      {"style 1 has no stamps and no topics",
       1,
       "",
       "hi",
       "alice",
       "",
       {":irc.test MODE #r + ", ":irc.test MODE #r +b *!*@bad.example"}},
  };
  for (const Case& c : cases) {
    ResetTables();
    theIrcConfig().netStyle = c.style;
    newLink->version = c.version;
    // The room has no members and is sent all the same, so the burst consists of its lines alone.
    // In style 2 the empty first group has no stamp, yet the ban line does.
    IrcChannel* room = Room("#r");
    room->bans = {"*!*@bad.example"};
    // Holds the details for the ban at the same index. They stay on this side: "alice 1" appears
    // in none of the expected lines.
    room->banDetails = {"alice 1"};
    room->topic = c.topic;
    room->topicSetter = c.setter;
    room->managerNick = c.manager;
    EXPECT_EQ(Burst(), c.expected) << c.what;
  }
}

TEST_F(BurstTest, ARegisteringUserIsIntroducedOnceToEachLinkItConcerns) {
  auto plainConn = OpenLink("plain.test");
  // This peer lacks the extensions while the server keeps its style, so a single introduction has
  // to produce both forms of NICK.
  ServerLink* plain = Linked(*plainConn, 1);
  auto otherConn = OpenLink("other.test");
  ServerLink* other = Linked(*otherConn);
  auto idleConn = OpenLink("idle.test");
  Linked(*idleConn)->state = kLinkConnecting;
  auto agentConn = OpenClient();
  IrcUser* agent = User("NickServ", {.via = agentConn.get()});
  // This flag is what the +b in the expected MODE lines stands for.
  agent->serviceAgent = true;

  const Lines stamped{"NICK NickServ 1 900000001 uNickServ host.example irc.test :Real NickServ",
                      ":NickServ MODE NickServ :+b"};
  const Lines plainLines{"NICK NickServ :1", ":NickServ USER uNickServ host.example irc.test :Real NickServ",
                         ":NickServ MODE NickServ :+b"};
  // In the last case new.test gets the lines although only names another link: once except is
  // given, only is ignored.
  struct Case {
    const char* what;
    ServerLink* except;
    ServerLink* only;
    bool toNew, toPlain, toOther;
  } cases[] = {
      {"every linked server", nullptr, nullptr, true, true, true},
      {"all but the link it came over", newLink, nullptr, false, true, true},
      {"only the one asked for", nullptr, plain, false, true, false},
      {"except outweighs only", other, plain, true, true, false},
  };
  for (const Case& c : cases) {
    Introduce(agent, c.except, c.only);
    EXPECT_EQ(idleConn->Take(), Lines{}) << c.what;
    // Lines is used here instead of Take because the queues are compared further down; TakeAll
    // then empties them before the next case.
    EXPECT_EQ(newConn->Lines(), c.toNew ? stamped : Lines{}) << c.what;
    EXPECT_EQ(plainConn->Lines(), c.toPlain ? plainLines : Lines{}) << c.what;
    EXPECT_EQ(otherConn->Lines(), c.toOther ? stamped : Lines{}) << c.what;
    // One message per distinct line, shared by the links that take it.
    if (c.toNew && c.toOther) {
      // Only the first case gets here. The two stamped links must hold equal queues, while
      // plain.test has a different NICK and shares just the final MODE line. A new case that
      // reaches new.test and other.test but not plain.test would leave plainConn with nothing for
      // back() to return.
      EXPECT_EQ(newConn->queued, otherConn->queued) << c.what;
      EXPECT_EQ(newConn->queued.back(), plainConn->queued.back()) << c.what;
    }
    TakeAll();
  }
}

TEST_F(BurstTest, RegistrationIntroducesLocalUsersEverywhereAndLinkUsersOnward) {
  AcceptLines();
  auto otherConn = OpenLink("other.test");
  Linked(*otherConn);
  auto client = OpenClient();
  // The host has to be set before the handlers run, since it ends up in the introduction. The user
  // is registered once NICK and USER have both been handled.
  client->peerHost = "client.example";
  client->peerAddress = "192.0.2.7";

  Run(*client, &IrcConnection::OnNick, "alice");
  Run(*client, &IrcConnection::OnUser, "ualice x y :Alice A");
  const IrcUser* alice = FindUser("alice");
  ASSERT_NE(alice, nullptr);
  ASSERT_TRUE(alice->registered);
  // The server picks the nick time itself in this test, so the expected line takes it from the
  // record instead of kNickTime.
  const std::string introduction = "NICK alice 1 " + std::to_string(alice->nickTime) +
                                   " ualice client.example irc.test :Alice A";
  EXPECT_EQ(newConn->Take(), Lines{introduction});
  EXPECT_EQ(otherConn->Take(), Lines{introduction});

  // A user from a link goes on to the others, never back where it came from.
  Run(*otherConn, &IrcConnection::OnNick, "rob 1 1234 urob rob.example other.test :Rob R");
  ASSERT_NE(FindUser("rob"), nullptr);
  // The hop count rises from 1 to 2 on the way through, while the stamp 1234 and the user's own
  // server are passed on unchanged.
  EXPECT_EQ(newConn->Take(), Lines{"NICK rob 2 1234 urob rob.example other.test :Rob R"});
  EXPECT_EQ(otherConn->Take(), Lines{});
}

}  // namespace
