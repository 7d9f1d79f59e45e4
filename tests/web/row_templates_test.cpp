// Room and user rows filled from records of the IRC state, as the list
// expansion hands them over: with the row's record set on the connection
// and the IRC state lock held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "irc/registered_nick.h"
#include "platform/format.h"
#include "tests/irc/irc_state_fixture.h"
#include "web/http_connection.h"
#include "web/page_template.h"

namespace {

// Each helper puts a record on the connection, and Row then runs the matching substitution on a
// private buffer under the lock. The connection member lives for the whole test, so a record or an
// administrator flag set for one expectation still holds for the next.
class RowTemplateTest : public IrcStateTest {
 protected:
  void TearDown() override {
    // The table belongs to the IRC configuration and not to the fixture, so it is emptied here
    // under the lock; otherwise a nickname registered by one test could join a user of the next.
    guard.Acquire();
    theIrcConfig().GetRegisteredNickTable().Clear();
    guard.Release();
    IrcStateTest::TearDown();
  }

  enum Kind { kRoom, kUser, kRegistered };
  // One row, with the lock held as the list expansion holds it.
  std::string Row(Kind kind, const std::string& text) {
    char buffer[1036];
    // The substitutions work in place, so the text needs a writable copy. At most 1033 characters
    // plus the NUL, 1034 bytes, go into the 1036, and a longer text is cut silently.
    const std::string cut = text.substr(0, 1033);
    std::copy(cut.begin(), cut.end(), buffer);
    buffer[cut.size()] = '\0';
    guard.Acquire();
    if (kind == kRoom) connection.SubstituteChannelLine(buffer);
    if (kind == kUser) connection.SubstituteUserLine(buffer);
    if (kind == kRegistered) connection.SubstituteRegUserLine(buffer);
    guard.Release();
    return buffer;
  }
  std::string RoomRow(IrcChannel* room, const std::string& text) {
    // The record has to be set before Row runs, because the substitution is handed nothing but the
    // text.
    connection.currentChannel = room;
    return Row(kRoom, text);
  }
  std::string UserRow(IrcUser* user, const std::string& text) {
    connection.currentUser = user;
    return Row(kUser, text);
  }
  std::string RegisteredRow(RegisteredNick* record, const std::string& text) {
    connection.currentRegNick = record;
    return Row(kRegistered, text);
  }

  IrcUser* Agent(const std::string& nick) {
    IrcUser* agent = AddUser(nick);
    agent->serviceAgent = true;
    return agent;
  }
  // The table is passed to the constructor, so the lock is held around it. The caller gets a plain
  // pointer that it must not delete and that is of no use after TearDown has cleared the table.
  RegisteredNick* Register(const std::string& nick, std::time_t lastUsed = 0) {
    guard.Acquire();
    auto* record = new RegisteredNick(nick, "pw", "", "RN" + nick, &theIrcConfig().GetRegisteredNickTable(),
                                      lastUsed, lastUsed);
    guard.Release();
    return record;
  }

  HttpConnection connection;
};

TEST_F(RowTemplateTest, RoomRows) {
  IrcUser* ann = AddUser("ann");
  IrcChannel* lobby = AddRoom("#lobby", {ann});
  lobby->topic = "a<b & \"c\"";
  EXPECT_EQ(RoomRow(lobby, "%channel% (%users% user%s%)"), "#lobby (1 user)");
  EXPECT_EQ(RoomRow(lobby, "%topic%"), "a&lt;b &amp; &quot;c&quot;");
  // The list word itself leaves nothing in the row, row words match in any case, and "%%" gives a
  // single "%".
  EXPECT_EQ(RoomRow(lobby, "%channels%<td>%CHANNEL%</td>%%"), "<td>#lobby</td>%");
  EXPECT_EQ(RoomRow(lobby, "%ifchannels%<th>Rooms</th>"), "<th>Rooms</th>");
  EXPECT_EQ(RoomRow(lobby, "%users% 5% user%s%"), "1 5% users");  // a lone "%" takes the singular
  EXPECT_EQ(RoomRow(lobby, "%nick% %rooms% %stats% %if%"), "%nick% %rooms% %stats% %if%");  // not row words

  // Three members but a count of 2: the service agent is left out. "%room%" is the name without
  // its first character, while "%channel%" keeps it.
  IrcChannel* busy = AddRoom("#busy", {ann, AddUser("bob"), Agent("ServiceBot")});
  EXPECT_EQ(RoomRow(busy, "%room%: %users% user%s%"), "busy: 2 users");
  // In this room the agents do count, so two agents give 2 and not 0.
  IrcChannel* diagnostics = AddRoom("#SERVICES-DIAGNOSTICS", {Agent("AgentA"), Agent("AgentB")});
  EXPECT_EQ(RoomRow(diagnostics, "%users%"), "2");
}

TEST_F(RowTemplateTest, RoomsListOfASignedOnUser) {
  IrcUser* ann = AddUser("Ann");
  AddRoom("#a", {ann});
  AddRoom("~x", {ann});
  AddRoom("#b", {ann});
  IrcChannel* secret = AddRoom("#s", {ann});
  secret->secret = true;
  IrcChannel* closed = AddRoom("&p", {ann});
  closed->privateMode = true;
  ann->joinedChannels.push_back("#gone");  // a room that no longer exists

  // Of the six names, "~x", the secret room, the private room and the one without a channel are
  // skipped, which leaves "a b" in the order of joining.
  EXPECT_EQ(UserRow(ann, "%nick%: %rooms%"), "Ann: a b");
  EXPECT_EQ(UserRow(ann, "[%ROOMS%]"), "[]");  // only the exact word makes the list
  connection.administrator = true;
  // An administrator also sees the secret and the private room; "~x" and "#gone" stay out even so.
  EXPECT_EQ(UserRow(ann, "%rooms%"), "a b s p");
  connection.administrator = false;

  IrcUser* many = AddUser("many");
  // Twelve rooms are joined and eleven shown, so the list ends after its eleventh position.
  for (int i = 1; i <= 12; ++i) AddRoom(Format("#r%d", i), {many});
  EXPECT_EQ(UserRow(many, "%rooms%"), "r1 r2 r3 r4 r5 r6 r7 r8 r9 r10 r11");

  // The count is of positions, not of rooms shown: a skipped room at the
  // front still counts.
  IrcUser* mixed = AddUser("mixed");
  AddRoom("~first", {mixed});
  guard.Acquire();
  // Here "~first" takes position 1 and "#r1" to "#r11" take 2 to 12. The eleven positions that are
  // looked at therefore end with "#r10".
  for (int i = 1; i <= 11; ++i) static_cast<IrcChannel*>(ChanTable().Find(Format("#r%d", i)))->AddMember("mixed", "");
  guard.Release();
  EXPECT_EQ(UserRow(mixed, "%rooms%"), "r1 r2 r3 r4 r5 r6 r7 r8 r9 r10");

  ann->invisible = true;
  EXPECT_EQ(UserRow(ann, "[%rooms%]"), "[]");
}

TEST_F(RowTemplateTest, SignedOnUserRows) {
  // For a user without a registered record the real name appears, escaped, under "%info%", while
  // "%name%", "%email%", "%url%" and "%laston%" stay empty. "%s%" gives a plain "s" in a user row.
  IrcUser* ann = AddUser("Ann", {.realName = "Ann <A>"});
  EXPECT_EQ(UserRow(ann, "%name%|%info%|%email%|%isemail%|%url%|%isurl%|%ison%|%laston%|%s%|%regusers%%reguser%%%"),
            "|Ann &lt;A&gt;||No||No|Yes||s|%");
  struct Case {
    bool op, admin, remote;
    const char* authority;
  } cases[] = {
      {false, false, false, ""},
      {true, false, false, "Operator"},
      {true, true, false, "Administrator"},
      {true, true, true, "Operator"},
      {false, true, false, ""},
  };
  // The operator mode comes first: without it the administrator mode shows nothing. With both, a
  // local user is an Administrator, but a remote one is shown only as an Operator.
  for (const Case& c : cases) {
    ann->isOperator = c.op;
    ann->isAdmin = c.admin;
    ann->remote = c.remote;
    EXPECT_EQ(UserRow(ann, "[%authority%]"), std::string("[") + c.authority + "]") << c.op << c.admin << c.remote;
  }
  ann->remote = false;
}

TEST_F(RowTemplateTest, RegisteredRowsJoinTheSignedOnUser) {
  const std::time_t lastUsed = 1700000000;
  RegisteredNick* bob = Register("Bob", lastUsed);
  bob->email = "bob@example.org";
  bob->realName = "Bob B";
  bob->info = "likes <tags>";
  // The expected date goes through the same formatter as the page, so the check doesn't depend on
  // the time zone of the machine.
  EXPECT_EQ(RegisteredRow(bob, "%nick% %isemail% %ison% %laston%"),
            "Bob Yes No " + FormatTemplateTime("%m/%d/%y", lastUsed));
  // A record has its own real name and info text, so unlike the row of a merely signed-on user
  // "%name%" is filled here and "%info%" is not the real name.
  EXPECT_EQ(RegisteredRow(bob, "%name%|%info%|%isurl%|%s%|%rooms%"), "Bob B|likes &lt;tags&gt;|No|s|");

  RegisteredNick* boss = Register("Boss");
  boss->admin = true;
  // With nobody signed on under the nickname, the flags of the record decide.
  EXPECT_EQ(RegisteredRow(boss, "[%authority%] %ison%"), "[Administrator] No");
  // The user signs on as "boss" and the record says "Boss": they are joined regardless of case,
  // and the row keeps the spelling of the record.
  IrcUser* signedOn = AddUser("boss");
  AddRoom("#den", {signedOn});
  // The user's own modes decide once the user is on.
  EXPECT_EQ(RegisteredRow(boss, "[%authority%] %ison% %rooms% %nick%"), "[] Yes den Boss");
  signedOn->isOperator = signedOn->isAdmin = true;
  EXPECT_EQ(RegisteredRow(boss, "%authority%"), "Administrator");
  signedOn->remote = true;
  EXPECT_EQ(RegisteredRow(boss, "%authority%"), "Operator");
  signedOn->remote = false;

  signedOn->invisible = true;
  boss->admin = false;
  boss->ircOp = true;
  // To an ordinary viewer an invisible user counts as signed off, so the row falls back to the
  // record, whose flags now say Operator, and lists no rooms.
  EXPECT_EQ(RegisteredRow(boss, "%ison% %authority% [%rooms%]"), "No Operator []");
  connection.administrator = true;
  // An administrator sees through the invisibility, so the modes of the user decide again and give
  // Administrator.
  EXPECT_EQ(RegisteredRow(boss, "%ison% %authority% [%rooms%]"), "Yes Administrator [den]");
}

// What a user stores through the services agent ends up in links; a page
// must never turn it into script.
TEST_F(RowTemplateTest, StoredLinksCannotBecomeActiveContent) {
  RegisteredNick* eve = Register("Eve");
  struct Case {
    const char* stored;
    const char* shown;
  } urls[] = {
      {"http://example.org/a", "http://example.org/a"},
      {"HTTPS://example.org/?a=1&b=2", "HTTPS://example.org/?a=1&amp;b=2"},
      {"ftp://files.example.org", "ftp://files.example.org"},
      {"www.example.org", "http://www.example.org"},
      {"javascript:alert(1)", "http://javascript:alert(1)"},
      {" JavaScript:alert(1)", "http://%20JavaScript:alert(1)"},
      {"java\tscript:alert(1)", "http://java%09script:alert(1)"},
      {"data:text/html,<script>x</script>", "http://data:text/html,&lt;script&gt;x&lt;/script&gt;"},
      {"http://x/' onmouseover='alert(1)", "http://x/%27%20onmouseover=%27alert(1)"},
      {"http://x/\"><script>", "http://x/&quot;&gt;&lt;script&gt;"},
      {"&#106;avascript:alert(1)", "http://&amp;#106;avascript:alert(1)"},
  };
  for (const Case& c : urls) {
    eve->url = c.stored;
    EXPECT_EQ(RegisteredRow(eve, "%url%"), c.shown) << c.stored;
    EXPECT_EQ(RegisteredRow(eve, "%isurl%"), "Yes");
  }
  Case emails[] = {
      {"eve@example.org", "eve@example.org"},
      {"mailto:eve@example.org", "mailto:eve@example.org"},
      {"javascript:alert(1)", "mailto:javascript:alert(1)"},
      {"eve@x.org\" onclick=\"alert(1)", "eve@x.org&quot;%20onclick=&quot;alert(1)"},
      {"eve@x.org' onclick='alert(1)", "eve@x.org%27%20onclick=%27alert(1)"},
  };
  // A bare address with "@" is shown as it is and an existing "mailto:" is kept, while
  // "javascript:alert(1)" gets "mailto:" in front. Quotes are escaped as in a url, so the value
  // can't end the attribute that holds it.
  for (const Case& c : emails) {
    eve->email = c.stored;
    EXPECT_EQ(RegisteredRow(eve, "%email%"), c.shown) << c.stored;
  }
  eve->url.clear();
  eve->email.clear();
  EXPECT_EQ(RegisteredRow(eve, "[%url%][%email%] %isurl% %isemail%"), "[][] No No");
}

TEST_F(RowTemplateTest, LongRowsAreCut) {
  IrcUser* ann = AddUser("ann");
  IrcChannel* room = AddRoom("#room", {ann});
  room->topic = std::string(3000, '&');
  // Each "&" grows to the five characters of "&amp;", and 1024 is no multiple of five, so only the
  // size is compared here.
  EXPECT_EQ(RoomRow(room, "%topic%").size(), 1024u);
  room->topic = std::string(2000, 'x');
  EXPECT_EQ(RoomRow(room, "%topic%"), std::string(1024, 'x'));
}

}  // namespace
