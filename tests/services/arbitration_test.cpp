// Which agent manages a registered room: the CHANINFO queries of the sync
// and the decision on each answer.
#include "platform/format.h"
#include "runtime/log.h"
#include "tests/services/agent_fixture.h"

namespace {

// Plays the server's side of the arbitration by feeding CHANINFO answers to the agent, then checks
// its lines, the room's state and the registry. SyncChannels asks about rooms the agent is not in,
// and sends pending restores for those it is in; agentInRoom makes that choice. An answer carries
// a registered flag and a stamp, and may name an agent and its server; the older stamp decides.
// LoadOne must write the key before LoadChannels runs, because the agent's list is built from the
// registry.
class ArbitrationTest : public AgentTest {
 protected:
  // The reference leads into the agent's own list, so it must not be used once a reload and sync
  // have released the room. One stamp serves as both registration and join time.
  RegisteredChannel& LoadOne(DWORD stamp = 5000) {
    AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatMode", "+tn"}, {"ChatTopic", "Hello"},
                       {"ChatChanTime", stamp}, {"ChatJoinTime", stamp}});
    ReleaseState();
    agent->LoadChannels();
    return *agent->GetChannels().front();
  }
};

TEST_F(ArbitrationTest, QueriesGoInBatchesOfThirty) {
  // The two-digit numbers keep the key names in numeric order when sorted as text, which the
  // expected lines rely on. 45 rooms make one batch of 30 and one of 15.
  for (int i = 0; i < 45; ++i) AddRoomKey(Format("RC%02d", i), {{"ChatUid", Format("#r%02d", i)}});
  ReleaseState();
  agent->LoadChannels();
  agent->SyncChannels();
  const Lines sent = agent->Take();
  ASSERT_EQ(sent.size(), 2u);
  std::string first = "CHANINFO #r00", second = "CHANINFO #r30";
  for (int i = 1; i < 30; ++i) first += Format(",#r%02d", i);
  for (int i = 31; i < 45; ++i) second += Format(",#r%02d", i);
  EXPECT_EQ(sent[0], first);
  EXPECT_EQ(sent[1], second);
}

TEST_F(ArbitrationTest, LongNamesKeepEachQueryUnder512) {
  // Each name has 121 characters. Four of them with three commas after "CHANINFO " make 496, or
  // 498 with the line end; a fifth would add 122 and pass 512. So the six rooms split into four
  // and two.
  for (int i = 0; i < 6; ++i) AddRoomKey(Format("RC%d", i), {{"ChatUid", "#" + std::string(120, 'a' + i)}});
  ReleaseState();
  agent->LoadChannels();
  agent->SyncChannels();
  const Lines sent = agent->Take();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(std::count(sent[0].begin(), sent[0].end(), '#'), 4);
  // The 2 stands for the CR LF that ends a line on the wire.
  for (const std::string& line : sent) EXPECT_LT(line.size() + 2, 512u);
}

// One answer and what it must lead to. The conflict field says whether the room remembers a
// conflicting agent afterwards; of the rows below only standing back does that, not parting.
struct ChanInfoCase {
  const char* what;
  bool inRoom;
  std::string answer;  // after "#room "
  Lines sent;
  std::time_t stampAfter;
  bool conflict;
};

// Our stamp is 5000 in every row. An older stamp of 4000 is adopted when the room is unregistered
// there or the answer names this very agent; it makes the agent give way when another agent holds
// the registration. A younger or equal stamp, or none, changes nothing.
TEST_F(ArbitrationTest, DecisionOnEachAnswer) {
  const ChanInfoCase cases[] = {
      {"unknown room: join", false, "0 0", {"JOIN #room", "PRIVMSG #SERVICES-DIAGNOSTICS :Service Agent on irc.test joins channel #room"}, 5000, false},
      {"younger elsewhere: join", false, "1 6000 Other other.test",
       {"JOIN #room", "PRIVMSG #SERVICES-DIAGNOSTICS :Service Agent on irc.test joins channel #room"}, 5000, false},
      {"older, unregistered: adopt and join", false, "0 4000 Other other.test",
       {"JOIN #room", "PRIVMSG #SERVICES-DIAGNOSTICS :Service Agent on irc.test joins channel #room"}, 4000, false},
      {"older, registered elsewhere: stand back", false, "1 4000 Other other.test",
       {"PRIVMSG #SERVICES-DIAGNOSTICS :Registered Channel Services on irc.test cannot manage channel #room because "
        "Other on other.test has an older timestamp. Ours:5000 theirs:4000"},
       5000, true},
      {"in room, no stamp: keep", true, "1 0", {}, 5000, false},
      {"in room, tie: keep", true, "1 5000 Other other.test", {}, 5000, false},
      {"in room, older here: adopt", true, "1 4000 Warden irc.test", {}, 4000, false},
      {"in room, older elsewhere: part", true, "1 4000 Other other.test",
       {"PART #room", "PRIVMSG #SERVICES-DIAGNOSTICS :Warden on server irc.test is parting channel #room because "
                      "Other on other.test has an older timestamp"},
       5000, false},
  };
  RegisteredChannel& room = LoadOne();
  for (const ChanInfoCase& c : cases) {
    // All rows share one room, so what the previous row left behind is reset first.
    room.timestamp = 5000;
    room.agentInRoom = c.inRoom;
    room.conflictingAgent.clear();
    agent->Feed(":irc.test CHANINFO #room " + c.answer);
    EXPECT_EQ(agent->Take(), c.sent) << c.what;
    EXPECT_EQ(room.timestamp, c.stampAfter) << c.what;
    EXPECT_EQ(!room.conflictingAgent.empty(), c.conflict) << c.what;
    if (c.stampAfter != 5000) {
      // An adopted stamp must reach the key too, or the next load would bring 5000 back.
      EXPECT_EQ(registry->GetDword(RoomPath("RC1"), "ChatChanTime"), DWORD(c.stampAfter)) << c.what;
    }
    ASSERT_TRUE(registry->SetDword(RoomPath("RC1"), "ChatChanTime", 5000));
  }
  // An answer about a room not registered here changes nothing.
  agent->Feed(":irc.test CHANINFO #elsewhere 0 0");
  EXPECT_TRUE(agent->Take().empty());
}

TEST_F(ArbitrationTest, PartingWritesTheAuditLine) {
  // The audit line depends on this switch. It names the other server, not the other agent.
  theIrcConfig().audit = true;
  Lines logged;
  SetLogSink([&](std::string_view line) { logged.emplace_back(line); });
  RegisteredChannel& room = LoadOne();
  room.agentInRoom = true;
  agent->Feed(":irc.test CHANINFO #room 1 4000 Other other.test");
  ASSERT_FALSE(logged.empty());
  EXPECT_NE(logged.back().find("CANTMANAGE #room other.test"), std::string::npos);
  // The flag clears when the server echoes the PART.
  EXPECT_TRUE(room.agentInRoom);
  agent->Feed(":Warden!SvcAgent@irc.test PART #room");
  EXPECT_FALSE(room.agentInRoom);
}

TEST_F(ArbitrationTest, ManagedRoomsGetPendingRestoresAndGoneOnesAreReleased) {
  RegisteredChannel& room = LoadOne();
  room.agentInRoom = true;
  room.modesToSend = room.topicToSend = true;
  agent->SyncChannels();
  const Lines sent = agent->Take();
  ASSERT_EQ(sent.size(), 3u);
  // The first line sets r and takes the other modes off, so that the second can restore exactly
  // the registered +tn. The topic line carries a varying part, so only its start and end are
  // compared.
  EXPECT_EQ(sent[0], "MODE #room :+r-nmtilpska x 5000");
  EXPECT_EQ(sent[1], "MODE #room :+tn 5000");
  EXPECT_EQ(sent[2].rfind("TOPIC #room Warden 5000 ", 0), 0u) << sent[2];
  EXPECT_NE(sent[2].find(" :Hello"), std::string::npos);
  // Sending cleared both flags, so a second sync has nothing to repeat.
  agent->SyncChannels();
  EXPECT_TRUE(agent->Take().empty());

  // With its key gone the room is no longer registered here: the agent gives up its modes, parts
  // and forgets the room.
  ASSERT_TRUE(registry->DeleteKey(RoomPath("RC1")));
  agent->LoadChannels();
  agent->SyncChannels();
  EXPECT_EQ(agent->Take(), (Lines{"MODE #room -ar 5000", "PART #room 5000"}));
  EXPECT_TRUE(agent->GetChannels().empty());
}

TEST_F(ArbitrationTest, ModeratorJoinsAreWrittenAtMostHourly) {
  RegisteredChannel& room = LoadOne(5000);
  // Half an hour after the stored time is too soon to write; exactly 3600 seconds is enough,
  // giving 8600.
  agent->TouchJoinTime(room, 5000 + 1800);
  EXPECT_EQ(room.GetJoinTime(), 5000);
  agent->TouchJoinTime(room, 5000 + 3600);
  EXPECT_EQ(room.GetJoinTime(), 8600);
  EXPECT_EQ(registry->GetDword(RoomPath("RC1"), "ChatJoinTime"), DWORD(8600));
}

}  // namespace
