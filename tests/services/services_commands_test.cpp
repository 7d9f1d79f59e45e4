// The SERVICES command language as the agent reads it: addressing, the
// argument check and the verbs of the AOP and SOP lists; identification and
// who holds authority over a room; EXPLAIN, USERMASK, GHOST, RESET and the
// nick-conflict kick.
#include <algorithm>

#include "irc/access_entries.h"
#include "irc/command_helpers.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "tests/services/agent_fixture.h"

namespace {

// Feeds raw IRC lines to an agent held in the test process and compares the lines it sends back,
// collected with Take(), to exact expected text. A test builds users, rooms and registry entries,
// sets flags on the shared objects under the guard, and then lets the guard go and loads the rooms
// before the first command. From() turns a nick and a text into a private message, and tests that
// need another sender or target feed the whole line themselves. Users, rooms, lists and password
// pauses carry over from one command to the next inside a test, so the order of the steps is part
// of what is tested.
class ServicesCommandsTest : public AgentTest {
 protected:
  // The room is written to the registry before anything is loaded, so a test can still add auto-op
  // entries or rooms of its own. The 5000 comes back as the last number of the MODE lines expected
  // below, and the two passwords differ so that a test can choose which level it proves.
  void SetUp() override {
    AgentTest::SetUp();
    AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatChanTime", DWORD(5000)}, {"ChatJoinTime", DWORD(5000)},
                       {"ChatAopPass", "modpw"}, {"ChatSopPass", "ownpw"}});
  }
  // Lets go of the shared state before the agent works with it, so a test that took the guard to
  // set flags need not release it itself. The first loaded room is marked as joined by hand
  // because no join is played here. Later rooms stay unmarked, which is why a test with two rooms
  // does this step on its own.
  void Load() {
    ReleaseState();
    agent->LoadChannels();
    agent->GetChannels().front()->agentInRoom = true;
  }
  // A line from nick (nick!unick@host.example) to the agent.
  void From(const std::string& nick, const std::string& text) {
    agent->Feed(":" + nick + "!u" + nick + "@host.example PRIVMSG Warden :" + text);
  }
};

TEST_F(ServicesCommandsTest, AddressingAndArgumentCheck) {
  Load();
  // The argument check comes before the command lookup: a bare "foo" is told that parameters are
  // missing, while "FOO x" is told that the command is unknown. LIST is the bare word here that
  // gets a real answer. An empty list means silence, expected for senders named services or
  // Warden, for other targets, and for alice's lines in the diagnostics room.
  const std::pair<std::string, Lines> cases[] = {
      {":alice!u@h PRIVMSG Warden :PEEK", {"PRIVMSG alice :Not enough parameters.... nothing specified for PEEK"}},
      {":alice!u@h PRIVMSG warden :foo", {"PRIVMSG alice :Not enough parameters.... nothing specified for foo"}},
      {":alice!u@h PRIVMSG Warden :FOO x", {"PRIVMSG alice :Unknown services command : FOO  -- use /MSG SERVICES HELP"}},
      {":alice!u@h PRIVMSG Warden :NickConflictChangeNick bob",
       {"PRIVMSG alice :Unknown services command : NickConflictChangeNick  -- use /MSG SERVICES HELP"}},
      {":services!u@h PRIVMSG Warden :FOO x", {}},
      {":Warden!u@h PRIVMSG Warden :FOO x", {}},
      {":alice!u@h PRIVMSG someone :FOO x", {}},
      {":alice!u@h PRIVMSG #SERVICES-DIAGNOSTICS :FOO x", {}},
      {":alice!u@h PRIVMSG #SERVICES-DIAGNOSTICS :NickConflictChangeNick bob", {}},
      {":alice!u@h PRIVMSG Warden :ADD #room", {"PRIVMSG alice :Unknown syntax. To add a channel, use: /SERVICES REGISTER #room"}},
      {":alice!u@h PRIVMSG Warden :DEL #room", {"PRIVMSG alice :Unknown syntax. To delete a channel, use: /SERVICES DROP #room"}},
      {":alice!u@h PRIVMSG Warden :ADD bob", {}},
      {":alice!u@h PRIVMSG Warden :LIST",
       {"PRIVMSG alice :This service (on irc.test) is managing the following channels:", "PRIVMSG alice :Channel:  #room"}},
  };
  for (const auto& [line, answer] : cases) {
    agent->Feed(line);
    EXPECT_EQ(agent->Take(), answer) << line;
  }
}

TEST_F(ServicesCommandsTest, AutoOpVerbs) {
  IrcUser* boss = AddUser("boss");
  guard.Acquire();
  // Both flags make boss a server administrator, so the list changes below need neither an entry
  // nor a password. Alice has no such standing and is refused.
  boss->isOperator = boss->isAdmin = true;
  Load();
  From("alice", "AOP #room ADD bob");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :You must have SOP privileges in order to perform this action",
                                  "PRIVMSG alice :You should join the channel and IDENTIFY, or contact a server "
                                  "administrator"}));
  From("boss", "AOP #room ADD bob");
  // A change is reported twice, to the sender and to the diagnostics room. The bare nick bob is
  // widened to bob!*@*, and the registry must hold the three parts separately.
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG boss :boss Added AOP #room entry bob!*@*",
                                  "PRIVMSG #SERVICES-DIAGNOSTICS :boss Added AOP #room entry bob!*@*"}));
  // The agent picks the name of the entry's key, so the test has to look it up. The size check
  // must stop the test first, or keys[0] could read past an empty list.
  const Lines keys = registry->SubKeys(RoomPath("RC1") + "\\ChatAutoOp");
  ASSERT_EQ(keys.size(), 1u);
  const std::string entry = RoomPath("RC1") + "\\ChatAutoOp\\" + keys[0];
  EXPECT_EQ(registry->GetString(entry, "ChatUid"), "bob");
  EXPECT_EQ(registry->GetString(entry, "ChatUserid"), "*");
  EXPECT_EQ(registry->GetString(entry, "ChatHostName"), "*");
  EXPECT_EQ(registry->GetDword(entry, "ChatScope"), DWORD(0));

  From("boss", "SOP #room ADD carol!ucarol@host.example");
  Lines sent = agent->Take();
  // An entry with a full host draws two lines more than bob's wildcard one did, a hint about IP
  // addresses among them.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], "PRIVMSG boss :boss Added SOP #room entry carol!ucarol@host.example");
  EXPECT_EQ(sent[2].rfind("PRIVMSG boss :If this user has an IP address", 0), 0u);
  // AOP and SOP entries share one list, so bob and carol together make two.
  EXPECT_EQ(agent->GetChannels().front()->autoOps.size(), 2u);

  From("boss", "AOP #room ADD bob!x@y");
  // The new pattern is refused because bob!*@* already covers it, although the two texts differ.
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG boss :bob!x@y already matches AOP entry bob!*@*"}));
  From("boss", "AOP #room DELETE bob");
  sent = agent->Take();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0], "PRIVMSG boss :Unknown DELETE verb: AOP  -- HELP for AOP:");
  From("boss", "AOP #room DEL nobody!*@*");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG boss :No entry matches  pattern nobody!*@*"}));
  // The entry deleted is the one the pattern finds, an SOP one included.
  From("boss", "AOP #room DEL carol!ucarol@host.example");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG boss :boss deleted AOP #room entry carol!ucarol@host.example",
                                  "PRIVMSG #SERVICES-DIAGNOSTICS :boss deleted AOP #room entry carol!ucarol@host.example"}));
  // The deletion must reach both the list in memory and the registry; bob's entry is the one left
  // in each.
  EXPECT_EQ(agent->GetChannels().front()->autoOps.size(), 1u);
  EXPECT_EQ(registry->SubKeys(RoomPath("RC1") + "\\ChatAutoOp").size(), 1u);
}

// Who holds SOP authority over a room: an SOP entry (a nick-only one only
// for the nick's owner), the SOP password given in the room, or a server
// administrator (one behind a link not on a room marked "a").
TEST_F(ServicesCommandsTest, AuthorityTable) {
  // AO1 and AO3 differ in level, so they show that a matching AOP entry is not enough. AO2 has a
  // nick but an empty userid and host, which makes it depend on the owner having identified.
  AddAutoOp("RC1", "AO1", "*", "usop", "host.example", 1);
  AddAutoOp("RC1", "AO2", "owner", "", "", 1);
  AddAutoOp("RC1", "AO3", "*", "uaop", "host.example", 0);
  IrcUser* local = AddUser("admin");
  IrcUser* remote = AddUser("faradmin", {.remote = true, .serverName = std::string("far.test")});
  IrcUser* owner = AddUser("owner");
  IrcUser* member = AddUser("member");
  IrcChannel* room = AddRoom("#room", {member});
  guard.Acquire();
  local->isOperator = local->isAdmin = remote->isOperator = remote->isAdmin = true;
  owner->identified = true;
  Load();
  struct Case {
    std::string prefix;
    bool authority;
    bool onlyAdmin;
  };
  // Asks two questions for each prefix: whether there is SOP authority at all, and whether it
  // rests on administrator standing alone. For x!usop the answers are true and false, since an
  // entry grants it; for admin both are true.
  auto check = [&](const std::vector<Case>& cases, const char* what) {
    for (const Case& c : cases) {
      EXPECT_EQ(agent->HasSopAuthority("#room", c.prefix), c.authority) << what << " " << c.prefix;
      EXPECT_EQ(agent->HasOnlyAdminAuthority("#room", c.prefix), c.onlyAdmin) << what << " " << c.prefix;
    }
  };
  check({{"x!usop@host.example", true, false},
         {"x!uaop@host.example", false, false},
         {"owner!uowner@host.example", true, false},
         {"admin!uadmin@host.example", true, true},
         {"faradmin!ufaradmin@host.example", true, true},
         {"member!umember@host.example", false, false},
         {"stranger!ustranger@host.example", false, false}},
        "plain");
  // Load() has let the state go, so it is taken again to change three conditions at once and
  // released before the agent is asked. The room is not reloaded: the answers must follow the live
  // flags.
  guard.Acquire();
  owner->identified = false;
  room->protectedRegistered = true;
  room->GetMember("member")->sopIdentified = true;
  ReleaseState();
  // Owner loses authority though AO2 still matches, and faradmin loses it to the room's mark,
  // while the local admin keeps it. Member gains it without any entry, through the flag that a
  // correct SOP password sets.
  check({{"owner!uowner@host.example", false, false},
         {"faradmin!ufaradmin@host.example", false, false},
         {"admin!uadmin@host.example", true, true},
         {"member!umember@host.example", true, false}},
        "protected");
}

TEST_F(ServicesCommandsTest, RoomIdentify) {
  IrcUser* alice = AddUser("alice");
  IrcChannel* room = AddRoom("#room", {alice});
  AddUser("bob");
  Load();
  From("alice", "IDENTIFY #room ownpw");
  EXPECT_EQ(agent->Take(), (Lines{"MODE #room +o alice 5000"}));
  guard.Acquire();
  EXPECT_TRUE(room->GetMember("alice")->sopIdentified);
  ReleaseState();
  From("alice", "IDENTIFY #room modpw");
  EXPECT_EQ(agent->Take(), (Lines{"MODE #room +o alice 5000"}));
  From("bob", "IDENTIFY #room ownpw");
  // The password is right, so this refusal comes from bob not being in the room.
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG bob :You are not a currently in channel #room"}));
  From("alice", "IDENTIFY #room OWNPW");
  // Passwords are compared with case: OWNPW is not ownpw.
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Your password did not match the password for #room"}));
  // The next guess within the pause is refused without a look.
  From("alice", "IDENTIFY #room ownpw");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Your password did not match the password for #room"}));
  From("alice", "IDENTIFY #nowhere x");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Channel #nowhere not defined"}));
}

TEST_F(ServicesCommandsTest, NickIdentify) {
  IrcUser* carol = AddUser("carol");
  guard.Acquire();
  // The constructor is given the table, so creating the record is all it takes to register the
  // nick.
  auto* record = new RegisteredNick("carol", "pw", "", "RN1", &theIrcConfig().GetRegisteredNickTable(), 100, 100);
  record->admin = record->ircOp = true;
  carol->nickConflict = true;
  theIrcConfig().AddNickEnforcement("carol", "pw", false);
  Load();
  From("carol", "IDENTIFY carol wrong");
  EXPECT_EQ(agent->Take(), (Lines{"challenge carol pw Password mismatch"}));
  // Without this the wrong guess above would still hold back the next attempts, and they would be
  // refused unchecked.
  agent->passwordPauses.clear();
  From("carol", "IDENTIFY dave pw");  // not one's own nick
  EXPECT_TRUE(agent->Take().empty());
  From("carol", "IDENTIFY carol pw:trailing");
  // The password ends at the colon, so "pw:trailing" is read as "pw". The operator line follows
  // from the record's admin flag.
  EXPECT_EQ(agent->Take(), (Lines{"SETOPER carol +ADMIN"}));
  guard.Acquire();
  EXPECT_TRUE(carol->identified);
  EXPECT_FALSE(carol->nickConflict);
  // Success must also remove the pending enforcement, not just clear the conflict flag.
  // Identifying again after that sends nothing.
  EXPECT_EQ(theIrcConfig().GetNickEnforcementTable().Find("carol"), nullptr);
  ReleaseState();
  From("carol", "IDENTIFY carol pw");
  EXPECT_TRUE(agent->Take().empty());
}

TEST_F(ServicesCommandsTest, MakeHostMask) {
  const std::pair<std::string, std::string> cases[] = {
      {"10.1.2.3", "10.1.2.*"}, {"10.1.2", "10.1.2"},     {"a.b.c.d.e", "*.b.c.d.e"},
      {"a..b.c", "*.b.c"},      {"host.example", "host.example"}, {"", ""},
  };
  for (const auto& [host, mask] : cases) {
    std::string text = host;
    EXPECT_EQ(ServiceAgent::MakeHostMask(text), host != mask) << host;
    EXPECT_EQ(text, mask) << host;
  }
}

TEST_F(ServicesCommandsTest, ExplainAndUserMaskAndGhost) {
  AddAutoOp("RC1", "AO1", "bob", "*", "*.b.c", 0);
  IrcUser* boss = AddUser("boss");
  IrcUser* owner = AddUser("owner");
  AddUser("squatter");
  AddUser("alice");
  EXPECT_TRUE(registry->CreateKey(TempRegistry::ConfigPath("ChatNicks\\RN1")));
  guard.Acquire();
  boss->isOperator = boss->isAdmin = true;
  owner->identified = true;
  new RegisteredNick("owner", "pw", "", "RN1", &theIrcConfig().GetRegisteredNickTable(), 100, 100);
  new RegisteredNick("squatter", "sq", "", "RN2", &theIrcConfig().GetRegisteredNickTable(), 100, 100);
  Load();
  From("alice", "EXPLAIN #room");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Server irc.test is currently managing #room. Use EXPLAIN #room "
                                  "<nick!userid@hostname> for info on a particular user"}));
  From("boss", "EXPLAIN #room bob!u@x.b.c");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG boss :AOP bob!*@*.b.c Matched"}));
  From("boss", "EXPLAIN #room bob!u@x.d.e ");
  // The command ends in a blank, yet the host is reported as x.d.e without it.
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG boss :AOP bob!*@*.b.c  Hostname Mismatch(Yours:x.d.e Defined:*.b.c)"}));
  From("boss", "EXPLAIN #room bob");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG boss :EXPLAIN error: usage: EXPLAIN <channel-name> <nick!userid@hostname>"}));

  From("owner", "USERMASK owner ADD u@h.example");
  From("owner", "USERMASK owner add u@h.example");
  From("owner", "USERMASK owner REMOVE u@h.example");
  // One Take() collects the answers to three commands in the order they were sent. The lowercase
  // "add" is understood, since it is told that the mask exists; the unknown verb may add help
  // lines, so the count is a minimum.
  Lines sent = agent->Take();
  ASSERT_GE(sent.size(), 3u);
  EXPECT_EQ(sent[0], "PRIVMSG owner :u@h.example has been added to user@hostname masks for registered nickname owner");
  EXPECT_EQ(sent[1], "PRIVMSG owner :u@h.example is already a user@hostname mask for registered nickname owner");
  EXPECT_EQ(sent[2], "PRIVMSG owner :Unknown USERMASK verb: REMOVE  -- HELP for USERMASK:");
  // Holding a registered nick unproven gives no right to its masks.
  guard.Acquire();
  theIrcConfig().useRegisteredNicks = true;
  FindUser("squatter")->nickConflict = true;
  ReleaseState();
  From("squatter", "USERMASK squatter ADD evil@*");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG squatter :You cannot ADD usermasks from squatter unless your nickname is "
                                  "squatter (or you are a server administrator on irc.test)"}));

  From("alice", "GHOST owner wrong");
  From("alice", "GHOST owner pw");  // still paused
  sent = agent->Take();
  // Both guesses get an answer, although the second has the right password and falls within the
  // pause.
  EXPECT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].rfind("PRIVMSG alice :Password incorrect.  You cannot kill a ghost", 0), 0u);
  agent->passwordPauses.clear();
  From("alice", "GHOST owner pw");
  EXPECT_EQ(agent->Take(), (Lines{"KILL owner :Ghost(issued by alice)"}));
  From("boss", "GHOST squatter whatever");
  // An administrator's password is not judged, but the nick must still be registered, as the next
  // case shows.
  EXPECT_EQ(agent->Take(), (Lines{"KILL squatter :Ghost(issued by boss)"}));
  From("boss", "GHOST nobody x");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG boss :Nickname nobody is not registered"}));
}

TEST_F(ServicesCommandsTest, ResetKicksEveryoneButTheAgent) {
  IrcUser* alice = AddUser("alice");
  IrcUser* bob = AddUser("bob");
  IrcUser* warden = AddUser("Warden");
  IrcUser* boss = AddUser("boss");
  AddRoom("#room", {alice, bob, warden});
  guard.Acquire();
  boss->isOperator = boss->isAdmin = true;
  Load();
  From("alice", "RESET #room ownpw :tidy up");
  Lines sent = agent->Take();
  // Eight lines leave room for just two kicks, so Warden, who is in the room too, stays. Alice has
  // not identified; the SOP password in the command is her authority.
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[0], "MODE #room :+r-nmtilpska x 5000");
  EXPECT_EQ(sent[1], "MODE #room :+r 5000");
  EXPECT_EQ(sent[2].rfind("TOPIC #room Warden 5000 ", 0), 0u);
  EXPECT_EQ(sent[3], "MODE #room -b -");
  // The order of the two kicks is not promised, so those two lines are sorted before they are
  // compared. The rest must come in this order.
  std::sort(sent.begin() + 4, sent.begin() + 6);
  EXPECT_EQ(sent[4], "KICK #room alice :Resetting Channel (tidy up)");
  EXPECT_EQ(sent[5], "KICK #room bob :Resetting Channel (tidy up)");
  EXPECT_EQ(sent[6], "PRIVMSG alice :alice RESET #room");
  EXPECT_EQ(sent[7], "PRIVMSG #SERVICES-DIAGNOSTICS :alice RESET #room");
  From("boss", "RESET #room nopw");
  sent = agent->Take();
  ASSERT_FALSE(sent.empty());
  // Boss gives a wrong password and succeeds as administrator, which is announced by WALLOPS
  // before anything else.
  EXPECT_EQ(sent[0], "WALLOPS :AdminOper boss used SERVICES RESET #room");
  From("bob", "RESET #room nopw");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG bob :You must have SOP privileges in order to perform this action"}));
}

TEST_F(ServicesCommandsTest, ConflictKickOnlyWhereTheAgentOpped) {
  IrcUser* eve = AddUser("eve");
  IrcChannel* room = AddRoom("#room", {eve});
  AddRoomKey("RC2", {{"ChatUid", "#other"}});
  IrcChannel* other = AddRoom("#other", {eve});
  guard.Acquire();
  // Eve is an operator in both rooms by different means: marked as auto-opped in #room, plainly
  // opped in #other. The single KICK expected below shows that the auto-op mark decides.
  room->GetMember("eve")->autoOp = true;
  other->GetMember("eve")->SetOp(true);
  theIrcConfig().servicesNick = "Warden";
  ReleaseState();
  agent->LoadChannels();
  for (auto& record : agent->GetChannels()) record->agentInRoom = true;
  // The notice arrives under the agent's own nick in the diagnostics room. The same command from
  // alice is ignored there, so the sender matters as well as the room.
  agent->Feed(":Warden!SvcAgent@irc.test PRIVMSG #SERVICES-DIAGNOSTICS :NickConflictChangeNick eve");
  EXPECT_EQ(agent->Take(),
            (Lines{"KICK #room eve :Services(Warden) has determined that you may have attempted to hack ops"}));
}

}  // namespace
