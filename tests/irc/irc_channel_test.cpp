// Rooms: name rules, the record's life and counters, the join checks, the
// membership invariant through join, part, kick and nick changes, the
// join announcement, and the fan-out of one message per connection.
#include "irc/irc_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "registry_fixture.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/thread_context.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// A real IRC server (not started) whose connection registry holds four
// client connections and two linked peers, "a.test" and "b.test"; every
// test runs as a command handler does, with the IRC state lock held.
class ChannelTest : public IrcStateTest {
 protected:
  // The state lock is taken last, so the connections and links are opened without it and the test
  // body runs with it held.
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    for (auto& c : clients) c = OpenClient();
    linkA = OpenLink("a.test");
    linkB = OpenLink("b.test");
    guard.Acquire();
  }

  // Gives the link object that the sending calls take as the one to leave out.
  ServerLink* LinkOf(CapturingConnection* c) { return c->serverLink; }

  IrcUser* Local(const std::string& nick, int client) {
    return AddUser(nick, {.via = clients[client].get(), .userName = "u"});
  }
  // A user counts as remote because it is reached through a peer's connection. Its own host,
  // far.example, makes its prefix easy to tell from a local one.
  IrcUser* Remote(const std::string& nick, CapturingConnection* link) {
    return AddUser(nick, {.via = link, .userName = "r", .host = "far.example"});
  }
  IrcChannel* Room(const std::string& name) { return AddRoom(name); }

  // AddMember then AnnounceJoin, as JOIN does.
  bool Join(IrcChannel* room, IrcUser* user, const std::string& key = "") {
    // A refused join must not be announced. Membership comes first because the names list sent by
    // the announcement already includes the joiner.
    if (!room->AddMember(user->nick, key)) return false;
    room->AnnounceJoin(user);
    return true;
  }

  // Both sides of membership agree: every joined name is a room holding
  // the user, and every member entry is a user who lists the room.
  void ExpectConsistent() {
    // Both directions are needed: the first walk finds a user listing a room that has gone or
    // dropped them, the second finds a member entry whose user is gone or no longer lists the
    // room. A failed ASSERT in here leaves only this helper, so the calling test carries on.
    for (HashEntry* e = UserTable().GetHead(); e != nullptr; e = e->GetListNext()) {
      auto* user = static_cast<IrcUser*>(e);
      for (const std::string& name : user->joinedChannels) {
        auto* room = static_cast<IrcChannel*>(ChanTable().Find(name));
        ASSERT_NE(room, nullptr) << user->nick << " lists " << name;
        EXPECT_TRUE(room->IsMember(user->nick)) << user->nick << " in " << name;
      }
    }
    for (HashEntry* e = ChanTable().GetHead(); e != nullptr; e = e->GetListNext()) {
      auto* room = static_cast<IrcChannel*>(e);
      for (ChannelMember* m = FirstMember(room); m != nullptr; m = NextMember(m)) {
        auto* user = static_cast<IrcUser*>(UserTable().Find(m->GetName()));
        ASSERT_NE(user, nullptr) << m->GetName() << " in " << room->GetName();
        EXPECT_TRUE(user->IsInChannel(room->GetName())) << m->GetName() << " in " << room->GetName();
      }
    }
  }

  // Index 0 to 3 is the number passed to Local.
  std::unique_ptr<CapturingConnection> clients[4];
  std::unique_ptr<CapturingConnection> linkA, linkB;
};

// Runs without the fixture, as only the global configuration is involved. "+" rooms exist in
// styles 0 and 2 only, and style 1 accepts a tab that style 0's control character row has no
// counterpart for.
TEST(ChannelNames, RulesFollowTheNetworkStyle) {
  struct Case {
    int style;
    std::string name;
    bool valid;
  };
  // 301 characters with the "#", long enough to cut at each limit and one past it. The limits
  // count the "#": 32 in style 2, 200 in style 3, 256 in styles 0 and 1.
  const std::string longName = "#" + std::string(300, 'x');
  const Case cases[] = {
      {0, "#a", true},   {0, "&a", true},  {0, "~a", true},   {0, "+a", true},   {2, "+a", true},
      {1, "+a", false},  {3, "+a", false}, {0, "a", false},   {0, "", false},    {0, "#", true},
      {0, "#a b", false}, {0, std::string("#a\x03", 3), false}, {1, "#a\tb", true},
      {2, longName.substr(0, 32), true},   {2, longName.substr(0, 33), false},
      {3, longName.substr(0, 200), true},  {3, longName.substr(0, 201), false},
      {0, longName.substr(0, 256), true},  {0, longName.substr(0, 257), false},
      {1, longName.substr(0, 256), true},  {1, longName.substr(0, 257), false},
  };
  IrcConfig& config = theIrcConfig();
  for (const Case& c : cases) {
    config.netStyle = c.style;
    EXPECT_EQ(IsValidChannelName(c.name), c.valid) << "style " << c.style << " name '" << c.name << "'";
  }
  // The configuration is shared by the whole process, so the style is put back for the tests that
  // follow.
  config.netStyle = 0;
}

TEST_F(ChannelTest, RecordLifeCountsVisibleRoomsAndFreesMembers) {
  IrcChannel* room = Room("#Room");
  IrcChannel* hidden = Room("~wallops");
  // Two rooms exist but the "~" room is hidden and not counted.
  EXPECT_EQ(server->channelCount.load(), 1);
  EXPECT_TRUE(hidden->secret);
  EXPECT_FALSE(room->secret);
  EXPECT_EQ(room->topicTime, -1);
  EXPECT_EQ(room->limit, -1);
  EXPECT_EQ(room->members->GetSize(), kMemberBuckets);
  // Lookup ignores case while the record keeps the spelling it was created with.
  EXPECT_EQ(ChanTable().Find("#ROOM"), room);
  EXPECT_EQ(room->GetName(), "#Room");

  // The flag is read when a room is created, so it is set before "#stage"; "#Room" above got the
  // ordinary bucket count.
  theIrcConfig().specialEvent = true;
  IrcChannel* event = Room("#stage");
  EXPECT_EQ(event->members->GetSize(), kEventMemberBuckets);
  EXPECT_EQ(server->channelCount.load(), 2);

  // Deleting a room with members frees every entry (the sanitizer build
  // reports a leak otherwise) and leaves the table.
  for (const char* nick : {"alice", "bob", "carol"}) ASSERT_TRUE(room->AddMember(Local(nick, 0)->nick, ""));
  EXPECT_EQ(room->GetMemberCount(), 3);
  // The users outlive the room here, so their lists are emptied by hand; otherwise they would
  // still name a deleted room.
  for (const char* nick : {"alice", "bob", "carol"})
    static_cast<IrcUser*>(UserTable().Find(nick))->joinedChannels.clear();
  delete room;
  delete hidden;
  delete event;
  // Deleting the hidden room must not lower the counter, or it would end at -1 after the two
  // visible rooms were taken off.
  EXPECT_EQ(server->channelCount.load(), 0);
  EXPECT_EQ(ChanTable().Find("#room"), nullptr);
}

// Each refusal is removed in turn so that the next check shows itself: 475 for the key, 474 for
// the ban, 471 for the limit. Later parts reuse the same room, so the members and modes left by
// one step are the start of the next.
TEST_F(ChannelTest, JoinChecksInOrderAndTheirNumerics) {
  IrcChannel* room = Room("#c");
  IrcUser* alice = Local("alice", 0);
  Local("bob", 1);
  ASSERT_TRUE(room->AddMember("alice", ""));
  // A second join changes nothing.
  EXPECT_FALSE(room->AddMember("ALICE", ""));
  EXPECT_EQ(alice->joinedChannels, Lines{"#c"});
  EXPECT_FALSE(room->AddMember("nobody", ""));
  // Take hands over what is queued and empties it, so the later comparisons see only new lines.
  clients[0]->Take();

  // Key before ban before limit: a user failing all three hears of the key.
  room->key = "sesame";
  room->bans = {"bob!*@*"};
  // One detail entry is kept for each ban mask here, and both lists are cleared together.
  room->banDetails = {"alice 1"};
  room->limit = 1;
  EXPECT_FALSE(room->AddMember("bob", "wrong"));
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test 475 bob #c :Cannot join channel"});
  EXPECT_FALSE(room->AddMember("bob", "sesame"));
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test 474 bob #c :Cannot join channel"});
  room->bans.clear();
  room->banDetails.clear();
  EXPECT_FALSE(room->AddMember("bob", "sesame"));
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test 471 bob #c :Cannot join channel (+l)"});

  // Lowered below the count, the limit keeps everyone out.
  room->key.clear();
  // One member against a limit of 0: the check has to be "full or over", since a test for equality
  // would let bob in.
  room->limit = 0;
  EXPECT_FALSE(room->AddMember("bob", ""));
  clients[1]->Take();

  // Service agents do not count against the limit, except on the
  // diagnostics room.
  room->limit = 2;
  IrcUser* agent = Local("Agent", 2);
  agent->serviceAgent = true;
  ASSERT_TRUE(room->AddMember("Agent", ""));
  EXPECT_EQ(room->agentCount, 1);
  EXPECT_FALSE(room->IsOperator("Agent"));
  // Two members, of which one is an agent, so the visible count is 1 and bob still fits under the
  // limit of 2. With bob it reaches 2 and carol is refused.
  EXPECT_EQ(room->GetVisibleMemberCount(), 1);
  EXPECT_TRUE(room->AddMember("bob", ""));
  EXPECT_FALSE(room->IsOperator("bob"));
  IrcUser* carol = Local("carol", 3);
  EXPECT_FALSE(room->AddMember("carol", ""));
  EXPECT_EQ(clients[3]->Take(), Lines{":irc.test 471 carol #c :Cannot join channel (+l)"});

  // On this room the agent is counted like anyone else: Agent and alice make 2, and bob is already
  // too many.
  IrcChannel* diagnostics = Room(GetServicesDiagnosticsChannel());
  diagnostics->limit = 2;
  ASSERT_TRUE(diagnostics->AddMember("Agent", ""));
  ASSERT_TRUE(diagnostics->AddMember("alice", ""));
  EXPECT_EQ(diagnostics->GetVisibleMemberCount(), 2);
  EXPECT_FALSE(diagnostics->AddMember("bob", ""));
  clients[1]->Take();

  // Administrators who are operators pass key, ban, limit and invite-only.
  room->key = "k";
  room->bans = {"*!*@*"};
  room->banDetails = {""};
  room->inviteOnly = true;
  // Both flags are set, as either alone is not enough to override. The room is still full, keyed,
  // banned to all and invite-only when carol gets in.
  carol->isOperator = true;
  carol->isAdmin = true;
  EXPECT_TRUE(room->AddMember("carol", ""));
  EXPECT_TRUE(clients[3]->Take().empty());
  ExpectConsistent();
}

// An invitation is good for one join. It is stored without regard to case, a repeat is refused,
// and after bob parts he needs a new one to return.
TEST_F(ChannelTest, InvitationsAreConsumedByTheJoin) {
  IrcChannel* room = Room("#i");
  Local("alice", 0);
  IrcUser* bob = Local("bob", 1);
  ASSERT_TRUE(room->AddMember("alice", ""));
  room->inviteOnly = true;
  EXPECT_FALSE(room->AddMember("bob", ""));
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test 473 bob #i :Cannot join channel (+i)"});

  EXPECT_TRUE(room->AddInvitation("Bob"));
  EXPECT_FALSE(room->AddInvitation("BOB"));
  EXPECT_TRUE(room->IsInvited("bob"));
  ASSERT_TRUE(room->AddMember("bob", ""));
  EXPECT_FALSE(room->IsInvited("bob"));
  ASSERT_TRUE(room->Part("bob"));
  EXPECT_TRUE(bob->joinedChannels.empty());
  EXPECT_FALSE(room->AddMember("bob", ""));
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test 473 bob #i :Cannot join channel (+i)"});

  // A remote user is let in without one: its server checked already.
  Remote("dave", linkA.get());
  // The room is still invite-only, and dave has no invitation; the empty link queue shows that no
  // numeric was sent to his server either.
  EXPECT_TRUE(room->AddMember("dave", ""));
  EXPECT_TRUE(linkA->Take().empty());
  ExpectConsistent();
}

// Each row changes one condition that withholds operator status from the first member: a "+" room,
// a registered room, a service agent or a user from another server.
TEST_F(ChannelTest, FirstMemberBecomesOperatorOnlyWhereItShould) {
  struct Case {
    std::string room;
    bool registered;
    bool agent;
    bool remote;
    bool op;
  };
  const Case cases[] = {
      {"#plain", false, false, false, true}, {"&local", false, false, false, true},
      {"+modeless", false, false, false, false}, {"#registered", true, false, false, false},
      {"#agent", false, true, false, false}, {"#remote", false, false, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    IrcChannel* room = Room(c.room);
    room->registeredChannel = c.registered;
    // Nicks u0 to u5 keep the users apart in the shared user table.
    const std::string nick = "u" + std::to_string(n++);
    IrcUser* user = c.remote ? Remote(nick, linkA.get()) : Local(nick, 0);
    user->serviceAgent = c.agent;
    ASSERT_TRUE(room->AddMember(nick, "")) << c.room;
    EXPECT_EQ(room->IsOperator(nick), c.op) << c.room;
    // The display name carries the rank, so an operator u0 is listed as "@u0" and a plain member
    // as the bare nick.
    EXPECT_EQ(room->GetMember(nick)->displayName, (c.op ? "@" : "") + nick) << c.room;
    // Only a local first join stamps the room.
    EXPECT_EQ(room->channelTimestamp != 0, !c.remote) << c.room;
    // For the remote row both times are still zero, so they are equal there too.
    EXPECT_EQ(room->creationTime, room->channelTimestamp) << c.room;
  }
  // The second member of a room does not.
  auto* plain = static_cast<IrcChannel*>(ChanTable().Find("#plain"));
  Local("late", 1);
  ASSERT_TRUE(plain->AddMember("late", ""));
  EXPECT_FALSE(plain->IsOperator("late"));
  ExpectConsistent();
}

// The room is built up member by member: a first local operator, a quiet agent, a remote user and
// a last local user. Each step drains all queues that received something, so the exact comparisons
// of the next step hold.
TEST_F(ChannelTest, JoinAnnouncementToJoinerMembersAndLinks) {
  IrcChannel* room = Room("#c");
  IrcUser* alice = Local("alice", 0);
  ASSERT_TRUE(Join(room, alice));
  // Read after the join, because joining is what sets the timestamp that the links are told with
  // the MODE line.
  const std::string stamp = Format("%d", static_cast<int>(room->channelTimestamp));
  // The joiner gets its JOIN once although the members' walk includes it.
  EXPECT_EQ(clients[0]->Take(), (Lines{":alice!u@host.example JOIN :#c", ":irc.test 353 alice = #c :@alice ",
                                       ":irc.test 366 alice #c :End of /NAMES list."}));
  // Links get the short nick prefix while clients get nick!user@host. The +o follows the JOIN,
  // since a peer has to know the member before its mode can be set.
  EXPECT_EQ(linkA->Take(), (Lines{":alice JOIN :#c", ":irc.test MODE #c +o alice " + stamp}));
  EXPECT_EQ(linkB->Take(), (Lines{":alice JOIN :#c", ":irc.test MODE #c +o alice " + stamp}));

  room->topic = "hello world";
  room->topicSetter = "alice";
  // With no topic time the 333 line falls back to the room's creation time, which is what bob's
  // expected lines below contain.
  room->topicTime = -1;
  IrcUser* agent = Local("Agent", 2);
  agent->serviceAgent = true;
  ASSERT_TRUE(Join(room, agent));
  // Agents join quietly and are not listed outside the diagnostics room.
  EXPECT_TRUE(clients[0]->Take().empty());
  // The agent's own lines and the links' lines are not compared here, only removed.
  clients[2]->Take();
  linkA->Take();
  linkB->Take();

  Remote("dave", linkA.get());
  ASSERT_TRUE(Join(room, static_cast<IrcUser*>(UserTable().Find("dave"))));
  // Not back over the link it came from; no numerics to a remote joiner.
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_EQ(linkB->Take(), Lines{":dave JOIN :#c"});
  EXPECT_EQ(clients[0]->Take(), Lines{":dave!r@far.example JOIN :#c"});

  IrcUser* bob = Local("bob", 1);
  ASSERT_TRUE(Join(room, bob));
  // Topic lines come before the names. The names run from the newest member to the oldest and
  // leave Agent out, although it is a member.
  EXPECT_EQ(clients[1]->Take(),
            (Lines{":bob!u@host.example JOIN :#c", ":irc.test 332 bob #c :hello world",
                   ":irc.test 333 bob #c alice " + Format("%d", static_cast<int>(room->creationTime)),
                   ":irc.test 353 bob = #c :bob dave @alice ", ":irc.test 366 bob #c :End of /NAMES list."}));
  EXPECT_EQ(clients[0]->Take(), Lines{":bob!u@host.example JOIN :#c"});
  // Bob joined a room that already had members, so no +o follows as it did for alice.
  EXPECT_EQ(linkA->Take(), Lines{":bob JOIN :#c"});
  EXPECT_EQ(linkB->Take(), Lines{":bob JOIN :#c"});

  // "&" rooms stay here; "~" rooms are not even echoed to the joiner.
  IrcChannel* local = Room("&here");
  ASSERT_TRUE(Join(local, bob));
  // Three lines, as for alice's first join: the JOIN, one names line and the end of the list.
  // There is no topic to report.
  EXPECT_EQ(clients[1]->Take().size(), 3u);
  EXPECT_TRUE(linkA->Take().empty());
  IrcChannel* hidden = Room("~wallops");
  ASSERT_TRUE(Join(hidden, bob));
  ASSERT_TRUE(Join(hidden, alice));
  EXPECT_TRUE(clients[1]->Take().empty());
  EXPECT_TRUE(clients[0]->Take().empty());
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_TRUE(linkB->Take().empty());
  EXPECT_TRUE(hidden->IsMember("bob"));
  ExpectConsistent();
}

TEST_F(ChannelTest, JoinNamesLinesEndWithABlankAndBreakBefore500) {
  IrcChannel* room = Room("#big");
  // 40 members of 20-character nicks: about 840 characters of names.
  std::vector<std::string> nicks;
  // The number is padded to 14 digits, so "member" plus the digits is always 20 characters and the
  // arithmetic below can rely on it.
  for (int i = 0; i < 40; ++i) {
    nicks.push_back(Format("member%014d", i));
    Remote(nicks.back(), linkA.get());
    ASSERT_TRUE(room->AddMember(nicks.back(), ""));
  }
  IrcUser* joiner = Local("joiner", 0);
  ASSERT_TRUE(Join(room, joiner));
  Lines lines = clients[0]->Take();
  // At least four lines means at least two names lines between the JOIN and the closing 366, so
  // the break is really exercised.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines.back(), ":irc.test 366 joiner #big :End of /NAMES list.");
  const std::string head = ":irc.test 353 joiner = #big :";
  std::size_t listed = 0;
  // The first line is the JOIN and the last the 366, so only what lies between is treated as
  // names.
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    ASSERT_EQ(line.back(), ' ') << line;
    // Cuts the head and the trailing blank, leaving names with single blanks between them.
    const std::string names = line.substr(head.size(), line.size() - head.size() - 1);
    // The joiner's prefix length counts against the limit together with the names.
    EXPECT_LE(names.size() + static_cast<std::size_t>(joiner->GetPrefixLength()), kNamesLineLimit);
    // A full line: one more name would have passed the limit.
    if (i + 2 < lines.size()) {
      // 21 is one more 20-character nick and its blank. The last names line is exempt, as it
      // simply holds what was left.
      EXPECT_GT(names.size() + 21 + static_cast<std::size_t>(joiner->GetPrefixLength()), kNamesLineLimit);
    }
    // Names are one more than the blanks between them: "a b c" has two blanks and three names.
    listed += 1 + static_cast<std::size_t>(std::count(names.begin(), names.end(), ' '));
  }
  // The forty members and the joiner, so no name was lost or repeated at a line break.
  EXPECT_EQ(listed, 41u);
}

// Follows single messages through the room under the different modes. Every message made with new
// is released once by this test after use, as sending it does not give up the creator's reference.
TEST_F(ChannelTest, FanOutQueuesOneCopyPerConnection) {
  IrcChannel* room = Room("#f");
  IrcUser* alice = Local("alice", 0);
  IrcUser* bob = Local("bob", 1);
  ASSERT_TRUE(room->AddMember("alice", ""));
  ASSERT_TRUE(room->AddMember("bob", ""));
  // Two members behind link A, one behind B.
  for (const char* nick : {"dave", "erin"}) ASSERT_TRUE(room->AddMember(Remote(nick, linkA.get())->nick, ""));
  IrcUser* frank = Remote("frank", linkB.get());
  ASSERT_TRUE(room->AddMember("frank", ""));
  // Joining by AddMember alone announces nothing, but all queues are emptied so that only the
  // messages under test are seen.
  TakeAll();

  auto* message = new PrefixedMessage("PRIVMSG #f :hi", alice);
  room->SendToMembers(message, alice, kToOtherMembers);
  EXPECT_TRUE(clients[0]->Take().empty());
  EXPECT_EQ(clients[1]->Take(), Lines{":alice!u@host.example PRIVMSG #f :hi"});
  // Dave and erin share this link, yet one line is queued: their server passes it on to both.
  EXPECT_EQ(linkA->Take(), Lines{":alice PRIVMSG #f :hi"});
  EXPECT_EQ(linkB->Take(), Lines{":alice PRIVMSG #f :hi"});
  message->Release();

  // Mode 1 includes the sender; mode 4 skips remote members; the excepted
  // link and connection are left out.
  message = new PrefixedMessage("NOTICE #f :x", alice);
  // Two exceptions of different kind: bob is left out by connection id and link B by its link
  // object. Alice, the sender, gets her copy because of the mode.
  room->SendToMembers(message, alice, kToAllMembers, clients[1]->GetConnectionId(), LinkOf(linkB.get()));
  EXPECT_EQ(clients[0]->Take().size(), 1u);
  EXPECT_TRUE(clients[1]->Take().empty());
  EXPECT_EQ(linkA->Take().size(), 1u);
  EXPECT_TRUE(linkB->Take().empty());
  message->Release();
  message = new PrefixedMessage("NOTICE #f :y", alice);
  // Local members only, so the sender and bob get it and neither link does, although members sit
  // behind both.
  room->SendToMembers(message, alice, kToLocalMembers);
  EXPECT_EQ(clients[0]->Take().size(), 1u);
  EXPECT_EQ(clients[1]->Take().size(), 1u);
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_TRUE(linkB->Take().empty());
  message->Release();

  // A remote sender's line never goes back over its own link; a member who
  // silences the sender gets nothing.
  bob->silenceMasks.emplace_back("frank!*@*");
  // Takes the text and builds the message itself, so there is nothing to release here.
  room->SendFromUser("PRIVMSG #f :from b", frank, kToOtherMembers);
  EXPECT_EQ(clients[0]->Take(), Lines{":frank!r@far.example PRIVMSG #f :from b"});
  EXPECT_TRUE(clients[1]->Take().empty());
  EXPECT_EQ(linkA->Take(), Lines{":frank PRIVMSG #f :from b"});
  EXPECT_TRUE(linkB->Take().empty());

  // From a server: mode 4 to this server's members only, mode 2 not back
  // over the link it came from.
  message = new PrefixedMessage("MODE #f +m", std::string("a.test"));
  room->SendToMembersFromServer(message, LinkOf(linkA.get()), kToLocalMembers);
  EXPECT_EQ(clients[0]->Take(), Lines{":a.test MODE #f +m"});
  EXPECT_EQ(clients[1]->Take(), Lines{":a.test MODE #f +m"});
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_TRUE(linkB->Take().empty());
  message->Release();
  message = new PrefixedMessage("TOPIC #f :t", std::string("a.test"));
  // Link A is passed as the origin and gets nothing despite its two members; link B gets its
  // single copy.
  room->SendToMembersFromServer(message, LinkOf(linkA.get()), kToOtherMembers);
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_EQ(linkB->Take(), Lines{":a.test TOPIC #f :t"});
  message->Release();
}

// Modes are switched on one after another and stay on unless cleared, so later steps run with
// noOutsideMessages still set. Alice, who joined first, is the operator throughout.
TEST_F(ChannelTest, RoomMessagesAreRefusedWith404WhereTheModesSaySo) {
  IrcChannel* room = Room("#m");
  IrcUser* alice = Local("alice", 0);
  IrcUser* bob = Local("bob", 1);
  IrcUser* outsider = Local("out", 2);
  ASSERT_TRUE(room->AddMember("alice", ""));
  ASSERT_TRUE(room->AddMember("bob", ""));
  auto say = [&](IrcUser* from) {
    auto* message = new PrefixedMessage("PRIVMSG #m :hi", from);
    // The result is 0 for refused messages as well, so a refusal can only be recognised by the 404
    // in the sender's queue.
    EXPECT_EQ(room->DeliverMessage(message, from, nullptr), 0);
    message->Release();
  };
  const std::string refused = " #m :Cannot send to channel";

  // Without the mode an outsider may talk to the room, and both members get the line.
  say(outsider);
  EXPECT_EQ(clients[0]->Take().size(), 1u);
  EXPECT_EQ(clients[1]->Take().size(), 1u);
  room->noOutsideMessages = true;
  say(outsider);
  EXPECT_EQ(clients[2]->Take(), Lines{":irc.test 404 out" + refused});
  EXPECT_TRUE(clients[1]->Take().empty());

  room->moderated = true;
  say(bob);
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test 404 bob" + refused});
  EXPECT_FALSE(room->CanSpeak("bob"));
  // An empty nick is no member, so it cannot speak in a moderated room.
  EXPECT_FALSE(room->CanSpeak(""));
  say(alice);  // the first member is operator
  EXPECT_EQ(clients[1]->Take().size(), 1u);
  // Voice is enough to speak while moderated; the lookup ignores case.
  room->GetMember("bob")->SetVoice(true);
  EXPECT_TRUE(room->CanSpeak("BOB"));
  room->moderated = false;

  // Banned members are refused unless voiced or operator (not in style 1).
  room->GetMember("bob")->SetVoice(false);
  room->bans = {"bob!*@host.*"};
  room->banDetails = {""};
  say(bob);
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test 404 bob" + refused});
  theIrcConfig().netStyle = 1;
  say(bob);
  EXPECT_TRUE(clients[1]->Take().empty());
  // One line at alice's connection proves that the message went through, rather than being dropped
  // without a 404.
  EXPECT_EQ(clients[0]->Take().size(), 1u);
  theIrcConfig().netStyle = 0;

  // A server's notice passes every check.
  auto* notice = new PrefixedMessage("NOTICE #m :maintenance", std::string("irc.test"));
  room->moderated = true;
  // A null sender stands for a server. The room is moderated and closed to outsiders at this
  // point, and both members still get the notice.
  EXPECT_EQ(room->DeliverMessage(notice, nullptr, nullptr), 0);
  EXPECT_EQ(clients[0]->Take(), Lines{":irc.test NOTICE #m :maintenance"});
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test NOTICE #m :maintenance"});
  notice->Release();
}

// Host names are hidden from view during the test, yet bans work on the real one: "dial-?"
// matches, while the displayed form "xxxxx.isp.example" does not.
TEST_F(ChannelTest, BansMatchNickUserAndRealHost) {
  IrcChannel* room = Room("#b");
  IrcUser* bob = Local("Bob", 0);
  bob->SetHost("dial-7.isp.example");
  theIrcConfig().hideHostNames = true;
  struct Case {
    std::string mask;
    bool banned;
  };
  const Case cases[] = {
      {"*!*@*", true},         {"bob!*@*", true},          {"*!u@*.isp.example", true},
      {"*!*@dial-?.isp.*", true}, {"*!*@xxxxx.isp.example", false}, {"alice!*@*", false},
      {"*!x@*", false},
  };
  // An empty ban list bans nobody.
  EXPECT_FALSE(room->IsBanned(bob));
  for (const Case& c : cases) {
    room->bans = {c.mask};
    EXPECT_EQ(room->IsBanned(bob), c.banned) << c.mask;
  }
  room->bans = {"*!*@*"};
  // Operator status alone does not lift the ban; only with the administrator flag as well does
  // MayOverride hold.
  bob->isOperator = true;
  EXPECT_TRUE(room->IsBanned(bob));
  bob->isAdmin = true;
  EXPECT_FALSE(room->IsBanned(bob));
  EXPECT_TRUE(IrcChannel::MayOverride(bob));
  theIrcConfig().hideHostNames = false;
}

// The steps depend on each other: carol is kicked, then bob and dave part, so by the end alice is
// the only one left in the first room. The refusals come first, while everyone is still there.
TEST_F(ChannelTest, PartAndKickKeepBothSidesTogether) {
  IrcChannel* room = Room("#k");
  IrcUser* alice = Local("alice", 0);
  IrcUser* bob = Local("bob", 1);
  IrcUser* carol = Local("carol", 2);
  // Alice is added first and so becomes the operator who may kick.
  for (IrcUser* u : {alice, bob, carol}) ASSERT_TRUE(room->AddMember(u->nick, ""));
  IrcUser* dave = Remote("dave", linkA.get());
  ASSERT_TRUE(room->AddMember("dave", ""));
  TakeAll();

  // Not a member: 442, and nothing changes.
  IrcUser* out = Local("out", 3);
  EXPECT_FALSE(room->Part("out"));
  EXPECT_EQ(clients[3]->Take(), Lines{":irc.test 442 out #k :You're not on that channel"});
  // The kicker's own membership is checked before the rights and the target, so "out" gets 442 and
  // not 482.
  EXPECT_FALSE(room->Kick(out, bob, "x"));
  EXPECT_EQ(clients[3]->Take(), Lines{":irc.test 442 out #k :You're not on that channel"});

  // A non-operator without override rights: 482 and the member stays.
  EXPECT_FALSE(room->Kick(bob, carol, "bye"));
  EXPECT_EQ(clients[1]->Take(), Lines{":irc.test 482 bob #k :You're not channel operator"});
  EXPECT_TRUE(room->IsMember("carol"));
  // Alice has the right to kick, so this attempt gets as far as the target check and ends in 441.
  EXPECT_FALSE(room->Kick(alice, out, "bye"));
  EXPECT_EQ(clients[0]->Take(), Lines{":irc.test 441 alice out #k :They aren't on that channel"});

  ASSERT_TRUE(room->Kick(alice, carol, "bye now"));
  const std::string kick = ":alice!u@host.example KICK #k carol :bye now";
  EXPECT_EQ(clients[0]->Take(), Lines{kick});
  EXPECT_EQ(clients[1]->Take(), Lines{kick});
  // Carol is told of her own kick, although she is out of the room when Kick returns.
  EXPECT_EQ(clients[2]->Take(), Lines{kick});
  EXPECT_EQ(linkA->Take(), Lines{":alice KICK #k carol :bye now"});
  // Link B has no member in this room but is told all the same, as every linked server keeps the
  // room's state.
  EXPECT_EQ(linkB->Take(), Lines{":alice KICK #k carol :bye now"});
  EXPECT_FALSE(room->IsMember("carol"));
  EXPECT_TRUE(carol->joinedChannels.empty());

  // Part changes the membership and AnnouncePart tells the others, in that order. Bob still gets
  // the line because the announcement is given his record and does not rely on him being a member.
  ASSERT_TRUE(room->Part("bob"));
  room->AnnouncePart(bob, "gone");
  const std::string part = ":bob!u@host.example PART #k :gone";
  EXPECT_EQ(clients[0]->Take(), Lines{part});
  EXPECT_EQ(clients[1]->Take(), Lines{part});
  EXPECT_EQ(linkA->Take(), Lines{":bob PART #k :gone"});
  EXPECT_EQ(linkB->Take(), Lines{":bob PART #k :gone"});

  // A remote member's part: not back over its link, no numerics to it.
  ASSERT_TRUE(room->Part("dave"));
  room->AnnouncePart(dave, "");
  // An empty reason leaves out the " :" part altogether.
  EXPECT_EQ(clients[0]->Take(), Lines{":dave!r@far.example PART #k"});
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_EQ(linkB->Take(), Lines{":dave PART #k"});
  // The second part fails like that of "out" above, but a remote user is sent no 442.
  EXPECT_FALSE(room->Part("dave"));
  EXPECT_TRUE(linkA->Take().empty());
  ExpectConsistent();

  // A hidden room: the kick reaches the others, not the kicked user; parts
  // are echoed to nobody.
  IrcChannel* hidden = Room("~globops");
  for (IrcUser* u : {alice, bob, carol}) ASSERT_TRUE(hidden->AddMember(u->nick, ""));
  TakeAll();
  ASSERT_TRUE(hidden->Kick(alice, bob, "r"));
  EXPECT_EQ(clients[0]->Take(), Lines{":alice!u@host.example KICK ~globops bob :r"});
  EXPECT_EQ(clients[2]->Take().size(), 1u);
  EXPECT_TRUE(clients[1]->Take().empty());
  EXPECT_TRUE(linkA->Take().empty());
  ASSERT_TRUE(hidden->Part("carol"));
  hidden->AnnouncePart(carol, "");
  // On a hidden room even the 442 is held back, so carol's queue stays empty after a failed part.
  EXPECT_FALSE(hidden->Part("carol"));
  EXPECT_TRUE(clients[0]->Take().empty());
  EXPECT_TRUE(clients[2]->Take().empty());
  ExpectConsistent();
}

TEST_F(ChannelTest, AgentsLeavingUpdateTheCountAndTime) {
  IrcChannel* room = Room("#a");
  IrcUser* agent = Local("Agent", 0);
  agent->serviceAgent = true;
  ASSERT_TRUE(room->AddMember("Agent", ""));
  EXPECT_EQ(room->agentCount, 1);
  // Zero means that no agent has left yet; the time is set by the part below.
  EXPECT_EQ(room->agentLeftTime, 0);
  // A null link leaves nobody out of the search.
  EXPECT_TRUE(room->HasOperatorOrAgent(nullptr));
  ASSERT_TRUE(room->Part("Agent"));
  EXPECT_EQ(room->agentCount, 0);
  EXPECT_NE(room->agentLeftTime, 0);
  EXPECT_FALSE(room->HasOperatorOrAgent(nullptr));

  // Operators behind the link being asked about do not count.
  IrcUser* dave = Remote("dave", linkA.get());
  ASSERT_TRUE(room->AddMember("dave", ""));
  // Set by hand, because a remote user does not become operator by joining first.
  room->GetMember("dave")->SetOp(true);
  EXPECT_TRUE(room->HasOperatorOrAgent(nullptr));
  EXPECT_FALSE(room->HasOperatorOrAgent(LinkOf(linkA.get())));
  // Leaving out link B does not touch dave, who is behind link A.
  EXPECT_TRUE(room->HasOperatorOrAgent(LinkOf(linkB.get())));
  (void)dave;
}

// Each user is in several rooms, so a change sent room by room would reach the same connection
// more than once. The hidden room checks that member entries are renamed there too, though nobody
// hears of it through that room.
TEST_F(ChannelTest, NickChangesReKeyMembersAndReachEachConnectionOnce) {
  IrcChannel* one = Room("#one");
  IrcChannel* two = Room("#two");
  IrcChannel* hidden = Room("~srvrmsgs");
  IrcUser* alice = Local("alice", 0);
  IrcUser* bob = Local("bob", 1);
  for (IrcChannel* room : {one, two, hidden})
    for (IrcUser* u : {alice, bob}) ASSERT_TRUE(room->AddMember(u->nick, ""));
  for (const char* nick : {"dave", "erin"}) ASSERT_TRUE(one->AddMember(Remote(nick, linkA.get())->nick, ""));
  ASSERT_TRUE(two->AddMember("dave", ""));
  // Voice is set to see that a flag survives the move to the new nick.
  one->GetMember("bob")->SetVoice(true);
  TakeAll();

  // Bob shares two rooms with alice and with the link: one line each.
  ASSERT_TRUE(bob->ChangeNick("Robert"));
  EXPECT_EQ(clients[0]->Take(), Lines{":bob!u@host.example NICK :Robert"});
  // Bob is told of his own change under the old nick, which is the one his client still knows.
  EXPECT_EQ(clients[1]->Take(), Lines{":bob!u@host.example NICK :Robert"});
  EXPECT_EQ(linkA->Take(), Lines{":bob NICK :Robert"});
  // Link B has no member in these rooms but has to learn the nick as well.
  EXPECT_EQ(linkB->Take(), Lines{":bob NICK :Robert"});
  for (IrcChannel* room : {one, two, hidden}) {
    EXPECT_FALSE(room->IsMember("bob")) << room->GetName();
    ASSERT_TRUE(room->IsMember("robert")) << room->GetName();
    EXPECT_EQ(room->GetMember("ROBERT")->GetName(), "Robert");
  }
  // The display name is rebuilt from the flags and the new nick, so the "+" is still in front.
  EXPECT_EQ(one->GetMember("robert")->displayName, "+Robert");
  EXPECT_TRUE(one->IsVoiced("Robert"));

  // A change of case only, and flags kept.
  one->GetMember("alice")->SetOp(true);
  // Old and new nick are equal when case is ignored, so the change must not be refused as a nick
  // in use, nor may the entry be lost while it is replaced.
  ASSERT_TRUE(alice->ChangeNick("ALICE"));
  EXPECT_EQ(one->GetMember("alice")->GetName(), "ALICE");
  EXPECT_EQ(one->GetMember("alice")->displayName, "@ALICE");
  EXPECT_TRUE(one->IsOperator("Alice"));
  TakeAll();

  // A remote user's change does not go back over its own link.
  auto* dave = static_cast<IrcUser*>(UserTable().Find("dave"));
  ASSERT_TRUE(dave->ChangeNick("david"));
  EXPECT_EQ(clients[0]->Take(), Lines{":dave!r@far.example NICK :david"});
  // Link A sent the change and has dave and erin behind it; it gets nothing back.
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_TRUE(one->IsMember("david"));
  EXPECT_TRUE(two->IsMember("david"));
  ExpectConsistent();
}

// The setters return whether the flag changed, not whether it is set. The flags are kept apart,
// and the display name shows just the highest one.
TEST_F(ChannelTest, MemberFlagsAndDisplayNames) {
  IrcChannel* room = Room("#d");
  Local("nick", 0);
  ASSERT_TRUE(room->AddMember("nick", ""));
  // The only member became operator by joining first, so this is undone to start from a bare nick.
  room->GetMember("nick")->SetOp(false);
  ChannelMember* member = room->GetMember("NICK");
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->displayName, "nick");
  EXPECT_TRUE(member->SetVoice(true));
  EXPECT_FALSE(member->SetVoice(true));
  EXPECT_EQ(member->displayName, "+nick");
  member->SetProtected(true);
  EXPECT_TRUE(member->SetOp(true));
  // Granting operator status ends the protected state.
  EXPECT_FALSE(member->isProtected);
  EXPECT_EQ(member->displayName, "@nick");
  member->SetProtected(true);
  // The flag was already set, so the result is false, yet the protection is cleared all the same.
  EXPECT_FALSE(member->SetOp(true));
  EXPECT_FALSE(member->isProtected);
  EXPECT_TRUE(member->SetOp(false));
  // Voice was held underneath the operator flag and shows again once that is gone.
  EXPECT_EQ(member->displayName, "+nick");
}

TEST_F(ChannelTest, ServerLinksHelperSkipsTheExceptedAndUnlinked) {
  auto* message = new PrefixedMessage("SQUIT x :y", std::string("irc.test"));
  // The exception is given by connection id; passing 0, as further down, leaves out no link.
  SendToServerLinks(message, linkA->GetConnectionId());
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_EQ(linkB->Take(), Lines{":irc.test SQUIT x :y"});
  message->Release();
  // The last entry is b.test, because its link was opened second. A link that is not fully up yet
  // is skipped.
  theIrcConfig().serverLinks.back()->state = kLinkConnecting;
  message = new PrefixedMessage("PING x", std::string("irc.test"));
  SendToServerLinks(message, 0);
  EXPECT_EQ(linkA->Take().size(), 1u);
  EXPECT_TRUE(linkB->Take().empty());
  message->Release();
}

// A long random mix of joins, parts, kicks, nick changes and exits on a few
// rooms: both sides of membership and the room counter stay in step.
TEST_F(ChannelTest, RandomMembershipChurnKeepsTheInvariant) {
  // A fixed seed makes the 10000 steps the same on each run, so the step number in a failure leads
  // back to the same state.
  std::mt19937 random(20261219);
  // Yields 0 to n-1. The cast keeps the remainder unsigned, so it can serve as an index.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // A mix of shared, local, hidden and "+" rooms, since the counter leaves out hidden ones and
  // operators are given differently.
  const char* roomNames[] = {"#a", "#B", "&c", "~d", "+e", "#f"};
  // Runs on for both the "n" and the "m" nicks, so no nick is ever used twice.
  int nextNick = 0;
  std::vector<std::string> nicks;
  auto newUser = [&]() {
    const std::string nick = "n" + std::to_string(nextNick++);
    // 0 to 3 choose a client connection, 4 and 5 the two links, so about a third of the users are
    // remote.
    const int where = pick(6);
    IrcUser* user = where < 4 ? Local(nick, where) : Remote(nick, where == 4 ? linkA.get() : linkB.get());
    // About one user in ten can override the join checks and kick without being room operator.
    user->isOperator = user->isAdmin = pick(10) == 0;
    return nick;
  };
  for (int i = 0; i < 40; ++i) nicks.push_back(newUser());
  auto find = [](const std::string& nick) { return static_cast<IrcUser*>(UserTable().Find(nick)); };
  auto room = [](const char* name) { return static_cast<IrcChannel*>(ChanTable().Find(name)); };
  // May delete the room, so it is called last and the pointer is not used afterwards.
  auto dropIfEmpty = [](IrcChannel* r) {
    if (r != nullptr && r->GetMemberCount() == 0) delete r;
  };

  int joins = 0, kicks = 0, exits = 0;
  for (int step = 0; step < 10000; ++step) {
    const int who = pick(static_cast<int>(nicks.size()));
    IrcUser* user = find(nicks[who]);
    ASSERT_NE(user, nullptr);
    const char* name = roomNames[pick(6)];
    IrcChannel* r = room(name);
    switch (pick(5)) {
      // Two of the five choices join, to keep the rooms filled against the parts, kicks and exits.
      case 0:
      case 1:
        if (r == nullptr) r = Room(name);
        // -1 means no limit; otherwise it is 0 to 19, which may be below the current count and
        // then refuses ordinary users.
        if (pick(8) == 0) r->limit = pick(3) == 0 ? -1 : pick(20);
        if (r->AddMember(user->nick, "")) {
          r->AnnounceJoin(user);
          ++joins;
        }
        // Needed after a refused join too, as the room may have been created just above and would
        // stay behind empty.
        dropIfEmpty(r);
        break;
      case 2:
        if (r != nullptr && r->Part(user->nick)) {
          // The announcement still uses the room, so it comes before the room may be deleted.
          r->AnnouncePart(user, "bye");
          dropIfEmpty(r);
        }
        break;
      case 3:
        if (r != nullptr && r->GetMemberCount() > 0) {
          IrcUser* target = find(FirstMember(r)->GetName());
          // The kicker is any user, member or not, so many kicks are refused; only those that
          // succeed are counted.
          if (target != nullptr && r->IsMember(target->nick) && r->Kick(user, target, "out")) ++kicks;
          dropIfEmpty(r);
        }
        break;
      default:
        if (pick(2) == 0) {
          const std::string nick = "m" + std::to_string(nextNick++);
          ASSERT_TRUE(user->ChangeNick(nick));
          // The list must follow the change, or the next lookup of this slot would find nobody.
          nicks[who] = nick;
        } else {
          // An exit, as the exit path does it: every room, then the record.
          for (const std::string& joined : std::vector<std::string>(user->joinedChannels)) {
            IrcChannel* left = room(joined.c_str());
            ASSERT_NE(left, nullptr) << joined;
            ASSERT_TRUE(left->RemoveMember(user->nick));
            dropIfEmpty(left);
          }
          // Only after every room has let go of the user; a member entry left behind would name a
          // record that no longer exists.
          delete user;
          ++exits;
          // The slot is filled at once, so there are always 40 users to pick from.
          nicks[who] = newUser();
        }
        break;
    }
    // Checked at step 0 and then every 250 steps, as the full walk is costly. Emptying the queues
    // also keeps them from growing through the run.
    if (step % 250 == 0) {
      TakeAll();
      ExpectConsistent();
      int counted = 0;
      // The server's counter is compared with a fresh count of the rooms in the table, leaving out
      // hidden ones as the counter does.
      for (HashEntry* e = ChanTable().GetHead(); e != nullptr; e = e->GetListNext())
        if (!IrcChannel::IsHidden(e->GetName())) ++counted;
      ASSERT_EQ(server->channelCount.load(), counted) << "step " << step;
      // Failures inside ExpectConsistent do not end this test by themselves, so the run is stopped
      // here before it reports the same damage again and again.
      if (HasFailure()) return;
    }
  }
  TakeAll();
  ExpectConsistent();
  // The mix did what it claims.
  EXPECT_GT(joins, 1000);
  // Lower bounds, so that a change which made nearly every step a no-op would not pass unnoticed.
  EXPECT_GT(kicks, 50);
  EXPECT_GT(exits, 500);
}

// A peer's kick by a member whose operator status lost on the room
// timestamp is undone on that peer: the target is joined back there.
TEST_F(ChannelTest, KickByAProtectedMemberOverTheSameLinkIsTurnedBack) {
  IrcChannel* room = Room("#p");
  Local("alice", 0);
  ASSERT_TRUE(room->AddMember("alice", ""));
  IrcUser* dave = Remote("dave", linkA.get());
  IrcUser* erin = Remote("erin", linkA.get());
  IrcUser* frank = Remote("frank", linkB.get());
  for (IrcUser* u : {dave, erin, frank}) ASSERT_TRUE(room->AddMember(u->nick, ""));
  room->GetMember("dave")->SetOp(true);
  // Has to follow SetOp, which clears the protected flag.
  room->GetMember("dave")->SetProtected(true);
  room->GetMember("erin")->SetVoice(true);
  // A fixed value, so that it can be written out in the expected MODE line.
  room->channelTimestamp = 1000;
  TakeAll();

  EXPECT_FALSE(room->Kick(dave, erin, "x"));
  EXPECT_TRUE(room->IsMember("erin"));
  // Kick returns false and erin stays. Her own server has already removed her, so it is sent her
  // JOIN and then the voice she had, with the room's timestamp.
  EXPECT_EQ(linkA->Take(), (Lines{":erin JOIN #p", ":irc.test MODE #p +v erin 1000"}));
  // The other members saw nothing happen, so they are told nothing.
  EXPECT_TRUE(clients[0]->Take().empty());
  EXPECT_TRUE(linkB->Take().empty());

  // Over another link, or in a style without timestamps, the kick stands.
  theIrcConfig().netStyle = 1;
  EXPECT_TRUE(room->Kick(dave, erin, "x"));
  // Back in style 0 before the second kick, so what lets that one through is that frank sits
  // behind the other link.
  theIrcConfig().netStyle = 0;
  EXPECT_EQ(clients[0]->Take(), Lines{":dave!r@far.example KICK #p erin :x"});
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_EQ(linkB->Take(), Lines{":dave KICK #p erin :x"});
  EXPECT_TRUE(room->Kick(dave, frank, "y"));
  EXPECT_FALSE(room->IsMember("frank"));
  ExpectConsistent();
}

// With auditing on, joins, new operators and parts are logged, except on
// hidden rooms and for service agents.
TEST_F(ChannelTest, AuditLinesForJoinsOperatorsAndParts) {
  std::vector<std::string> logged;
  // The sink writes into the local vector, so it must not stay installed longer than the vector
  // lives.
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  theIrcConfig().audit = true;
  IrcChannel* room = Room("#c");
  IrcChannel* hidden = Room("~wallops");
  Local("alice", 0);
  Local("bob", 1);
  IrcUser* agent = Local("Agent", 2);
  agent->serviceAgent = true;
  ASSERT_TRUE(room->AddMember("alice", ""));
  ASSERT_TRUE(room->AddMember("bob", ""));
  ASSERT_TRUE(room->AddMember("Agent", ""));
  ASSERT_TRUE(hidden->AddMember("alice", ""));
  ASSERT_TRUE(room->Part("bob"));
  ASSERT_TRUE(room->Part("Agent"));
  ASSERT_TRUE(hidden->Part("alice"));
  SetLogSink(nullptr);
  theIrcConfig().audit = false;

  // Alice's first join makes two lines, as it also made her operator. Nothing appears for Agent or
  // for "~wallops", though both had joins and parts.
  const Lines expected = {"JOIN alice host.example #c", "MODERATOR alice host.example #c",
                          "JOIN bob host.example #c", "PART bob host.example #c"};
  // The sizes must agree before the loop indexes logged by the expected entries.
  ASSERT_EQ(logged.size(), expected.size());
  // Each expected text is only searched for within its line, so whatever else the log puts around
  // it does not matter.
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(logged[i].find(expected[i]), std::string::npos) << logged[i];
}

}  // namespace
