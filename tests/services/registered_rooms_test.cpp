// The registered rooms as the agent loads them from the registry, the
// look-up of auto-op entries, and the single settings it writes back.
#include "runtime/clock.h"
#include "runtime/log.h"
#include "tests/services/agent_fixture.h"

namespace {

// Writes room keys to a test registry, lets the agent load them and compares its records with what
// was stored. Log lines are kept, because a skipped or defaulted value shows itself there by a
// warning.
class RegisteredRoomsTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // The line arrives as a view, so its text is copied into a string that remains after the call.
    SetLogSink([this](std::string_view line) { logged.emplace_back(line); });
  }
  // Searches for part of a line, so the tests depend on the telling words of a warning and not on
  // its full text.
  bool Logged(const std::string& part) const {
    for (const std::string& line : logged)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
  Lines logged;
};

TEST_F(RegisteredRoomsTest, LoadStampsNewRoomsAndCompletesModes) {
  // The modes k and l each need a parameter and none is stored, so each gets an x: "+tnkl" becomes
  // "+tnkl x x". The key has no times or creator either.
  AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatMode", "+tnkl"}, {"ChatTopic", "Hello"}});
  ReleaseState();
  const std::time_t before = Clock::Now();
  agent->LoadChannels();
  ASSERT_EQ(agent->GetChannels().size(), 1u);
  const RegisteredChannel& room = *agent->GetChannels().front();
  EXPECT_EQ(room.modeString, "+tnkl x x");
  EXPECT_EQ(room.topic, "Hello");
  EXPECT_EQ(room.creator, "?");
  EXPECT_EQ(room.registryKey, "RC1");
  EXPECT_GE(room.timestamp, before);
  // The new stamp must be in the registry too, or the room would look newly made at each load.
  // Both the creation and the join time take the same value.
  EXPECT_EQ(registry->GetDword(RoomPath("RC1"), "ChatChanTime"), DWORD(room.timestamp));
  EXPECT_EQ(registry->GetDword(RoomPath("RC1"), "ChatJoinTime"), DWORD(room.timestamp));
  EXPECT_EQ(agent->roomExpiryDays, 30);
}

// The later key's settings win, the first key's identity stays.
TEST_F(RegisteredRoomsTest, DuplicateNamesMakeOneRecord) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatMode", "+tn"}, {"ChatChanTime", DWORD(1000)},
                     {"ChatJoinTime", DWORD(1000)}, {"ChatChanCreator", "first!u@h"}});
  AddRoomKey("RC2", {{"ChatUid", "#room"}, {"ChatMode", "+s"}, {"ChatChanTime", DWORD(2000)},
                     {"ChatJoinTime", DWORD(2000)}, {"ChatSopPass", "owner"}});
  AddAutoOp("RC2", "AO1", "bob", "", "", 1);
  ReleaseState();
  agent->LoadChannels();
  ASSERT_EQ(agent->GetChannels().size(), 1u);
  const RegisteredChannel& room = *agent->GetChannels().front();
  EXPECT_EQ(room.modeString, "+s");
  EXPECT_EQ(room.sopPassword, "owner");
  EXPECT_EQ(room.timestamp, 1000);
  EXPECT_EQ(room.creator, "first!u@h");
  EXPECT_EQ(room.registryKey, "RC1");
  // Bob's entry is stored under RC2, yet it ends up in the one record that goes by RC1.
  ASSERT_EQ(room.autoOps.size(), 1u);
  EXPECT_EQ(room.autoOps.front()->mask.GetPattern(), "bob!*@*");
}

// A room renamed in letter case only is a new record; the old one goes at
// the next sync, and the agent lets go of it.
TEST_F(RegisteredRoomsTest, RenameInCaseReplacesTheRecord) {
  AddRoomKey("RC1", {{"ChatUid", "#Room"}, {"ChatChanTime", DWORD(1000)}, {"ChatJoinTime", DWORD(1000)}});
  ReleaseState();
  agent->LoadChannels();
  // Set by hand, as though the agent had joined. It makes the agent give up its modes and leave
  // when the record goes.
  agent->GetChannels().front()->agentInRoom = true;
  ASSERT_TRUE(registry->SetString(RoomPath("RC1"), "ChatUid", "#room"));
  agent->LoadChannels();
  agent->SyncChannels();
  // The old room is left before the new one is asked for. The 1000 in the first two lines is the
  // room's creation time, which is why the key was given a fixed one.
  EXPECT_EQ(agent->Take(), (Lines{"MODE #Room -ar 1000", "PART #Room 1000", "CHANINFO #room"}));
  ASSERT_EQ(agent->GetChannels().size(), 1u);
  EXPECT_EQ(agent->GetChannels().front()->name, "#room");
}

TEST_F(RegisteredRoomsTest, ReloadMarksChangedModesAndTopic) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatMode", "+tn"}, {"ChatTopic", "old"}});
  ReleaseState();
  agent->LoadChannels();
  // The reference is used again after the second load. That works because a room whose name is
  // unchanged keeps its record, which is updated in place.
  RegisteredChannel& room = *agent->GetChannels().front();
  // The first load leaves this unset, so the flag seen later comes from the changed mode string.
  EXPECT_FALSE(room.modesToSend);
  ASSERT_TRUE(registry->SetString(RoomPath("RC1"), "ChatMode", "+tnm"));
  ASSERT_TRUE(registry->SetString(RoomPath("RC1"), "ChatTopic", "new"));
  agent->LoadChannels();
  EXPECT_TRUE(room.modesToSend);
  EXPECT_TRUE(room.topicToSend);
  EXPECT_EQ(room.previousTopic, "old");
  EXPECT_EQ(room.topic, "new");
}

// Broken entries are skipped or defaulted, each with a warning, and never
// reach the agent's lines.
TEST_F(RegisteredRoomsTest, BrokenEntriesAreSkippedOrDefaulted) {
  const DWORD far = 0x7fffffff;
  // The name is stored as a number instead of a string, so this key has no name to use.
  ASSERT_TRUE(registry->SetRaw(RoomPath("RC1"), "ChatUid", REG_DWORD, std::string("\1\0\0\0", 4)));
  AddRoomKey("RC2", {{"ChatUid", ""}});
  AddRoomKey("RC3", {{"ChatUid", "#a,b"}});
  AddRoomKey("RC4", {{"ChatUid", "#a b"}});
  // A line break in a room name would end the IRC line early and turn the rest into a command of
  // its own, so such a name must not get through.
  AddRoomKey("RC5", {{"ChatUid", "#a\r\nQUIT"}});
  AddRoomKey("RC6", {{"ChatUid", "nohash"}});
  // Both times are out of range: one lies far in the future, and the other is 4294967291, or -5
  // when read as a signed 32-bit number. The room is kept and both are replaced by the current
  // time.
  AddRoomKey("RC7", {{"ChatUid", "#future"}, {"ChatChanTime", far}, {"ChatJoinTime", DWORD(0xfffffffb)}});
  AddRoomKey("RC8", {{"ChatUid", "#typed"}, {"ChatMode", DWORD(5)}});
  // An overlong mask costs this one entry; the room and its other entries still load.
  AddAutoOp("RC8", "AO1", std::string(2000, '*'), "", "", 0);
  AddAutoOp("RC8", "AO2", "ok", "", "", 0);
  // The scope is stored as text although a number is expected. The entry is kept with the lower
  // rank, so a broken value cannot make anyone an SOP.
  ASSERT_TRUE(registry->SetRaw(RoomPath("RC8") + "\\ChatAutoOp\\AO3", "ChatScope", REG_SZ, std::string("1\0", 2)));
  // A negative expiry is refused and the agent goes on with 30 days.
  ASSERT_TRUE(registry->SetDword(TempRegistry::ConfigPath("ChatChans"), "ChatChanExpDays", DWORD(-7)));
  ReleaseState();
  const std::time_t now = Clock::Now();
  agent->LoadChannels();

  Lines names;
  for (const auto& room : agent->GetChannels()) names.push_back(room->name);
  EXPECT_EQ(names, (Lines{"#future", "#typed"}));
  const RegisteredChannel& future = *agent->GetChannels().front();
  EXPECT_GE(future.timestamp, now);
  // Five seconds of slack, as the stamp is taken during the load and thus slightly after now.
  EXPECT_LE(future.timestamp, now + 5);
  EXPECT_GE(future.joinTime, now);
  const RegisteredChannel& typed = *agent->GetChannels().back();
  EXPECT_EQ(typed.modeString, "");
  // AO2 and AO3 remain of the three entries.
  ASSERT_EQ(typed.autoOps.size(), 2u);
  EXPECT_EQ(typed.autoOps.front()->nick, "ok");
  EXPECT_FALSE(typed.autoOps.back()->IsSop());  // a scope that is no number is an AOP
  EXPECT_EQ(agent->roomExpiryDays, 30);
  EXPECT_TRUE(Logged("unusable name"));
  EXPECT_TRUE(Logged("not a usable time"));
  EXPECT_TRUE(Logged("more than 256 characters"));
  EXPECT_TRUE(Logged("ChatChanExpDays"));
}

TEST_F(RegisteredRoomsTest, AutoOpPrecedence) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}});
  AddAutoOp("RC1", "AO1", "*", "uaop", "*.example", 0);
  AddAutoOp("RC1", "AO2", "*", "*", "host.example", 0);
  AddAutoOp("RC1", "AO3", "alice", "", "", 0);
  AddAutoOp("RC1", "AO4", "sop*", "", "host.example", 1);
  ReleaseState();
  agent->LoadChannels();
  // Gives the registry key of the entry found, or "-" for none. The room is asked for in capitals
  // although it is stored as #room, so the look-up must ignore case.
  auto keyOf = [&](const std::string& mask, bool owned = true) -> std::string {
    const AutoOpEntry* entry = agent->FindAutoOp("#ROOM", mask, owned);
    return entry != nullptr ? entry->registryKey : "-";
  };
  EXPECT_EQ(keyOf("bob!uaop@host.example"), "AO2");  // the later of two AOPs
  EXPECT_EQ(keyOf("sophie!uaop@host.example"), "AO4");  // an SOP beats any AOP
  EXPECT_EQ(keyOf("alice!x@elsewhere.net"), "AO3");
  EXPECT_EQ(keyOf("alice!x@elsewhere.net", false), "-");  // a nick only counts for its owner
  EXPECT_EQ(keyOf("carol!x@elsewhere.net"), "-");
  EXPECT_EQ(keyOf("carol!x@elsewhere.net"), "-");
  EXPECT_EQ(agent->FindAutoOp("#other", "bob!uaop@host.example"), nullptr);
}

// Each empty field counts as *, so an entry with nothing in it is open to all masks, not to none.
TEST_F(RegisteredRoomsTest, EmptyEntryMatchesEveryone) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}});
  AddAutoOp("RC1", "AO1", "", "", "", 0);
  ReleaseState();
  agent->LoadChannels();
  EXPECT_EQ(agent->GetChannels().front()->autoOps.front()->mask.GetPattern(), "*!*@*");
  EXPECT_NE(agent->FindAutoOp("#room", "anyone!any@where"), nullptr);
}

TEST_F(RegisteredRoomsTest, SettingsAreWrittenOrRefused) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatAopPass", "mod"}, {"ChatSopPass", "own"}});
  IrcUser* alice = AddUser("alice");
  (void)alice;
  ReleaseState();
  agent->LoadChannels();
  agent->senderNick = agent->replyNick = "alice";

  // Both <br> and <BR> become a line break, but the mixed <Br> stays as typed. Breaks at either
  // end are dropped, while two in a row inside the text are kept as a blank line.
  const std::pair<std::string, std::string> greetings[] = {
      {"one<br>two", "one\r\ntwo"},   {"<BR>lead", "lead"},      {"end<br>", "end"},
      {"a<br><br>b", "a\r\n\r\nb"},   {"keep<Br>this", "keep<Br>this"}, {"", ""},
  };
  for (const auto& [typed, stored] : greetings) {
    // The setting is passed as a variable the call may overwrite, so each round works on a copy.
    std::string value = typed;
    EXPECT_TRUE(agent->ApplyChannelSetting("#room", "GREETING", value)) << typed;
    EXPECT_EQ(registry->GetString(RoomPath("RC1"), "ChatGreeting"), stored) << typed;
  }

  std::string value = "own";
  // "own" is already the SOP password. If the two were equal, a password could not tell which rank
  // is meant.
  EXPECT_FALSE(agent->ApplyChannelSetting("#room", "AOPPASS", value));
  value = "newmod";
  EXPECT_TRUE(agent->ApplyChannelSetting("#room", "aoppass", value));
  // After a password is stored the caller's copy is overwritten, so a report that repeats the
  // value shows only asterisks.
  EXPECT_EQ(value, "***");
  EXPECT_EQ(registry->GetString(RoomPath("RC1"), "ChatAopPass"), "newmod");

  value = "+tnk";
  EXPECT_TRUE(agent->ApplyChannelSetting("#room", "MODE", value));
  // As on loading, a k without a key gets the placeholder x.
  EXPECT_EQ(registry->GetString(RoomPath("RC1"), "ChatMode"), "+tnk x");
  value = "+tnr";
  EXPECT_FALSE(agent->ApplyChannelSetting("#room", "MODE", value));
  value = "x";
  EXPECT_FALSE(agent->ApplyChannelSetting("#room", "COLOUR", value));
  // Just the three refusals have sent anything; the settings that succeeded gave the requester no
  // line.
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :AOP Password cannot be the same as the SOP Password",
                                  "PRIVMSG alice :You must be an administrator on irc.test to set +/- r",
                                  "PRIVMSG alice :Unknown SET verb :COLOUR"}));

  // The key is removed behind the agent's back, so it still has a record of the room but nothing
  // left to write to. The setting must fail and not create the key again.
  ASSERT_TRUE(registry->DeleteKey(RoomPath("RC1")));
  value = "topic";
  EXPECT_FALSE(agent->ApplyChannelSetting("#room", "TOPIC", value));
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Channel #room is no longer being managed"}));
}

}  // namespace
