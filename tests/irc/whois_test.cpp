// WHOIS, WHO, PROFILE and TOUR: the visibility rules as a table over the
// records (viewer x target x room kind, through the real handlers), the
// packing of the room list, and the commands end to end with exact lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "irc/user_queries.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "tests/irc/irc_fixture.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Who asks the question. The three operator kinds differ in the isOperator, isAdmin and remote
// flags set further down. kMember is an ordinary user whose one difference is an entry in the room
// under test.
enum class Viewer { kOrdinary, kOperator, kAdminOperator, kRemoteAdminOperator, kMember };
// kHidden differs from kSecret by name as well as by flag: its room is called "~room" and is also
// marked secret, so its rows show what the name adds.
enum class Room { kPlain, kSecret, kPrivate, kHidden };

// The names go into SCOPED_TRACE, so a failing row of the table can be told from the others. With
// no default case, the last return covers values outside the enum.
const char* ViewerName(Viewer v) {
  switch (v) {
    case Viewer::kOrdinary: return "ordinary";
    case Viewer::kOperator: return "operator";
    case Viewer::kAdminOperator: return "admin-operator";
    case Viewer::kRemoteAdminOperator: return "remote admin-operator";
    case Viewer::kMember: return "member";
  }
  return "?";
}
const char* RoomName(Room r) {
  switch (r) {
    case Room::kPlain: return "plain";
    case Room::kSecret: return "secret";
    case Room::kPrivate: return "private";
    case Room::kHidden: return "hidden";
  }
  return "?";
}

// Calls the query handlers directly on records built in memory. Replies are collected by
// CapturingConnection, so a test can set states such as "remote" or "still registering" without
// bringing a real client into them.
class UserQueriesTest : public IrcStateTest {
 protected:
  // The base is set up first because the settings and the lock come on top of its state. The lock
  // is taken last and held while a test edits the records.
  void SetUp() override {
    IrcStateTest::SetUp();
    IrcConfig& config = theIrcConfig();
    config.description = "Test server";
    // Makes the shown host differ from the real one, which the host columns of the expected lines
    // depend on.
    config.hideHostNames = true;
    guard.Acquire();
  }
  void TearDown() override {
    theIrcConfig().description.clear();
    IrcStateTest::TearDown();
  }

  // A member entry and the user's own list of rooms, without the join
  // checks of AddMember.
  static ChannelMember* Join(IrcChannel* channel, IrcUser* user) {
    // Both halves of a membership are written: the entry tied to the room's member table, and the
    // room's name in the user's own list. With only one of them, the room and the user would
    // disagree about who is where.
    auto* member = new ChannelMember(user->nick, channel->members.get());
    user->joinedChannels.push_back(channel->GetName());
    return member;
  }

  // Runs a handler as the server would: without the test's hold of the lock.
  Lines Run(CapturingConnection& c, int (IrcConnection::*handler)(std::string&), std::string args) {
    // The handler takes its arguments by non-const reference, so args is a copy that it may
    // change. That is also what lets callers pass string literals.
    IrcStateTest::Run(c, handler, args);
    // Take hands over the captured lines and leaves the connection empty, so each call of Run
    // returns the lines of that one query.
    return c.Take();
  }
};

// Lines of a reply about bob (the 352 or 319 lines), without the others.
Lines About(const Lines& lines, const std::string& numeric) {
  Lines out;
  for (const std::string& line : lines) {
    // The blanks on both sides make "bob" match as a whole field. The user name "ubob" does not
    // match, nor does "Real bob" at the end of a line, where no blank follows. The viewer's own
    // 352 line, which a member also gets, drops out here.
    if (line.find(" " + numeric + " ") != std::string::npos && line.find(" bob ") != std::string::npos)
      out.push_back(line);
  }
  return out;
}

// Five viewers times four room kinds give 20 rows, and each row runs with bob visible and
// invisible, so 40 combinations. Every one builds its users and room afresh and sends three
// queries: WHOIS bob, WHO on the room and WHO bob.
TEST_F(UserQueriesTest, VisibilityOfRoomsAndInvisibleUsersByViewer) {
  // For each viewer and room kind: does WHOIS name bob's room, and what do
  // WHO <room> and WHO bob list about bob when he is visible / invisible?
  // whoRoom: "listed", "not listed", "refused" (only 315 *), "no room" (a
  // hidden room is not a room to WHO). whoNick: the room field of bob's
  // 352, or "" when bob is not listed.
  struct Case {
    Viewer viewer;
    Room room;
    // One column serves both passes, because bob's invisibility must not change what WHOIS says
    // about his rooms.
    bool whoisNamesRoom;
    const char* whoRoomVisible;
    const char* whoRoomInvisible;
    // "*" means that bob is listed but his room may not be named, which is different from the
    // empty string. An ordinary viewer of a secret room thus gets "*" for a visible bob and no
    // line at all for an invisible one.
    const char* whoNickVisible;
    const char* whoNickInvisible;
  };
  // In three of the four groups, the remote administrator-operator's row equals the plain
  // operator's and the local one's equals the member's. The hidden group parts those two: the
  // administrator still finds an invisible bob, with "*" as the room, while sharing that room does
  // not help a member.
  const Case cases[] = {
      {Viewer::kOrdinary, Room::kPlain, true, "listed", "not listed", "#room", ""},
      {Viewer::kOperator, Room::kPlain, true, "listed", "not listed", "#room", ""},
      {Viewer::kAdminOperator, Room::kPlain, true, "listed", "listed", "#room", "#room"},
      {Viewer::kRemoteAdminOperator, Room::kPlain, true, "listed", "not listed", "#room", ""},
      {Viewer::kMember, Room::kPlain, true, "listed", "listed", "#room", "#room"},

      {Viewer::kOrdinary, Room::kSecret, false, "refused", "refused", "*", ""},
      {Viewer::kOperator, Room::kSecret, false, "refused", "refused", "*", ""},
      {Viewer::kAdminOperator, Room::kSecret, true, "listed", "listed", "#room", "#room"},
      {Viewer::kRemoteAdminOperator, Room::kSecret, false, "refused", "refused", "*", ""},
      {Viewer::kMember, Room::kSecret, true, "listed", "listed", "#room", "#room"},

      {Viewer::kOrdinary, Room::kPrivate, false, "refused", "refused", "*", ""},
      {Viewer::kOperator, Room::kPrivate, false, "refused", "refused", "*", ""},
      {Viewer::kAdminOperator, Room::kPrivate, true, "listed", "listed", "#room", "#room"},
      {Viewer::kRemoteAdminOperator, Room::kPrivate, false, "refused", "refused", "*", ""},
      {Viewer::kMember, Room::kPrivate, true, "listed", "listed", "#room", "#room"},

      {Viewer::kOrdinary, Room::kHidden, false, "no room", "no room", "*", ""},
      {Viewer::kOperator, Room::kHidden, false, "no room", "no room", "*", ""},
      {Viewer::kAdminOperator, Room::kHidden, false, "no room", "no room", "*", "*"},
      {Viewer::kRemoteAdminOperator, Room::kHidden, false, "no room", "no room", "*", ""},
      {Viewer::kMember, Room::kHidden, false, "no room", "no room", "*", ""},
  };
  const std::string realHost = "dial-7.isp.example";
  // The masked form replaces the first label and keeps the rest: "dial-7.isp.example" is shown as
  // "XXXXX.isp.example".
  const std::string shownHost = "XXXXX.isp.example";
  for (const Case& c : cases) {
    for (const bool invisible : {false, true}) {
      SCOPED_TRACE(std::string(ViewerName(c.viewer)) + " / " + RoomName(c.room) +
                   (invisible ? " / invisible" : " / visible"));
      // New connections for each pass, so no line of an earlier combination can be taken for an
      // answer to this one.
      CapturingConnection viewerConn, bobConn;
      IrcUser* viewer = AddUser("vera", {.via = &viewerConn, .host = "vera.example"});
      IrcUser* bob = AddUser("bob", {.via = &bobConn, .host = realHost});
      bob->invisible = invisible;
      // All three operator kinds carry isOperator. The two administrator kinds add isAdmin, and
      // remote then separates those two, so each step changes a single flag.
      viewer->isOperator = c.viewer == Viewer::kOperator || c.viewer == Viewer::kAdminOperator ||
                           c.viewer == Viewer::kRemoteAdminOperator;
      viewer->isAdmin = c.viewer == Viewer::kAdminOperator || c.viewer == Viewer::kRemoteAdminOperator;
      viewer->remote = c.viewer == Viewer::kRemoteAdminOperator;
      // The name is what makes the room hidden. The secret flag alone, as set for "#room", gives
      // the kSecret rows.
      const std::string name = c.room == Room::kHidden ? "~room" : "#room";
      IrcChannel* room = AddRoom(name);
      room->secret = c.room == Room::kSecret || c.room == Room::kHidden;
      room->privateMode = c.room == Room::kPrivate;
      // Room operator status puts the "@" before the room in 319 and after the "H" in the room's
      // 352 line, so the expected lines cover the mark as well as the listing.
      Join(room, bob)->SetOp(true);
      if (c.viewer == Viewer::kMember) Join(room, viewer);

      // WHOIS and WHO have different rules for the real host. Any operator sees it in WHOIS, even
      // a remote one, but WHO shows it just to the local administrator-operator. A plain operator
      // therefore expects "dial-7.isp.example" here and "XXXXX.isp.example" below.
      const std::string whoisHost = viewer->isOperator ? realHost : shownHost;
      const std::string whoHost = c.viewer == Viewer::kAdminOperator ? realHost : shownHost;

      Lines whois = Run(viewerConn, &IrcConnection::OnWhois, "bob");
      // Stops the test before whois[0] and whois.back() are read from a reply that is too short.
      // The shortest good reply has 311, 312 and 318.
      ASSERT_GE(whois.size(), 3u);
      EXPECT_EQ(whois[0], ":irc.test 311 vera bob ubob " + whoisHost + " * :Real bob");
      EXPECT_EQ(About(whois, "319"),
                c.whoisNamesRoom ? Lines{":irc.test 319 vera bob :@#room"} : Lines{});
      EXPECT_EQ(whois.back(), ":irc.test 318 vera bob :End of /WHOIS list.");

      const std::string whoRoom = invisible ? c.whoRoomInvisible : c.whoRoomVisible;
      Lines who = Run(viewerConn, &IrcConnection::OnWho, name);
      Lines expected;
      // The closing 315 repeats the name that was asked for, except after a refusal, where it
      // carries "*". A hidden room keeps "~room" there, and that is how "no room" differs from
      // "refused".
      std::string end = name;
      if (whoRoom == "listed")
        expected.push_back(":irc.test 352 vera " + name + " ubob " + whoHost + " irc.test bob H@ :0 Real bob");
      if (whoRoom == "refused") end = "*";
      EXPECT_EQ(About(who, "352"), expected) << "WHO " << name;
      ASSERT_FALSE(who.empty());
      EXPECT_EQ(who.back(), ":irc.test 315 vera " + end + " :End of /WHO list.");
      // About looks at bob's lines alone, so an empty result would not notice other members being
      // listed. The size check makes sure the 315 line is the whole reply.
      if (whoRoom == "refused" || whoRoom == "no room") {
        EXPECT_EQ(who.size(), 1u);
      }

      // A search by nick gives bob's room in the first field but leaves out his status in it, so
      // the flags are "H" here and "H@" in the room listing above.
      const std::string field = invisible ? c.whoNickInvisible : c.whoNickVisible;
      who = Run(viewerConn, &IrcConnection::OnWho, "bob");
      expected.clear();
      if (!field.empty())
        expected.push_back(":irc.test 352 vera " + field + " ubob " + whoHost + " irc.test bob H :0 Real bob");
      EXPECT_EQ(About(who, "352"), expected) << "WHO bob";
      EXPECT_EQ(who.back(), ":irc.test 315 vera bob :End of /WHO list.");

      // The next pass adds "vera", "bob" and the room under the same names, so the tables must be
      // empty again. It also has to happen while the two connections that the users refer to still
      // exist.
      ResetTables();
    }
  }
}

// Each row starts from the same bob and changes his flags. The complete reply is then compared, so
// an extra line fails the test just as a missing one does.
TEST_F(UserQueriesTest, WhoisLinesFollowTheTargetsState) {
  // Away text, operator kind, helper mark and the idle line (local users
  // only), in their order; audience users and users still registering
  // are unknown.
  struct Case {
    const char* what;
    bool away, isOperator, isAdmin, helpOp, remote;
    Lines middle;  // between 312 and 318, 317 left out
    bool idle;
  };
  // The "administrator" row sets every flag except remote. It fixes the order 301, 313, 310 and
  // shows that isAdmin replaces the operator text in 313 instead of adding a second line.
  const Case cases[] = {
      {"plain", false, false, false, false, false, {}, true},
      {"away", true, false, false, false, false, {":irc.test 301 vera bob :gone fishing"}, true},
      {"operator", false, true, false, false, false, {":irc.test 313 vera bob :is an IRC Operator"}, true},
      {"administrator", true, true, true, true, false,
       {":irc.test 301 vera bob :gone fishing", ":irc.test 313 vera bob :is a Server Administrator",
        ":irc.test 310 vera bob :looks very helpful"},
       true},
      {"remote", false, false, false, false, true, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CapturingConnection viewerConn, bobConn;
    AddUser("vera", {.via = &viewerConn, .host = "vera.example"});
    IrcUser* bob = AddUser("bob", {.via = &bobConn, .host = "bob.example"});
    bob->away = c.away;
    // The text is set in every row, also where away is false. The "plain" row thereby proves that
    // the flag, not the presence of a text, brings the 301 line.
    bob->awayText = "gone fishing";
    bob->isOperator = c.isOperator;
    bob->isAdmin = c.isAdmin;
    bob->helpOp = c.helpOp;
    bob->remote = c.remote;
    bob->serverName = c.remote ? "far.test" : "irc.test";
    bob->signonTime = 1700000000;
    // Gives bob a recent last activity. The idle seconds may move on while the test runs, so the
    // checks below pin the start of the 317 line and its signon time, but not that count.
    bob->lastActivity = Clock::Now() - 5;
    // The two lines that every row begins with. The row's own middle lines are put after them, and
    // 317 and 318 are taken off the reply before the comparison.
    Lines expected = {":irc.test 311 vera bob ubob bob.example * :Real bob",
                      std::string(":irc.test 312 vera bob ") + (c.remote ? "far.test" : "irc.test") + " :Test server"};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    Lines lines = Run(viewerConn, &IrcConnection::OnWhois, "bob");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), ":irc.test 318 vera bob :End of /WHOIS list.");
    lines.pop_back();
    // When the row expects a 317, it must be the last line before 318. When it does not, nothing
    // is taken off here, and an unwanted 317 would then fail the comparison with expected.
    if (c.idle) {
      ASSERT_FALSE(lines.empty());
      const std::string idle = lines.back();
      lines.pop_back();
      // rfind with position 0 can match at the very start alone, so this is a test for a prefix.
      EXPECT_EQ(idle.rfind(":irc.test 317 vera bob ", 0), 0u) << idle;
      EXPECT_NE(idle.find(" 1700000000 :seconds idle, signon time"), std::string::npos) << idle;
    }
    EXPECT_EQ(lines, expected);

    // The two passes keep the causes apart: first an audience user who is registered, then a user
    // who is neither audience nor registered. Each must be enough by itself to make bob unknown.
    // The replies repeat "BOB" as it was typed.
    for (const bool audience : {true, false}) {
      bob->audience = audience;
      bob->registered = audience;  // an audience user, or one still registering
      EXPECT_EQ(Run(viewerConn, &IrcConnection::OnWhois, "BOB"),
                (Lines{":irc.test 401 vera BOB :No such nick/channel", ":irc.test 318 vera BOB :End of /WHOIS list."}));
    }
    ResetTables();
  }
}

// With two arguments, the first names the server that should answer and the second the user. The
// server may be given as a name, as a pattern in any case, or as a nick standing for that user's
// server.
TEST_F(UserQueriesTest, WhoisNamingAServerIsAnsweredHereOrGoesTowardsIt) {
  CapturingConnection viewerConn;
  AddUser("vera", {.via = &viewerConn, .host = "vera.example"});
  // bob gets no connection of his own, as fits a user who belongs to another server.
  IrcUser* bob = AddUser("bob", {.host = "bob.example"});
  bob->remote = true;
  bob->serverName = "far.test";
  auto link = std::make_unique<ServerLink>("far.test", 1, "Far away");
  link->state = kLinkLinked;
  // The configuration takes over ownership of the link. It is global and outlives the test, so the
  // list is emptied again on the last line.
  theIrcConfig().serverLinks.push_back(std::move(link));

  // bob's own server is meant: the query leaves (no link connection here,
  // so nothing goes out) and nothing is answered here.
  EXPECT_EQ(Run(viewerConn, &IrcConnection::OnWhois, "bob bob"), Lines{});
  EXPECT_EQ(Run(viewerConn, &IrcConnection::OnWhois, "FAR.* bob"), Lines{});
  EXPECT_EQ(Run(viewerConn, &IrcConnection::OnWhois, "nowhere.test bob"),
            Lines{":irc.test 402 vera nowhere.test :No such server"});
  // Asked here: the linked server's description, and no 317 for a remote
  // user.
  EXPECT_EQ(Run(viewerConn, &IrcConnection::OnWhois, "irc.test bob"),
            (Lines{":irc.test 311 vera bob ubob bob.example * :Real bob",
                   ":irc.test 312 vera bob far.test :Far away", ":irc.test 318 vera bob :End of /WHOIS list."}));
  theIrcConfig().serverLinks.clear();
}

// The same TOUR is sent twice, before and after the silence entry. The first delivery proves that
// the path works, so the empty result of the second comes from the mask.
TEST_F(UserQueriesTest, TourOfAUserWhoSilencesTheSenderIsDropped) {
  CapturingConnection veraConn, bobConn;
  IrcUser* vera = AddUser("vera", {.via = &veraConn, .host = "vera.example"});
  IrcUser* bob = AddUser("bob", {.via = &bobConn, .host = "bob.example"});
  IrcChannel* room = AddRoom("#room");
  // vera needs operator status in a room she shares with bob, otherwise the TOUR would be refused
  // before any silence mask mattered.
  Join(room, vera)->SetOp(true);
  Join(room, bob);
  Run(veraConn, &IrcConnection::OnTour, "bob :look");
  EXPECT_EQ(bobConn.Take(), Lines{":vera!uvera@vera.example TOUR bob :look"});
  bob->silenceMasks.emplace_back("vera!*@*");
  // The sender gets no line either, so vera is not told that her message was dropped.
  EXPECT_EQ(Run(veraConn, &IrcConnection::OnTour, "bob :look"), Lines{});
  EXPECT_EQ(bobConn.Take(), Lines{});
}

TEST_F(UserQueriesTest, RoomListIsPackedIntoLinesThatFit) {
  CapturingConnection viewerConn, bobConn;
  AddUser("vera", {.via = &viewerConn, .host = "vera.example"});
  IrcUser* bob = AddUser("bob", {.via = &bobConn, .host = "bob.example"});
  // 40 rooms of 30 characters: more than two lines' worth.
  std::string all;
  for (int i = 0; i < 40; ++i) {
    // The fixed part has 23 characters and the number is padded to 7, which makes 30. Forty names,
    // 39 blanks between them and 14 "@" marks come to 1253 characters.
    const std::string name = Format("#room-with-a-long-name-%07d", i);
    ChannelMember* member = Join(AddRoom(name), bob);
    // Every third room carries the extra "@", so the packing has to count the mark as well as the
    // name when it decides whether an entry still fits.
    if (i % 3 == 0) member->SetOp(true);
    all += (all.empty() ? "" : " ") + std::string(i % 3 == 0 ? "@" : "") + name;
  }
  const Lines lines = About(Run(viewerConn, &IrcConnection::OnWhois, "bob"), "319");
  ASSERT_GE(lines.size(), 3u);
  std::string joined;
  const std::string head = ":irc.test 319 vera bob :";
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), kMaxIrcLine);
    // An ASSERT, because the substr below cuts head.size() characters on the assumption that the
    // head is there.
    ASSERT_EQ(line.rfind(head, 0), 0u) << line;
    joined += line.substr(head.size());
  }
  // Every line but the last keeps its final blank; nothing is lost.
  EXPECT_EQ(joined, all);
  // Written as i + 1 < size so that the last line is left out without subtracting from an unsigned
  // size. The blank at the end of each of these lines is what lets the pieces join back into the
  // exact list above.
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].back(), ' ');
}

// bob is away and an operator in both passes, which gives "G" in place of "H" and then "*". His
// voice is set throughout too, but its "+" appears just when the room is moderated.
TEST_F(UserQueriesTest, WhoFlagsAwayOperatorAndVoiceInModeratedRooms) {
  CapturingConnection viewerConn, bobConn;
  IrcUser* viewer = AddUser("vera", {.via = &viewerConn, .host = "vera.example"});
  IrcUser* bob = AddUser("bob", {.via = &bobConn, .host = "bob.example"});
  IrcChannel* room = AddRoom("#room");
  Join(room, viewer);
  ChannelMember* member = Join(room, bob);
  member->SetVoice(true);
  bob->away = true;
  bob->isOperator = true;
  struct Case {
    bool moderated;
    const char* flags;
  };
  // Only the room's mode changes between the two passes, on the same records: "G*" without
  // moderation, "G*+" with it.
  for (const Case& c : {Case{false, "G*"}, Case{true, "G*+"}}) {
    room->moderated = c.moderated;
    const Lines got = Run(viewerConn, &IrcConnection::OnWho, "#room");
    EXPECT_EQ(About(got, "352"),
              Lines{Format(":irc.test 352 vera #room ubob bob.example irc.test bob %s :0 Real bob", c.flags)});
  }
}


// ---- end to end ----

class UserQueriesEndToEndTest : public IrcServerTest {
 protected:
  // An operator "oscar" and an administrator-operator "ada" by OPER, host
  // names hidden from ordinary eyes, a description for 312.
  void StartQueryServer(const Seed& more = nullptr) {
    // The settings are written from this callback, which StartServer is given. The lambda returns
    // nothing, as the ASSERT macros require of the function they stand in.
    StartServer([&](TempRegistry& reg) {
      ASSERT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatUid", "Query test server"));
      ASSERT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatHidingHostname", 1));
      struct Oper {
        const char* name;
        const char* password;
        int admin;
      };
      // The two accounts differ in name, password and ChatAdmin. That last value makes "ada" an
      // administrator-operator, while "oscar" stays a plain operator.
      for (const Oper& o : {Oper{"oscar", "opw", 0}, Oper{"ada", "apw", 1}}) {
        const std::string key = TempRegistry::ConfigPath(std::string("ChatOper\\") + o.name);
        ASSERT_TRUE(reg.SetString(key, "ChatPasswd", o.password));
        ASSERT_TRUE(reg.SetDword(key, "ChatAdmin", o.admin));
        ASSERT_TRUE(reg.SetDword(key, "ChatScope", 1));
        ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\OH1", "ChatUid", "*"));
        ASSERT_TRUE(reg.SetString(key + "\\ChatOhosts\\OH1", "ChatHostName", "*"));
      }
      // The default for more is nullptr, and calling an empty function object would throw, so
      // tests without extra settings skip this.
      if (more) more(reg);
    });
  }
  // Sends line and reads what it brought (the test does not judge those
  // lines: other commands' own tests do).
  std::vector<std::string> Do(LineClient& client, const std::string& line) {
    client.SendLine(line);
    return Drain(client);
  }
  // The answer to a query: every line up to and including the one that
  // contains end.
  static std::vector<std::string> Until(LineClient& client, const std::string& end) {
    std::vector<std::string> lines;
    for (;;) {
      // The line is stored before it is checked, so the closing line is part of the result.
      // "<nothing>" also ends the loop and stays as the last element: a missing end line then
      // shows up as a failed comparison instead of an endless wait.
      lines.push_back(Next(client));
      if (lines.back() == "<nothing>" || lines.back().find(end) != std::string::npos) return lines;
    }
  }
  // Works for queries that finish with 318. Where the answer is a lone 431 or 402, the tests send
  // the line themselves and read one reply.
  std::vector<std::string> Whois(LineClient& client, const std::string& args) {
    client.SendLine("WHOIS " + args);
    return Until(client, " :End of /WHOIS list.");
  }
  std::vector<std::string> Who(LineClient& client, const std::string& args) {
    client.SendLine("WHO " + args);
    return Until(client, " :End of /WHO list.");
  }
};

// The prefix of a client of this machine while host names are hidden.
std::string Shown(const std::string& nick) { return nick + "!u" + nick + "@127.0.0.999"; }

// 317 with numbers that depend on the clock: checked by shape, then
// replaced so that the rest compares exactly.
std::vector<std::string> MaskIdle(std::vector<std::string> lines) {
  // Lines without " 317 " pass through unchanged, so a whole reply can be handed in.
  for (std::string& line : lines) {
    const std::size_t at = line.find(" 317 ");
    if (at == std::string::npos) continue;
    const std::size_t end = line.rfind(" :seconds idle, signon time");
    // EXPECT followed by continue, because ASSERT cannot be used in a function that returns a
    // value. The malformed line stays as it is and fails the exact comparison as well.
    EXPECT_NE(end, std::string::npos) << line;
    if (end == std::string::npos) continue;
    // "<viewer> <nick> <idle> <signon>"
    std::size_t cut = line.find(' ', at + 5);
    // The first search starts behind " 317 " and stops at the blank after the viewer, and this one
    // goes on to the blank after the nick. In ":irc.test 317 olga bob 3 1700000000 :seconds" cut
    // becomes 18, then 22, and the numbers start at 23.
    cut = line.find(' ', cut + 1);
    const std::string numbers = line.substr(cut + 1, end - cut - 1);
    const std::size_t blank = numbers.find(' ');
    EXPECT_NE(blank, std::string::npos) << line;
    if (blank == std::string::npos) continue;
    EXPECT_EQ(numbers.find_first_not_of("0123456789 "), std::string::npos) << line;
    // A signon time is an absolute time in seconds, so it must be far larger than any idle count.
    // The bound would catch the two numbers being swapped.
    EXPECT_GT(std::stol(numbers.substr(blank + 1)), 1000000000L) << line;
    line = line.substr(0, cut + 1) + "IDLE SIGNON" + line.substr(end);
  }
  return lines;
}

// The rules of the table test again, now with states reached through real commands: MODE for
// invisible and secret, JOIN for membership and OPER for the operator kinds.
TEST_F(UserQueriesEndToEndTest, InvisibleUserInSecretRoomAsOrdinaryOperatorAdministratorAndMemberSeeHim) {
  StartQueryServer();
  // bob comes first and opens the room, which makes him its operator. The "@" in the expected 319
  // and 352 lines depends on this order.
  auto bob = Client("bob");
  Do(*bob, "MODE bob +i");
  Do(*bob, "JOIN #hide");
  Do(*bob, "MODE #hide +s");
  auto mia = Client("mia");
  Do(*mia, "JOIN #hide");
  auto olga = Client("olga");
  auto oscar = Client("oscar");
  auto ada = Client("ada");
  Do(*oscar, "OPER oscar opw");
  Do(*ada, "OPER ada apw");
  Drain(*oscar);  // the server notice of ada's OPER

  const std::string real = "127.0.0.1";
  const std::string shown = "127.0.0.999";
  struct Case {
    LineClient* client;
    std::string nick;
    std::string whoisHost;  // operators see the real host in WHOIS
    bool seesRoom;          // members and local administrator-operators
    std::string whoHost;    // only local administrator-operators see it in WHO
  };
  // oscar's row is the mixed one: the real host in WHOIS, the masked one in WHO, and no sight of
  // the room. An operator without administrator rights gains nothing else here.
  const Case cases[] = {
      {olga.get(), "olga", shown, false, shown},
      {oscar.get(), "oscar", real, false, shown},
      {ada.get(), "ada", real, true, real},
      {mia.get(), "mia", shown, true, shown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nick);
    const std::string head = ":irc.test ";
    // Builds the reply in the order the server sends it. 319 stands between 311 and 312, and
    // leaving it out must not shift the others.
    std::vector<std::string> expected = {head + "311 " + c.nick + " bob ubob " + c.whoisHost + " * :Real bob"};
    if (c.seesRoom) expected.push_back(head + "319 " + c.nick + " bob :@#hide");
    expected.push_back(head + "312 " + c.nick + " bob irc.test :Query test server");
    expected.push_back(head + "317 " + c.nick + " bob IDLE SIGNON :seconds idle, signon time");
    expected.push_back(head + "318 " + c.nick + " bob :End of /WHOIS list.");
    EXPECT_EQ(MaskIdle(Whois(*c.client, "bob")), expected);

    const std::vector<std::string> room = Who(*c.client, "#hide");
    if (c.seesRoom) {
      // mia's own line comes too, in the room's member order.
      std::vector<std::string> aboutBob;
      for (const std::string& line : room)
        if (line.find(" bob ") != std::string::npos) aboutBob.push_back(line);
      EXPECT_EQ(aboutBob, (std::vector<std::string>{head + "352 " + c.nick + " #hide ubob " + c.whoHost +
                                                    " irc.test bob H@ :0 Real bob"}));
      // bob, mia and the closing 315. ada gets the same three lines, as she sees the room without
      // being listed in it.
      EXPECT_EQ(room.size(), 3u);
      EXPECT_EQ(room.back(), head + "315 " + c.nick + " #hide :End of /WHO list.");
    } else {
      // The complete reply is compared, so a viewer outside the secret room does not learn of any
      // member, and 315 says "*" instead of "#hide".
      EXPECT_EQ(room, (std::vector<std::string>{head + "315 " + c.nick + " * :End of /WHO list."}));
    }

    expected.clear();
    if (c.seesRoom)
      expected.push_back(head + "352 " + c.nick + " #hide ubob " + c.whoHost + " irc.test bob H :0 Real bob");
    expected.push_back(head + "315 " + c.nick + " bob :End of /WHO list.");
    // bob is invisible, so viewers who cannot see the room get the closing line alone, the same as
    // for a nick that does not exist.
    EXPECT_EQ(Who(*c.client, "bob"), expected);
    Sync(*c.client);
  }

  // "*" for an administrator-operator in no room but the hidden notice
  // rooms its modes joined: everybody, invisible bob included, real hosts.
  EXPECT_EQ(Who(*ada, "*"), (std::vector<std::string>{
                                ":irc.test 352 ada * uada 127.0.0.1 irc.test ada H* :0 Real ada",
                                ":irc.test 352 ada #hide ubob 127.0.0.1 irc.test bob H :0 Real bob",
                                ":irc.test 352 ada #hide umia 127.0.0.1 irc.test mia H :0 Real mia",
                                ":irc.test 352 ada * uolga 127.0.0.1 irc.test olga H :0 Real olga",
                                ":irc.test 352 ada * uoscar 127.0.0.1 irc.test oscar H* :0 Real oscar",
                                ":irc.test 315 ada * :End of /WHO list.",
                            }));
}

TEST_F(UserQueriesEndToEndTest, WhoisOfSeveralUnknownAndMissingNicks) {
  StartQueryServer();
  auto carol = Client("carol");
  auto dave = Client("dave");
  // The name given to OPER is that of the account and need not be the user's nick: dave becomes an
  // operator with oscar's account.
  Do(*dave, "OPER oscar opw");
  const std::string head = ":irc.test ";

  // No nick at all: 431 and no 318.
  for (const char* line : {"WHOIS", "WHOIS :", "WHOIS ,,"}) {
    SCOPED_TRACE(line);
    carol->SendLine(line);
    EXPECT_EQ(Next(*carol), head + "431 carol :No nickname given");
    Sync(*carol);
  }

  // Nicks are found in any case and answered with their own spelling, so "Dave" brings lines about
  // "dave". The single 318 repeats the list as it was typed. An unknown nick does not end the
  // query for those after it.
  EXPECT_EQ(MaskIdle(Whois(*carol, "nobody,Dave")),
            (std::vector<std::string>{
                head + "401 carol nobody :No such nick/channel",
                head + "311 carol dave udave 127.0.0.999 * :Real dave",
                head + "312 carol dave irc.test :Query test server",
                head + "313 carol dave :is an IRC Operator",
                head + "317 carol dave IDLE SIGNON :seconds idle, signon time",
                head + "318 carol nobody,Dave :End of /WHOIS list.",
            }));
  // WHOIS does not take "*" as a pattern for nicks, so it is looked up like any other name and not
  // found.
  EXPECT_EQ(Whois(*carol, "*"), (std::vector<std::string>{head + "401 carol * :No such nick/channel",
                                                           head + "318 carol * :End of /WHOIS list."}));
  // Oneself: the real host.
  EXPECT_EQ(Whois(*carol, "carol").front(), head + "311 carol carol ucarol 127.0.0.1 * :Real carol");

  // This server's name (any case, or a pattern) answers here; another
  // server is not in the network.
  EXPECT_EQ(Whois(*carol, "IRC.test dave").front(), head + "311 carol dave udave 127.0.0.999 * :Real dave");
  EXPECT_EQ(Whois(*carol, "irc.* :dave").front(), head + "311 carol dave udave 127.0.0.999 * :Real dave");
  // The nick stands for the server its user is on. dave is local, so the query is answered here.
  EXPECT_EQ(Whois(*carol, "dave dave").front(), head + "311 carol dave udave 127.0.0.999 * :Real dave");
  // A 402 comes without a 318, so this reads one line instead of using Whois, which would wait for
  // the end line.
  carol->SendLine("WHOIS elsewhere.net dave");
  EXPECT_EQ(Next(*carol), head + "402 carol elsewhere.net :No such server");
  Sync(*carol);

  // Fifty nicks: one answer each, then the end.
  std::string list;
  // Builds "ghost0,ghost1,...,ghost49": 340 characters of names and 49 commas, 389 in all. The
  // closing 318 that repeats the list is 430 characters long and so still fits the 512 bytes of an
  // IRC line.
  for (int i = 0; i < 50; ++i) list += (i == 0 ? "" : ",") + Format("ghost%d", i);
  const std::vector<std::string> lines = Whois(*carol, list);
  // Must hold before the loop below indexes lines[0] to lines[49].
  ASSERT_EQ(lines.size(), 51u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(lines[i], head + Format("401 carol ghost%d :No such nick/channel", i));
  EXPECT_EQ(lines.back(), head + "318 carol " + list + " :End of /WHOIS list.");
  Sync(*carol);
}

TEST_F(UserQueriesEndToEndTest, WhoByMaskRoomServerAndOperators) {
  StartQueryServer();
  auto carol = Client("carol");
  auto dave = Client("dave");
  Do(*dave, "OPER oscar opw");
  auto ivy = Client("ivy");
  Do(*ivy, "MODE ivy +i");
  const std::string head = ":irc.test ";
  const std::string carolLine = head + "352 carol * ucarol 127.0.0.999 irc.test carol H :0 Real carol";
  const std::string daveLine = head + "352 carol * udave 127.0.0.999 irc.test dave H* :0 Real dave";
  // Makes the comparison independent of the order in which users are listed. The last line stays
  // out of the sort because 315 has to be checked in its place at the end. The list must not be
  // empty, which Until guarantees.
  auto sorted = [](std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end() - 1);
    return lines;
  };
  // text is what 315 should name. It is often the argument as typed, but an empty argument and "o"
  // both come back as "*", and "*" itself becomes the room's name once carol is in one.
  auto end = [&](const std::string& text) { return head + "315 carol " + text + " :End of /WHO list."; };

  // Everybody carol may see (ivy is invisible and shares no room with her).
  EXPECT_EQ(sorted(Who(*carol, "")), (std::vector<std::string>{carolLine, daveLine, end("*")}));
  EXPECT_EQ(sorted(Who(*carol, "0")), (std::vector<std::string>{carolLine, daveLine, end("0")}));
  EXPECT_EQ(sorted(Who(*carol, "*")), (std::vector<std::string>{carolLine, daveLine, end("*")}));
  // Operators only.
  EXPECT_EQ(Who(*carol, "o"), (std::vector<std::string>{daveLine, end("*")}));
  // "-OPER" selects the same users as "o" but is repeated in the closing line, where "o" gives
  // "*".
  EXPECT_EQ(Who(*carol, "-OPER"), (std::vector<std::string>{daveLine, end("-OPER")}));
  EXPECT_EQ(Who(*carol, "* o"), (std::vector<std::string>{daveLine, end("*")}));
  // Servers and host masks: the displayed host only.
  EXPECT_EQ(sorted(Who(*carol, "$irc.*")), (std::vector<std::string>{carolLine, daveLine, end("$irc.*")}));
  EXPECT_EQ(Who(*carol, "$elsewhere"), (std::vector<std::string>{end("$elsewhere")}));
  EXPECT_EQ(sorted(Who(*carol, "*.999")), (std::vector<std::string>{carolLine, daveLine, end("*.999")}));
  // The real address of every client here finds nobody, though "*.999" finds both visible users.
  // Otherwise a search could confirm a host that the replies hide.
  EXPECT_EQ(Who(*carol, "127.0.0.1"), (std::vector<std::string>{end("127.0.0.1")}));
  // The pattern fits the user name "udave" and not the nick "dave", so user names are searched
  // too.
  EXPECT_EQ(Who(*carol, "udav*"), (std::vector<std::string>{daveLine, end("udav*")}));
  // Until they share a room, carol gets the same answer for ivy as for an unknown nick.
  EXPECT_EQ(Who(*carol, "ivy"), (std::vector<std::string>{end("ivy")}));
  // ivy sees herself.
  EXPECT_EQ(Who(*ivy, "ivy"),
            (std::vector<std::string>{head + "352 ivy * uivy 127.0.0.999 irc.test ivy H :0 Real ivy",
                                      head + "315 ivy ivy :End of /WHO list."}));

  // In rooms: "*" is the newest room; a room lists its members; o keeps
  // its operators. ivy now shares a room with carol.
  Do(*carol, "JOIN #one");
  Do(*ivy, "JOIN #one");
  Do(*carol, "JOIN #two");
  Do(*dave, "JOIN #two");
  // Clears the lines that the other joins sent to carol, so that the next WHO reply starts with
  // its own first line.
  Drain(*carol);
  const std::string carolTwo = head + "352 carol #two ucarol 127.0.0.999 irc.test carol H@ :0 Real carol";
  const std::string daveTwo = head + "352 carol #two udave 127.0.0.999 irc.test dave H* :0 Real dave";
  EXPECT_EQ(sorted(Who(*carol, "*")), (std::vector<std::string>{carolTwo, daveTwo, end("#two")}));
  // The "o" filter is about IRC operators. carol has "@" in the room but no "*", so she is left
  // out and dave stays.
  EXPECT_EQ(Who(*carol, "#two o"), (std::vector<std::string>{daveTwo, end("#two")}));
  // The shared room makes the invisible ivy visible to carol, and 352 names that room, #one,
  // although carol's newest is #two.
  EXPECT_EQ(Who(*carol, "ivy"),
            (std::vector<std::string>{head + "352 carol #one uivy 127.0.0.999 irc.test ivy H :0 Real ivy",
                                      end("ivy")}));
  Sync(*carol);
  Sync(*ivy);
}

// Covers who may send a TOUR, to a room or to a user, and who receives it. Senders appear under
// their masked host, even ada, whose administrator status lifts the mask for what she sees and not
// for what others see of her.
TEST_F(UserQueriesEndToEndTest, TourOfRoomsAndUsersNeedsRoomOperatorsOrAdministrators) {
  StartQueryServer();
  auto owen = Client("owen");  // operator of #tour, its first member
  Do(*owen, "JOIN #tour");
  auto pat = Client("pat");
  Do(*pat, "JOIN #tour");
  // Removes the notice of pat's join, which would otherwise be read as owen's first answer.
  Drain(*owen);
  auto ada = Client("ada");
  auto sam = Client("sam");  // in no room
  Do(*ada, "OPER ada apw");
  const std::string head = ":irc.test ";

  owen->SendLine("TOUR #tour :step one");
  EXPECT_EQ(Next(*pat), ":" + Shown("owen") + " TOUR #tour :step one");
  Sync(*owen);
  Sync(*pat);

  // pat is a member but not an operator of the room, so membership alone is not enough.
  pat->SendLine("TOUR #tour :no");
  EXPECT_EQ(Next(*pat),
            head + "499 pat You are not authorized for Tour room. Must be a Server Admin or Room Operator.");
  // Fails on both conditions: pat is no room operator and sam is in no room. The refusal for a
  // user has its own wording, which names the shared room.
  pat->SendLine("TOUR sam :no");
  EXPECT_EQ(Next(*pat),
            head + "499 pat You are not authorized for Tour user. Must be a Server Admin or Room Operator in same "
                   "room.");
  pat->SendLine("TOUR #none :x");
  EXPECT_EQ(Next(*pat), head + "403 pat #none :No such channel");
  // The 401 names the single nick "nobody" and not the whole list as typed.
  pat->SendLine("TOUR nobody,x :x");
  EXPECT_EQ(Next(*pat), head + "401 pat nobody :No such nick/channel");
  pat->SendLine("TOUR");
  Sync(*pat);
  Sync(*owen);

  // A room operator tours a member; an administrator-operator any room
  // and anybody.
  owen->SendLine("TOUR pat :look");
  EXPECT_EQ(Next(*pat), ":" + Shown("owen") + " TOUR pat :look");
  // ada is in no room herself. Both members receive the line, so the room's operator is a
  // recipient like the others.
  ada->SendLine("TOUR #tour :all");
  EXPECT_EQ(Next(*owen), ":" + Shown("ada") + " TOUR #tour :all");
  EXPECT_EQ(Next(*pat), ":" + Shown("ada") + " TOUR #tour :all");
  // sam shares no room with anybody, so administrator status is what lets this one through.
  ada->SendLine("TOUR sam :you");
  EXPECT_EQ(Next(*sam), ":" + Shown("ada") + " TOUR sam :you");
  Sync(*ada);
  Sync(*owen);
  Sync(*pat);
  Sync(*sam);
}


// The two records complement each other. keeper has every text field but no originator and stays
// offline. helper has an originator and the IRCOp mark but no texts, and signs on. Between them
// they cover the filled and the empty form of each line.
TEST_F(UserQueriesEndToEndTest, ProfileOfRegisteredOfflineOnlineAndUnregisteredNicks) {
  StartQueryServer([](TempRegistry& reg) {
    const std::string nicks = TempRegistry::ConfigPath("ChatNicks");
    ASSERT_TRUE(reg.SetDword(nicks, "ChatUseRegNicks", 1));
    ASSERT_TRUE(reg.SetDword(nicks, "ChatConfigTime", 1000));
    const std::string keeper = nicks + "\\RN1";
    ASSERT_TRUE(reg.SetString(keeper, "ChatUid", "keeper"));
    ASSERT_TRUE(reg.SetString(keeper, "ChatPasswd", "kpw"));
    ASSERT_TRUE(reg.SetString(keeper, "ChatRealName", "Keeper Name"));
    ASSERT_TRUE(reg.SetString(keeper, "ChatEmail", "k@example.org"));
    ASSERT_TRUE(reg.SetString(keeper, "ChatURL", "http://example.org/k"));
    ASSERT_TRUE(reg.SetString(keeper, "ChatInfo", "likes rooms"));
    // Leads to "Authority: Admin" in the reply, where helper's ChatIRCOp leads to "Authority:
    // IRCOp".
    ASSERT_TRUE(reg.SetDword(keeper, "ChatAdmin", 1));
    ASSERT_TRUE(reg.SetDword(keeper, "ChatCreateTime", 1600000000));  // 2020-09-13 UTC
    ASSERT_TRUE(reg.SetDword(keeper, "ChatLastUsed", 1700000000));    // 2023-11-14 UTC
    ASSERT_TRUE(reg.SetDword(keeper, "ChatConfigTime", 900));
    const std::string helper = nicks + "\\RN2";
    ASSERT_TRUE(reg.SetString(helper, "ChatUid", "helper"));
    ASSERT_TRUE(reg.SetString(helper, "ChatPasswd", "hpw"));
    // This name appears after "Registered by". keeper's record has no such value, and its reply
    // says "ConfigurationTool" instead.
    ASSERT_TRUE(reg.SetString(helper, "ChatOriginator", "ada"));
    ASSERT_TRUE(reg.SetDword(helper, "ChatIRCOp", 1));
    ASSERT_TRUE(reg.SetDword(helper, "ChatCreateTime", 1600000000));
    ASSERT_TRUE(reg.SetDword(helper, "ChatLastUsed", 1700000000));
    ASSERT_TRUE(reg.SetDword(helper, "ChatConfigTime", 900));
  });
  auto carol = Client("carol");
  // Connected by hand rather than with Client, because the password of the registered nick has to
  // be sent before the nick itself.
  auto helper = Connect();
  helper->SendLine("PASS hpw");
  Register(*helper, "helper");
  // The first digit of the numeric is part of the head, since the profile lines all lie in the
  // 280s and 290s: head + "93" gives ":irc.test 293".
  const std::string head = ":irc.test 2";
  auto profile = [&](const std::string& args) {
    carol->SendLine("PROFILE " + args);
    // PROFILE closes with the same 318 as WHOIS, so the same end text works. MaskIdle is needed
    // because users who are online also bring a 317 line.
    return MaskIdle(Until(*carol, " :End of /WHOIS list."));
  };

  // Offline: the record alone, never its password.
  EXPECT_EQ(profile("keeper"), (std::vector<std::string>{
                                   head + "93 carol keeper signedoff profile",
                                   head + "94 carol keeper :Name: Keeper Name",
                                   head + "95 carol keeper :Info: likes rooms",
                                   head + "89 carol keeper :Email: k@example.org",
                                   head + "88 carol keeper :URL: http://example.org/k",
                                   head + "84 carol keeper :Authority: Admin",
                                   head + "87 carol keeper :Registered by ConfigurationTool  On 09/13/20",
                                   head + "85 carol keeper :Last signon date was 11/14/23",
                                   ":irc.test 318 carol keeper :End of /WHOIS list.",
                               }));
  // Online and registered: the record, then the WHOIS lines with 317.
  EXPECT_EQ(profile("helper"), (std::vector<std::string>{
                                   head + "93 carol helper signedon profile",
                                   head + "94 carol helper :Name: ",
                                   head + "95 carol helper :Info: ",
                                   head + "89 carol helper :Email: ",
                                   head + "88 carol helper :URL: ",
                                   head + "84 carol helper :Authority: IRCOp",
                                   head + "87 carol helper :Registered by ada  On 09/13/20",
                                   head + "86 carol helper :Is currently signed on",
                                   ":irc.test 311 carol helper uhelper 127.0.0.999 * :Real helper",
                                   ":irc.test 312 carol helper irc.test :Query test server",
                                   ":irc.test 317 carol helper IDLE SIGNON :seconds idle, signon time",
                                   ":irc.test 318 carol helper :End of /WHOIS list.",
                               }));
  // Online without a record; unknown; the note; the sender itself by
  // default.
  EXPECT_EQ(profile("nobody,carol ppc  a note for you"),
            (std::vector<std::string>{
                ":irc.test 480 carol nobody :No information available",
                head + "93 carol carol signedon noprofile",
                ":irc.test 311 carol carol ucarol 127.0.0.1 * :Real carol",
                ":irc.test 312 carol carol irc.test :Query test server",
                ":irc.test 317 carol carol IDLE SIGNON :seconds idle, signon time",
                head + "83 carol nobody :PPC: a note for you",
                ":irc.test 318 carol nobody,carol :End of /WHOIS list.",
            }));
  // An empty argument means the sender. The 318 on the next line then names "carol", the nick that
  // was filled in. Each call sends the command again and reads a whole reply.
  EXPECT_EQ(profile("").front(), head + "93 carol carol signedon noprofile");
  EXPECT_EQ(profile("").back(), ":irc.test 318 carol carol :End of /WHOIS list.");
  // A lone comma is not the same as no argument: it is a list without nicks and gives 431. No 318
  // follows, so the reply is read directly and not through profile.
  carol->SendLine("PROFILE ,");
  EXPECT_EQ(Next(*carol), ":irc.test 431 carol :No nickname given");
  Sync(*carol);
  Sync(*helper);
}

}  // namespace
