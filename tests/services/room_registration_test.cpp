// SERVICES REGISTER and DROP of a room: the room key with the registrant's
// SOP entry, the refusals, and the drop of the key tree.
#include <functional>

#include "irc/registered_nick.h"
#include "runtime/clock.h"
#include "tests/services/agent_fixture.h"

namespace {

// Two users with client connections of their own: alice, who registers and owns rooms, and rob,
// who lacks the rights. User registration is allowed, with a limit high enough not to interfere
// unless a test lowers it.
class RoomRegistrationTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    UseServer();
    aliceConn = OpenClient();
    robConn = OpenClient();
    // The host is a numeric address, which lets the tests see how the last part of it is opened up
    // in the entry for the registrant.
    alice = AddUser("alice", {.via = aliceConn.get(), .host = "10.1.2.3"});
    rob = AddUser("rob", {.via = robConn.get()});
    IrcConfig& config = theIrcConfig();
    config.allowUserRegisteredRooms = true;
    config.maxRegisteredRooms = 100;
    As(alice);
    ReleaseState();
  }
  // Makes user the requester. Nick and mask have to change together, since authority may come from
  // either the user's flags or an entry that fits the mask.
  void As(IrcUser* user) {
    agent->senderNick = agent->replyNick = user->nick;
    agent->senderMask = user->nick + "!" + user->userName + "@" + user->host;
  }
  std::vector<std::string> RoomKeys() { return registry->SubKeys(TempRegistry::ConfigPath("ChatChans")); }
  // The key that holds room's registration.
  std::string KeyOf(const std::string& room) {
    // The comparison is exact, letter case included. If no key fits, the empty result makes the
    // check for the RC prefix fail.
    for (const std::string& key : RoomKeys())
      if (registry->GetString(RoomPath(key), "ChatUid") == room) return key;
    return "";
  }

  std::unique_ptr<CapturingConnection> aliceConn, robConn;
  IrcUser *alice, *rob;
};

TEST_F(RoomRegistrationTest, RegisterWritesTheRoomAndTheRegistrantsSopEntry) {
  struct Case {
    std::string room;
    bool nickRegistered;
    std::string user, host;
  };
  for (const Case& c : {Case{"#one", false, "ualice", "10.1.2.*"}, Case{"#two", true, "*", ""}}) {
    SCOPED_TRACE(c.room);
    if (c.nickRegistered) {
      guard.Acquire();
      // Made in the second round, so alice's nick is still unregistered when #one is created.
      new RegisteredNick("alice", "pw", "", "RN1", &theIrcConfig().GetRegisteredNickTable(), 1, 1);
      ReleaseState();
    }
    const std::time_t before = Clock::Now();
    agent->RegisterChannel(c.room, "aop", "");
    EXPECT_EQ(agent->Take(),
              (Lines{"PRIVMSG alice :alice Registered " + c.room + " ",
                     "PRIVMSG #SERVICES-DIAGNOSTICS :alice Registered " + c.room + " ", "CHANINFO " + c.room}));
    const std::string key = KeyOf(c.room);
    ASSERT_EQ(key.rfind("RC", 0), 0u);
    const std::string path = RoomPath(key);
    EXPECT_EQ(registry->GetString(path, "ChatMode"), "+tn");
    // A new room has no topic of its own and is stored with a single space. That space is also
    // what ends the "Registered" lines above.
    EXPECT_EQ(registry->GetString(path, "ChatTopic"), " ");
    EXPECT_EQ(registry->GetString(path, "ChatChanCreator"), "alice!ualice@10.1.2.3");
    EXPECT_EQ(registry->GetString(path, "ChatAopPass"), "aop");
    EXPECT_EQ(registry->GetString(path, "ChatSopPass"), "");
    // A missing value counts as 0 and fails the comparison, where reading an empty optional would
    // be undefined.
    EXPECT_GE(registry->GetDword(path, "ChatChanTime").value_or(0), DWORD(before));
    const auto entries = registry->SubKeys(path + "\\ChatAutoOp");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].rfind("AO", 0), 0u);
    const std::string entry = path + "\\ChatAutoOp\\" + entries[0];
    EXPECT_EQ(registry->GetString(entry, "ChatUid"), "alice");
    EXPECT_EQ(registry->GetString(entry, "ChatUserid"), c.user);
    EXPECT_EQ(registry->GetString(entry, "ChatHostName"), c.host);
    EXPECT_EQ(registry->GetDword(entry, "ChatScope"), DWORD(1));
    // The room must be in the agent's memory as well as in the registry, entry included, without a
    // separate load by the test.
    RegisteredChannel* record = agent->FindChannel(c.room);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->autoOps.size(), 1u);
    EXPECT_TRUE(record->autoOps.front()->IsSop());
    // As once its CHANINFO is answered, so that the next sync asks only
    // for the next room.
    record->agentInRoom = true;
  }
  // Both registered within the same second, yet under keys of their own.
  EXPECT_EQ(RoomKeys().size(), 2u);
}

// With an SOP password the registrant proves ownership by it: no entry,
// and equal passwords are accepted here.
TEST_F(RoomRegistrationTest, AnSopPasswordTakesThePlaceOfTheEntry) {
  // The answer repeats the SOP password in the IDENTIFY hint. This is the one way to gain SOP
  // status here, as no entry is written.
  agent->RegisterChannel("#room", "same", "same");
  EXPECT_EQ(agent->Take(),
            (Lines{"PRIVMSG alice :alice Registered #room ", "PRIVMSG #SERVICES-DIAGNOSTICS :alice Registered #room ",
                   "PRIVMSG alice :To gain SOP access (and channel ops status), join the channel and issue /msg "
                   "services IDENTIFY #room same",
                   "CHANINFO #room"}));
  EXPECT_EQ(registry->GetString(RoomPath(KeyOf("#room")), "ChatSopPass"), "same");
  EXPECT_TRUE(registry->SubKeys(RoomPath(KeyOf("#room")) + "\\ChatAutoOp").empty());
}

TEST_F(RoomRegistrationTest, RefusalsWriteNothing) {
  AddRoomKey("RC1", {{"ChatUid", "#known"}});
  agent->LoadChannels();
  agent->Take();
  // Added after the load, so the agent has no record of this room. The request for #onlykey can
  // only be refused by looking through the registry, and without regard to case.
  AddRoomKey("RC2", {{"ChatUid", "#ONLYKEY"}});
  const std::time_t now = Clock::Now();
  AddRoom("#taken", {rob});
  IrcChannel* elsewhere = AddRoom("#elsewhere", {alice});
  IrcChannel* old = AddRoom("#old", {alice});
  guard.Acquire();
  elsewhere->registeredChannel = true;
  elsewhere->managerServer = "peer.test";
  elsewhere->agentCount = 0;
  // Two hours and ten seconds are reported as 2 hours; the ten seconds keep the count from falling
  // short.
  elsewhere->agentLeftTime = now - 2 * 3600 - 10;
  // Three days old, so it is refused although alice is in it. The test after this one shows that a
  // room of one hour can still be registered.
  old->channelTimestamp = now - 3 * 86400;
  ReleaseState();

  struct Case {
    std::string room;
    // Runs just before the command, for a case that needs a changed setting.
    std::function<void()> prepare;
    Lines answers;
  };
  const Case cases[] = {
      {"#known", [] {}, {"Channel #known already registered"}},
      {"#full",
       [] { theIrcConfig().maxRegisteredRooms = 1; },
       {"The limit for User-Registered Channels has been reached"}},
      {"#taken",
       [] {},
       {"To take over #taken, you must be a Room Moderator (channel operator) already or an Administrator"}},
      {"#a,b", [] {}, {"Invalid name: #a,b"}},
      {"#elsewhere",
       [] {},
       {"#elsewhere is already registered on peer.test", "#elsewhere has currently been unmanaged for 2 hours",
        "To be cleaned up, #elsewhere must be unmanaged for at least 6 hours, and it must be empty. Recommend you "
        "have an Administrator set a key (+k) and kick all its users"}},
      {"#old",
       [] {},
       {"#old may have been previously registered. you must wait until it is deleted.",
        "To be deleted, all of its users must leave #old, so that it is empty. Recommend you have an administrator "
        "set a key (+k) and kick all users"}},
      {"#onlykey", [] {}, {"Channel #onlykey is already registered"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.room);
    // Puts the limit back before each case; otherwise the 1 set for #full would decide the cases
    // after it.
    theIrcConfig().maxRegisteredRooms = 100;
    c.prepare();
    agent->RegisterChannel(c.room, "", "");
    Lines expected;
    for (const std::string& text : c.answers) expected.push_back("PRIVMSG alice :" + text);
    EXPECT_EQ(agent->Take(), expected);
    // RC1 and RC2 were there from the start, so a count of 2 means that the refusal wrote no key.
    EXPECT_EQ(RoomKeys().size(), 2u);
  }
}

// The room's operators may register it while it is young, and a server
// administrator past the limit.
TEST_F(RoomRegistrationTest, OperatorsOfAYoungRoomAndAdministratorsMayRegister) {
  IrcChannel* young = AddRoom("#young", {alice, rob});
  guard.Acquire();
  young->channelTimestamp = Clock::Now() - 3600;
  ReleaseState();
  As(rob);
  agent->RegisterChannel("#young", "", "");
  // Rob is in the room but is not one of its operators, and membership alone is not enough.
  EXPECT_EQ(agent->Take().front(),
            "PRIVMSG rob :To take over #young, you must be a Room Moderator (channel operator) already or an "
            "Administrator");
  As(alice);
  agent->RegisterChannel("#young", "", "");
  EXPECT_NE(agent->FindChannel("#young"), nullptr);

  // With #young registered, a limit of 1 is already reached. Alice gets past it because the next
  // line makes her an administrator.
  theIrcConfig().maxRegisteredRooms = 1;
  alice->isOperator = alice->isAdmin = true;
  agent->RegisterChannel("#more", "", "");
  EXPECT_NE(agent->FindChannel("#more"), nullptr);
}

// Where users may not register rooms, the numeric goes to the requester.
TEST_F(RoomRegistrationTest, OnlyAdministratorsWhenUsersMayNot) {
  theIrcConfig().allowUserRegisteredRooms = false;
  agent->RegisterChannel("#room", "", "");
  // The refusal does not go through the agent's own line: it appears on alice's client connection
  // as numeric 489.
  EXPECT_TRUE(agent->Take().empty());
  EXPECT_EQ(aliceConn->Take(), (std::vector<std::string>{":irc.test 489 alice #room :Can't register this room. This "
                                                         "server allows only Administrators to register rooms"}));
  // No user is called ghost, so there is no connection to take the numeric, and the agent answers
  // with a private message instead.
  agent->senderNick = agent->replyNick = "ghost";
  agent->RegisterChannel("#room", "", "");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG ghost :You must be a server administrator to register #room on irc.test"}));
  // Here the authority comes from the configuration's list of administrators online, not from the
  // flags on the user.
  theIrcConfig().SetAdminOnline("alice", true);
  As(alice);
  agent->RegisterChannel("#room", "", "");
  EXPECT_NE(agent->FindChannel("#room"), nullptr);
  // One key for the three requests shows that the two refusals left nothing behind.
  EXPECT_TRUE(RoomKeys().size() == 1);
}

TEST_F(RoomRegistrationTest, DropDeletesTheKeyTreeAndLetsGoOfTheRoom) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatChanTime", DWORD(1000)}, {"ChatJoinTime", DWORD(1000)}});
  AddAutoOp("RC1", "AO1", "alice", "ualice", "10.1.2.*", 1);
  AddAutoOp("RC1", "AO2", "bob", "*", "*", 0);
  AddAutoOp("RC1", "AO3", "carol", "*", "*", 0);
  agent->LoadChannels();
  // Marks the room as joined; this is why the drop begins with the MODE and PART lines, which
  // carry the creation time 1000.
  agent->FindChannel("#room")->agentInRoom = true;

  As(rob);
  agent->DropChannel("#room");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG rob :You do not have authority to drop this registered channel",
                                  "PRIVMSG rob :You should join the channel and IDENTIFY, or contact a server "
                                  "administrator"}));
  // A refused drop must leave the entries as they were, not just the room key.
  EXPECT_EQ(registry->SubKeys(RoomPath("RC1") + "\\ChatAutoOp").size(), 3u);

  As(alice);
  agent->DropChannel("#room");
  EXPECT_EQ(agent->Take(),
            (Lines{"MODE #room -ar 1000", "PART #room 1000", "PRIVMSG alice :alice Deleted registered channel #room",
                   "PRIVMSG #SERVICES-DIAGNOSTICS :alice Deleted registered channel #room"}));
  // The room key had subkeys of its own, so its absence shows that the whole tree was removed.
  EXPECT_FALSE(registry->KeyExists(RoomPath("RC1")));
  EXPECT_EQ(agent->FindChannel("#room"), nullptr);

  // A second drop finds no record and says so, which differs from the answer for a key that
  // vanished in the next test.
  agent->DropChannel("#room");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :channel #room is not registered"}));
}

TEST_F(RoomRegistrationTest, DropOfAKeyThatWentAway) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}});
  AddAutoOp("RC1", "AO1", "alice", "ualice", "10.1.2.*", 1);
  agent->LoadChannels();
  agent->Take();
  // The agent's record outlives the key. Alice passes the check of authority through the entry in
  // memory, and the drop then finds nothing to delete, so she is told that the room is no longer
  // managed and no deletion is announced.
  ASSERT_TRUE(registry->DeleteKey(RoomPath("RC1")));
  agent->DropChannel("#room");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Channel #room is no longer managed"}));
}

}  // namespace
