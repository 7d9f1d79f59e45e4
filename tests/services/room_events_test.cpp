// What the agent does with the lines about its rooms: its own joins, other
// users' joins, topic and mode changes, and the answers to its queries.
#include "irc/access_entries.h"
#include "runtime/clock.h"
#include "tests/services/agent_fixture.h"

namespace {

// One registered room with every setting the agent acts on. AO1 is an AOP entry that goes by user
// and host, AO2 an SOP entry that names a nick alone. The creation time 5000 returns at the end of
// the MODE lines the agent sends.
class RoomEventsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatMode", "+tnl 10"}, {"ChatTopic", "Hello"},
                       {"ChatGreeting", "Welcome!\r\nBe nice"}, {"ChatChanTime", DWORD(5000)},
                       {"ChatJoinTime", DWORD(5000)}});
    AddAutoOp("RC1", "AO1", "*", "uop", "host.example", 0);
    AddAutoOp("RC1", "AO2", "nickonly", "", "", 1);
  }
  // Needs a loaded room: before Load() the list has no first element to return.
  RegisteredChannel& Room() { return *agent->GetChannels().front(); }
  void Load(bool managed) {
    ReleaseState();
    agent->LoadChannels();
    // Marks the room as managed without playing through the join, so that a test starts with no
    // lines sent. It has to come after the load, which makes the record.
    Room().agentInRoom = managed;
  }
};

TEST_F(RoomEventsTest, OwnJoinsTakeTheRoomOver) {
  Load(false);
  agent->Feed(":Warden!SvcAgent@irc.test JOIN :#SERVICES-DIAGNOSTICS");
  EXPECT_EQ(agent->Take(),
            (Lines{"TOPIC #SERVICES-DIAGNOSTICS :Hidden room where Services diagnostic messages are sent"}));
  agent->Feed(":Warden!SvcAgent@irc.test JOIN :#room");
  // The order matters: the first MODE clears what the room had, and the second sets the registered
  // modes. The other way round, the clearing would undo them. The x stands in for the key that -k
  // takes as its parameter.
  const Lines sent = agent->Take();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0].rfind("TOPIC #room Warden 5000 ", 0), 0u);
  EXPECT_EQ(sent[1], "MODE #room :+r-nmtilpska x 5000");
  EXPECT_EQ(sent[2], "MODE #room :+tnl 10 5000");
  // Asks for the members already present. The rows that come back are handled like those in the
  // WHO test below.
  EXPECT_EQ(sent[3], "WHO #room");
  EXPECT_TRUE(Room().agentInRoom);
  // Being kicked ends the management of the room, so later events there are no longer the agent's
  // concern.
  agent->Feed(":op!u@h KICK #room Warden :bye");
  EXPECT_FALSE(Room().agentInRoom);
}

// A joining user is greeted and, by an entry naming a host, opped at once;
// the moderator join is written once an hour at most.
TEST_F(RoomEventsTest, JoiningUsersAreGreetedAndOpped) {
  IrcUser* dave = AddUser("dave", {.userName = "uop"});
  AddRoom("#room", {dave});
  Load(true);
  agent->Feed(":dave!uop@host.example JOIN :#room");
  // The greeting is stored with a line break and goes out as one notice per line, ahead of the
  // operator status.
  EXPECT_EQ(agent->Take(), (Lines{"NOTICE dave :[Welcome] Welcome!", "NOTICE dave :[Welcome] Be nice",
                                  "MODE #room +o dave 5000"}));
  // The key was written with a join time of 5000, so a recent value proves that this join updated
  // it.
  const DWORD touched = *registry->GetDword(RoomPath("RC1"), "ChatJoinTime");
  EXPECT_GE(std::time_t(touched), Clock::Now() - 5);
  agent->Feed(":dave!uop@host.example JOIN :#room");
  agent->Take();
  EXPECT_EQ(*registry->GetDword(RoomPath("RC1"), "ChatJoinTime"), touched);
  // Nobody is greeted while another agent manages the room.
  Room().agentInRoom = false;
  agent->Feed(":erin!uerin@elsewhere.net JOIN :#room");
  EXPECT_TRUE(agent->Take().empty());
}

// An entry naming only a nick counts for a user who owns the nick, and
// only while nickname services exist.
TEST_F(RoomEventsTest, NickOnlyEntriesNeedTheOwner) {
  // While nicknames are enforced, whoever holds the nick counts as its owner without having
  // identified, unless the nick is in conflict.
  theIrcConfig().useRegisteredNicks = true;
  IrcUser* owner = AddUser("nickonly");
  IrcChannel* room = AddRoom("#room", {owner});
  Load(true);
  agent->Feed(":nickonly!unickonly@host.example JOIN :#room");
  EXPECT_EQ(agent->Take(), (Lines{"NOTICE nickonly :[Welcome] Welcome!", "NOTICE nickonly :[Welcome] Be nice",
                                  "NOTICE nickonly :Cannot grant Room Moderator Status. Nickname services is down"}));
  // The member is still marked for operator status although it could not be granted yet.
  EXPECT_TRUE(room->GetMember("nickonly")->autoOp);

  // Now the server has a nickname service, so the same join is enough for the +o. The greeting is
  // emptied to leave the MODE line on its own.
  theIrcConfig().servicesNick = "Warden";
  Room().greeting.clear();
  agent->Feed(":nickonly!unickonly@host.example JOIN :#room");
  EXPECT_EQ(agent->Take(), (Lines{"MODE #room +o nickonly 5000"}));

  guard.Acquire();
  // A holder in conflict is no owner. The WHO row below must come to the same result as the join,
  // or the status could be had that way.
  owner->nickConflict = true;
  ReleaseState();
  agent->Feed(":nickonly!unickonly@host.example JOIN :#room");
  EXPECT_TRUE(agent->Take().empty());
  agent->Feed(":irc.test 352 Warden #room unickonly host.example irc.test nickonly H :0 Real");
  EXPECT_TRUE(agent->Take().empty());

  guard.Acquire();
  owner->nickConflict = false;
  // Without enforcement, holding the nick proves nothing, so the join brings no status until the
  // user has identified.
  theIrcConfig().useRegisteredNicks = false;
  ReleaseState();
  agent->Feed(":nickonly!unickonly@host.example JOIN :#room");
  EXPECT_TRUE(agent->Take().empty());
  guard.Acquire();
  owner->identified = true;
  ReleaseState();
  agent->Feed(":nickonly!unickonly@host.example JOIN :#room");
  EXPECT_EQ(agent->Take(), (Lines{"MODE #room +o nickonly 5000"}));
}

TEST_F(RoomEventsTest, WhoRowsBringOperatorsInLine) {
  Load(true);
  // The four cases combine a fitting or missing entry with the @ that marks an operator. A line is
  // sent just where the two disagree. H and G, here and away, make no difference.
  const std::pair<std::string, Lines> rows[] = {
      {"uop host.example irc.test dave H", {"MODE #room +o dave 5000"}},
      {"uop host.example irc.test dave H@", {}},
      {"ux elsewhere.net irc.test erin G@", {"MODE #room -o erin 5000"}},
      {"ux elsewhere.net irc.test erin H", {}},
  };
  for (const auto& [row, sent] : rows) {
    agent->Feed(":irc.test 352 Warden #room " + row + " :0 Real");
    EXPECT_EQ(agent->Take(), sent) << row;
  }
  // The same row that cost erin her status above has no effect once the room is not managed.
  Room().agentInRoom = false;
  agent->Feed(":irc.test 352 Warden #room ux elsewhere.net irc.test erin G@ :0 Real");
  EXPECT_TRUE(agent->Take().empty());
}

TEST_F(RoomEventsTest, ForeignChangesBecomeTheRegisteredSettings) {
  Load(true);
  // Taking away r is undone at once, since that mode marks the room as registered. Then the agent
  // asks for the current modes instead of working them out from the change.
  agent->Feed(":op!u@h MODE #room -r+k secret");
  EXPECT_EQ(agent->Take(), (Lines{"MODE #room :+r 5000", "MODE #room"}));
  agent->Feed(":op!u@h MODE #room +k secret");
  EXPECT_EQ(agent->Take(), (Lines{"MODE #room"}));
  // The agent's own changes, and changes of rooms it does not manage, are
  // left alone.
  agent->Feed(":Warden!SvcAgent@irc.test MODE #room :-r 5000");
  agent->Feed(":op!u@h MODE #other -r");
  agent->Feed(":op!u@h MODE someone +i");
  EXPECT_TRUE(agent->Take().empty());

  // This is the answer to such a query. It replaces the registered modes both in memory and in the
  // registry, without the space at its end.
  agent->Feed(":irc.test 324 Warden #room +tnrlk 10 secret ");
  EXPECT_EQ(Room().modeString, "+tnrlk 10 secret");
  EXPECT_EQ(registry->GetString(RoomPath("RC1"), "ChatMode"), "+tnrlk 10 secret");

  // A topic set by someone else is adopted and stored, and the former one is kept as
  // previousTopic. The agent's own topic line further down must not be taken for such a change.
  agent->Feed(":op!u@h TOPIC #room :New topic");
  EXPECT_EQ(agent->Take(), (Lines{"CHANINFO #room"}));
  EXPECT_EQ(Room().topic, "New topic");
  EXPECT_EQ(Room().previousTopic, "Hello");
  EXPECT_EQ(registry->GetString(RoomPath("RC1"), "ChatTopic"), "New topic");
  agent->Feed(":Warden!SvcAgent@irc.test TOPIC #room :Mine");
  EXPECT_TRUE(agent->Take().empty());
  EXPECT_EQ(Room().topic, "New topic");
}

TEST_F(RoomEventsTest, RefusedNickTurnsIntoAGeneratedOne) {
  Load(false);
  agent->Feed(":irc.test 433 * Warden :Nickname is already in use.");
  const Lines sent = agent->Take();
  ASSERT_EQ(sent.size(), 5u);
  // The generated part of the nick is not known beforehand, so the test reads it from the agent
  // and checks the fixed beginning.
  const std::string nick = agent->GetOwnNick();
  EXPECT_EQ(nick.rfind("SVCAGENT-", 0), 0u);
  EXPECT_EQ(sent[0], "NICK " + nick);
  EXPECT_EQ(sent[1], "MODE " + nick + " +o");
  EXPECT_EQ(sent[2], "MODE " + nick + " +ab");
  EXPECT_EQ(sent[3], "JOIN #SERVICES-DIAGNOSTICS");
  EXPECT_EQ(sent[4], "MODE #SERVICES-DIAGNOSTICS +s 1");
  EXPECT_TRUE(agent->nickCollision);
  // The configuration has to follow the change, as it would otherwise go on naming the nick that
  // was refused.
  EXPECT_EQ(theIrcConfig().GetAgentNick(), nick);
}

}  // namespace
