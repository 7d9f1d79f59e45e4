// The query commands of the agent and KICK: what each requester is shown
// (passwords, keys and masks only with authority, a nickname's password only
// to its owner), the numeric rows of LISTCHAN and PEEK, and the reports of
// PEEK and KICK.
#include <cstdlib>
#include <ctime>

#include "irc/registered_nick.h"
#include "runtime/clock.h"
#include "tests/services/agent_fixture.h"

namespace {

// Seconds in one day. Rooms and nicks are made with a second date one kDay after kCreated, so the
// expected texts can tell the two dates apart: 09/09/01 and 09/10/01.
constexpr std::time_t kDay = 86400;
// 01:46:40 09/09/01 in UTC.
constexpr std::time_t kCreated = 1000000000;

// Puts rooms, auto-op entries and nicknames straight into memory and lets alice ask about them.
// Shared user and nickname records are changed between guard.Acquire() and ReleaseState(), and the
// agent's commands run after the release.
class QueryTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // The expected texts spell out clock times in UTC, so the zone is fixed here; tzset() makes
    // the C library take over the changed variable. Under another zone 01:46:40 would come out
    // differently.
    setenv("TZ", "UTC", 1);
    tzset();
    alice = AddUser("alice");
    ReleaseState();
    agent->senderNick = agent->replyNick = "alice";
    agent->senderMask = "alice!ualice@host.example";
  }

  // Adds a room without going through the registry. With managed false the agent knows the room
  // but is not in it. The returned reference stays good when more rooms are added, since each
  // record has its own allocation and the list holds a pointer to it.
  RegisteredChannel& Room(const std::string& name, bool managed = true) {
    auto room = std::make_unique<RegisteredChannel>();
    room->name = name;
    room->creator = "bob!ubob@h.example";
    room->timestamp = kCreated;
    room->joinTime = kCreated + kDay;
    room->agentInRoom = managed;
    agent->channels.push_back(std::move(room));
    return *agent->channels.back();
  }
  // Scope 1 makes the entry an SOP, 0 an AOP.
  static void Entry(RegisteredChannel& room, const std::string& nick, const std::string& user, const std::string& host,
                    int scope) {
    auto entry = std::make_unique<AutoOpEntry>();
    entry->nick = nick;
    entry->userId = user;
    entry->host = host;
    entry->scope = scope;
    // The mask is built from the three fields, so this has to follow their assignment. Empty
    // fields become *: carol without user and host gives carol!*@*.
    entry->UpdateMask();
    room.autoOps.push_back(std::move(entry));
  }
  void MakeAdmin(IrcUser* user) {
    guard.Acquire();
    user->isOperator = user->isAdmin = true;
    ReleaseState();
  }
  // The constructor is handed the table of registered nicks, and it is there that the agent's
  // commands later find the record. The last two arguments are the creation time and the time of
  // last use.
  RegisteredNick* Nick(const std::string& nick, const std::string& password) {
    guard.Acquire();
    auto* record = new RegisteredNick(nick, password, "", "RN1", &theIrcConfig().GetRegisteredNickTable(), kCreated,
                                      kCreated + kDay);
    ReleaseState();
    return record;
  }
  // Turns bare texts into the lines the agent sends when it answers alice privately.
  static Lines Answers(const Lines& texts) {
    Lines lines;
    for (const std::string& text : texts) lines.push_back("PRIVMSG alice :" + text);
    return lines;
  }

  IrcUser* alice = nullptr;
};

// The SOP dave is added between two AOPs, so that the lists must show SOPs first and keep the AOPs
// in their own order. The mode string carries a key, which allows the tests to see whether it is
// hidden.
class ListRoomTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    RegisteredChannel& room = Room("#room");
    room.modeString = "+tnk secret";
    room.topic = "All about rooms";
    room.aopPassword = "ap";
    room.sopPassword = "sp";
    Entry(room, "carol", "", "", 0);
    Entry(room, "dave", "udave", "*.example.net", 1);
    Entry(room, "erin", "", "", 0);
  }
};

// The room is found whatever the letter case, and the heading repeats the name as it was asked
// for. Of the mode string "+tnk secret" only the part before the space is shown.
TEST_F(ListRoomTest, WithoutAuthorityShowsNicksAndModeLettersOnly) {
  agent->CmdList("#Room");
  EXPECT_EQ(agent->Take(), Answers({"------ #Room ------", "Managed by Service Agent Warden on irc.test",
                                    "Created By: bob!ubob@h.example  on: 01:46:40 09/09/01",
                                    "Last Joined by Moderator: 01:46:40 09/10/01",
                                    "You are not authorized to view the channel passwords",
                                    "Mode: +tnk   TOPIC: All about rooms",
                                    "You must be an AOP or SOP to view the detailed SOP/AOP list -- You may see nicks only",
                                    "AutoOps list:", "SOP dave", "AOP carol", "AOP erin"}));
}

// Being a server administrator is enough here; alice has no entry in the room. The refusal line
// gives way to both passwords, the key follows the mode letters, and each nick becomes a full
// mask.
TEST_F(ListRoomTest, WithAuthorityShowsPasswordsKeyAndMasks) {
  MakeAdmin(alice);
  agent->CmdList("#room");
  EXPECT_EQ(agent->Take(), Answers({"------ #room ------", "Managed by Service Agent Warden on irc.test",
                                    "Created By: bob!ubob@h.example  on: 01:46:40 09/09/01",
                                    "Last Joined by Moderator: 01:46:40 09/10/01", "AOP Passwd:ap    SOP Passwd:sp",
                                    "Mode: +tnk secret   TOPIC: All about rooms", "AutoOps list:",
                                    "SOP dave!udave@*.example.net", "AOP carol!*@*", "AOP erin!*@*"}));
}

TEST_F(QueryTest, ListRefusals) {
  // A room the agent knows but is not in gets the same refusal as a room it has never heard of.
  Room("#elsewhere", false);
  RegisteredChannel& empty = Room("#empty");
  agent->CmdList("#elsewhere");
  agent->CmdList("#unknown");
  agent->CmdList("");
  EXPECT_EQ(agent->Take(),
            Answers({"This service (on irc.test) is not managing channel #elsewhere",
                     "This service (on irc.test) is not managing channel #unknown",
                     "You must provide a channel name parameter on the LIST command in order to receive the auto-op "
                     "list.  If you want to know which channels this service manages, use the INFO command"}));
  // A room without entries still has the list's heading.
  agent->CmdList(empty.name);
  // Looking at the last line shows that nothing follows the heading when the room has no entries.
  EXPECT_EQ(agent->Take().back(), "PRIVMSG alice :AutoOps list:");
}

// A name without # makes LIST describe a nickname. Alice neither owns this nick nor is an
// administrator, so no line about the password appears.
TEST_F(QueryTest, NickInfoShowsTheWholeRecord) {
  RegisteredNick* record = Nick("Tamsin", "GravelTrumpet");
  guard.Acquire();
  record->realName = "Tamsin Hollis";
  record->email = "tamsin@example.net";
  record->info = "I love engineering";
  record->admin = true;
  // The capital H is there to show that masks are listed in lower case, as thollis@*.example.net.
  record->AddHostMask("tHollis@*.example.net", false);
  record->AddHostMask("t@10.0.0.*", false);
  ReleaseState();
  agent->CmdList("tamsin");
  EXPECT_EQ(agent->Take(), Answers({"Nickname tamsin registered on irc.test",
                                    "Created by: ConfigurationTool    on: 01:46:40 09/09/01", "Last used: 09/10/01",
                                    "Name: Tamsin Hollis", "Email: tamsin@example.net", "URL: ",
                                    "Authority Level: Server Admin", "Info: I love engineering",
                                    "Userid@Hostname Masks: ", "thollis@*.example.net", "t@10.0.0.*"}));
  // The second round swaps the administrator flag for the operator flag and names an originator.
  // With no originator set, the first round showed ConfigurationTool as the creator.
  guard.Acquire();
  record->admin = false;
  record->ircOp = true;
  record->originator = "alice!ualice@host.example";
  ReleaseState();
  agent->ShowNickInfo("Tamsin");
  const Lines lines = agent->Take();
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[1], "PRIVMSG alice :Created by: alice!ualice@host.example    on: 01:46:40 09/09/01");
  EXPECT_EQ(lines[6], "PRIVMSG alice :Authority Level: IRCOp");
}

// The password line, by who asks: it goes only to the holder who owns the
// nick, so that taking a nick while nicknames are not enforced reveals
// nothing.
TEST_F(QueryTest, NickInfoPasswordLineByRequester) {
  Nick("alice", "pw");
  Nick("other", "pw2");
  struct Case {
    const char* name;
    const char* asked;
    // These become alice's own flags, apart from enforced, which switches registered nicknames on
    // for the whole server.
    bool identified, enforced, conflict, admin;
    std::size_t lines;
    const char* second;  // how the line after the first begins, if any
  };
  // A record as bare as these gives 7 lines, so 8 means that a password line or the PEEK hint was
  // added. A count of 1 means that the holder in conflict gets the first line and nothing of the
  // record.
  const Case cases[] = {
      {"identified owner", "ALICE", true, false, false, false, 8, "Password: pw"},
      {"holder, not enforced", "alice", false, false, false, false, 7, "Created by"},
      {"holder, enforced", "alice", false, true, false, false, 8, "Password: pw"},
      {"holder in conflict", "alice", true, true, true, false, 1, nullptr},
      {"administrator, unowned", "alice", false, false, false, true, 8, "<Use PEEK to see password>"},
      {"administrator, other", "other", true, true, false, true, 8, "<Use PEEK to see password>"},
      {"someone else", "other", true, true, false, false, 7, "Created by"},
  };
  for (const Case& c : cases) {
    guard.Acquire();
    // All four switches are set anew in each round, so no case inherits a right from the one
    // before.
    alice->identified = c.identified;
    alice->nickConflict = c.conflict;
    alice->isOperator = alice->isAdmin = c.admin;
    theIrcConfig().useRegisteredNicks = c.enforced;
    ReleaseState();
    agent->ShowNickInfo(c.asked);
    const Lines lines = agent->Take();
    ASSERT_EQ(lines.size(), c.lines) << c.name;
    if (c.second != nullptr) {
      // rfind with start position 0 matches at the beginning only, so this compares the start of
      // the line and leaves the rest open.
      EXPECT_EQ(lines[1].rfind(std::string("PRIVMSG alice :") + c.second, 0), 0u) << c.name;
    }
  }
}

TEST_F(QueryTest, NickInfoForStrangersAndUnknownNicks) {
  Nick("Tamsin", "pw");
  agent->ShowNickInfo("nobody");
  // No user is called gone, so the requester cannot be looked up and gets the first line alone.
  // The reply nick is still alice, which is why that line goes to her.
  agent->senderNick = "gone";
  agent->ShowNickInfo("Tamsin");
  EXPECT_EQ(agent->Take(), Answers({"This service (on irc.test) is not managing registered nickname nobody",
                                    "Nickname Tamsin registered on irc.test"}));
}

TEST_F(QueryTest, UnusedListsRoomsPastHalfTheirLife) {
  const std::time_t now = Clock::Now();
  // The extra 100 seconds lie inside the running hour, so the whole days and hours stay at 20 and
  // 5 even if the clock moves on a little before the command runs.
  Room("#old").joinTime = now - (20 * kDay + 5 * 3600 + 100);
  Room("#fresh").joinTime = now - (10 * kDay + 100);
  RegisteredChannel& neverJoined = Room("#never");
  // A room without a join time is measured from its creation instead: 16 days, which is past the
  // 15-day mark.
  neverJoined.joinTime = 0;
  neverJoined.timestamp = now - (16 * kDay + 100);
  agent->roomExpiryDays = 30;
  agent->CmdUnused();
  EXPECT_EQ(agent->Take(), Answers({"The following channels have not been used in 15 days (will expire in 30):",
                                    "#old  unused for 20 days, 5 hours", "#never  unused for 16 days, 0 hours"}));
  agent->roomExpiryDays = 1;  // half of it is 0: every room
  agent->CmdUnused();
  // The heading and all three rooms, #fresh included.
  EXPECT_EQ(agent->Take().size(), 4u);
  // Half of 60 is 30 days, longer than the 20 days of the oldest room, so the list is empty. An
  // expiry of 0 switches expiry off and has an answer of its own.
  agent->roomExpiryDays = 60;
  agent->CmdUnused();
  agent->roomExpiryDays = 0;
  agent->CmdUnused();
  EXPECT_EQ(agent->Take(), Answers({"No channels have been unused for more than 30 days",
                                    "Registered channels are set to never expire"}));
}

// The greeting and the SOP password are both longer than one row may carry, so the tests can see
// which text is split and which is cut.
class ListChanTest : public QueryTest {
 protected:
  void SetUp() override {
    QueryTest::SetUp();
    RegisteredChannel& room = Room("#room", false);  // another agent's: listed all the same
    // 900 characters are sent as rows of 412, 412 and 76. The blank line after them gives no row,
    // and "second" starts a new one.
    room.greeting = std::string(900, 'g') + "\r\n\r\nsecond";
    room.aopPassword = "ap";
    room.sopPassword = std::string(700, 's');
    Entry(room, "carol", "", "", 0);
    Entry(room, "dave", "udave", "*.example.net", 1);
  }
  static std::string Row(const std::string& text) { return "DELIVERREPLY alice :irc.test " + text; }
};

// The number in row 226 tells whether the requester has authority, 0 here and 1 for an
// administrator. Without it rows 224 and 225, the passwords, are left out. Carol's entry names no
// user or host, so her row is the bare nick.
TEST_F(ListChanTest, RowsWithoutAuthority) {
  agent->CmdListChan("#ROOM");
  EXPECT_EQ(agent->Take(), (Lines{Row("227 alice bob!ubob@h.example irc.test :01:46:40 09/09/01"),
                                  Row("222 alice :" + std::string(412, 'g')), Row("222 alice :" + std::string(412, 'g')),
                                  Row("222 alice :" + std::string(76, 'g')), Row("222 alice :second"),
                                  Row("226 alice 0"), Row("223 alice :carol"),
                                  Row("223 alice :dave!udave@*.example.net (SOP)")}));
}

// The agent's own line is not cut at the IRC line limit; the numeric in it
// is bounded only by the agent's own limit, and the IRC server cuts it when
// it passes it on.
TEST_F(ListChanTest, WithAuthorityAddsPasswordsUncutBelowTheNumericLimit) {
  MakeAdmin(alice);
  agent->CmdListChan("#room");
  const Lines lines = agent->Take();
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[5], Row("226 alice 1"));
  const std::string sopRow = Row("225 alice :" + std::string(700, 's'));
  // The limit of 612 counts from the colon before irc.test. The text ahead of the password,
  // ":irc.test 225 alice :", takes 21 characters, which leaves 591 of the 700 characters.
  EXPECT_EQ(lines[6], sopRow.substr(0, std::string("DELIVERREPLY alice ").size() + 612));
  EXPECT_EQ(lines[7], Row("224 alice :ap"));
}

// Unlike LIST, this command stays silent when the room is unknown or the sender is no user on the
// server.
TEST_F(ListChanTest, NothingForUnknownRoomsOrRequesters) {
  agent->CmdListChan("#unknown");
  agent->senderNick = "gone";
  agent->CmdListChan("#room");
  EXPECT_TRUE(agent->Take().empty());
}

TEST_F(QueryTest, PeekOnlyForAdministratorsAndReportsOthersNicks) {
  Nick("Tamsin", "GravelTrumpet");
  Nick("alice", "mine");
  // The three calls show the order of the checks: syntax, then whether the nick is registered,
  // then authority. That is why alice is told that nobody is unknown before her rights matter.
  agent->CmdPeek("");
  agent->CmdPeek("nobody");
  agent->CmdPeek("Tamsin");
  EXPECT_EQ(agent->Take(), Answers({"Invalid syntax: usage: PEEK nickname",
                                    "This service (on irc.test) is not managing registered nickname nobody",
                                    "You must be a Server Administrator to peek at Registered Nickname Passwords"}));
  MakeAdmin(alice);
  agent->CmdPeek("tamsin");
  // The report repeats the nick as it was typed, tamsin, while the numeric uses the spelling of
  // the record, Tamsin.
  const std::string text = "alice peeked at password for registered nickname: tamsin";
  EXPECT_EQ(agent->Take(), (Lines{"DELIVERREPLY alice :irc.test 228 alice Tamsin :Password: GravelTrumpet",
                                  "GLOBOPS :" + text, "PRIVMSG #SERVICES-DIAGNOSTICS :" + text}));
  // Looking at one's own nick is not reported, and the differing letter case does not hide that it
  // is the same nick.
  agent->CmdPeek("ALICE");
  EXPECT_EQ(agent->Take(), (Lines{"DELIVERREPLY alice :irc.test 228 alice alice :Password: mine"}));
}

TEST_F(QueryTest, KickNeedsAManagedRoomAndSopAuthority) {
  Room("#elsewhere", false);
  RegisteredChannel& room = Room("#room");
  agent->CmdKick("#elsewhere", "bob", "bye");
  agent->CmdKick("#room", "bob", "bye");
  EXPECT_EQ(agent->Take(), Answers({"Channel #elsewhere is not managed by this service",
                                    "You must have SOP privileges in order to perform this action"}));
  // An SOP entry that fits alice's mask gives the right to kick. Such a kick is reported to the
  // diagnostics room alone.
  Entry(room, "alice", "ualice", "host.example", 1);
  agent->CmdKick("#room", "bob", "go away now");
  EXPECT_EQ(agent->Take(),
            (Lines{"KICK #room bob :go away now", "PRIVMSG #SERVICES-DIAGNOSTICS :alice used SERVICES KICK #room bob"}));
  // Without the entry, the administrator flags are the only source of authority left, and WALLOPS
  // is added to the report. An empty reason still leaves the colon at the end of the KICK line.
  room.autoOps.clear();
  MakeAdmin(alice);
  agent->CmdKick("#room", "bob", "");
  EXPECT_EQ(agent->Take(), (Lines{"KICK #room bob :", "WALLOPS :AdminOper alice used SERVICES KICK #room bob",
                                  "PRIVMSG #SERVICES-DIAGNOSTICS :alice used SERVICES KICK #room bob"}));
}

}  // namespace
