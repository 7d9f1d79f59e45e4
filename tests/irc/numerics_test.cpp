// The numeric tables, the shape of numeric lines and the per-connection
// choice of text of prefixed messages.
#include "irc/numerics.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

class NumericsTest : public IrcStateTest {};

// The conversions a row's text may hold: the ones the argument conversion
// knows.
bool ConversionsAreKnown(const std::string& text) {
  // The search resumes one character after each percent sign, so every one in the text has to
  // start a known conversion. An escaped "%%" fails as well, because what follows its first sign
  // is "%", which is not on the list.
  for (std::size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at + 1)) {
    const std::string rest = text.substr(at + 1);
    bool known = false;
    for (const char* conversion : {"s", "d", "c", "u", "i", "ld", "02d"}) {
      // This is a prefix test: rfind with position 0 can match only at the start. For "%02d:" the
      // rest is "02d:", which matches "02d". For a lone sign at the end of the text the rest is
      // empty and matches nothing, so the row is refused.
      if (rest.rfind(conversion, 0) == 0) known = true;
    }
    if (!known) return false;
  }
  return true;
}

// Checks the tables from three sides: chosen rows by their exact text, then every number of the
// valid ranges through LookupNumeric, then the raw arrays at fixed positions. The last part shows
// which row moved when the first two fail after a row was added or taken out.
TEST_F(NumericsTest, RowsThatClientsRelyOnAndTheTablesShape) {
  struct Case {
    NumericKind kind;
    int numeric;
    // Compared character by character, so blanks count too: the text of 515 ends in a space.
    const char* text;
  };
  // The first and last rows of each range, the registration and room
  // numerics that clients parse, and a row of each argument kind.
  const Case cases[] = {
      {NumericKind::kReply, 1, ":Welcome to %s, %s"},
      {NumericKind::kReply, 4, "%s %s"},
      {NumericKind::kError, 401, "%s :No such nick/channel"},
      {NumericKind::kError, 433, "%s :Nickname is already in use."},
      {NumericKind::kError, 451, ":You have not registered"},
      {NumericKind::kError, 461, "%s :Not enough parameters"},
      {NumericKind::kError, 472, "%c :is unknown mode char to me"},
      {NumericKind::kError, 482, "%s :You're not channel operator"},
      {NumericKind::kError, 515, ":To request registration, contact %s "},
      {NumericKind::kReply, 200, "Link %s%s %s %s"},
      {NumericKind::kReply, 212, "%s %u %u"},
      {NumericKind::kReply, 219, "%c :End of /STATS report"},
      {NumericKind::kReply, 298, "%s :Nickname conflict has been resolved"},
      {NumericKind::kReply, 301, "%s :%s"},
      {NumericKind::kReply, 317, "%s %ld %ld :seconds idle, signon time"},
      {NumericKind::kReply, 353, "%s"},
      {NumericKind::kReply, 366, "%s :End of /NAMES list."},
      {NumericKind::kReply, 376, ":End of /MOTD command."},
      {NumericKind::kReply, 391, "%s :%s"},
  };
  for (const Case& c : cases) {
    const NumericTemplate found = LookupNumeric(c.kind, c.numeric);
    EXPECT_EQ(found.numeric, c.numeric);
    // The flag is set also for rows such as 451 and 376, whose texts hold no conversion. It tells
    // a row with a usable text from a gap, not whether arguments are needed.
    EXPECT_TRUE(found.takesArguments) << c.numeric;
    EXPECT_EQ(found.text, c.text) << c.numeric;
  }

  // Every row with a text is found under its own numeric (the index
  // arithmetic), and only with conversions the arguments can fill.
  const struct {
    NumericKind kind;
    // Both ends are included. The last range runs across 299, which lies between the two blocks of
    // reply rows and has no row of its own.
    int first, last;
  } ranges[] = {{NumericKind::kReply, 1, 4}, {NumericKind::kError, 401, 515}, {NumericKind::kReply, 200, 399}};
  for (const auto& range : ranges) {
    for (int numeric = range.first; numeric <= range.last; ++numeric) {
      const NumericTemplate found = LookupNumeric(range.kind, numeric);
      // Gaps in the numbering are passed over here; the lines they produce are checked in
      // RowsWithoutTextAndNumericsOutsideTheTables.
      if (!found.takesArguments) continue;
      // A row missing from or doubled in an array would shift all rows behind it, and the lookup
      // would then return a neighbour with another number.
      EXPECT_EQ(found.numeric, numeric);
      EXPECT_FALSE(found.text.empty()) << numeric;
      EXPECT_TRUE(ConversionsAreKnown(found.text)) << numeric << ": " << found.text;
    }
  }
  // The stored layout that the index arithmetic relies on.
  EXPECT_EQ(kErrorRows.front().numeric, 401);
  EXPECT_EQ(kErrorRows.back().numeric, 515);
  // The reply array starts with the 300s and continues with the 200s: 301 is at 301 - 300 = 1, 200
  // at 100 and 298 at 298 - 200 + 100 = 198. Row 300 has no text but must keep its place, or every
  // later index would be off by one.
  EXPECT_EQ(kReplyRows[0].text, nullptr);  // 300
  EXPECT_EQ(kReplyRows[1].numeric, 301);
  EXPECT_EQ(kReplyRows[100].numeric, 200);
  EXPECT_EQ(kReplyRows[198].numeric, 298);
}

TEST_F(NumericsTest, LineShapes) {
  // The arguments after the kind and the number are the server, the addressee and then the values
  // for the row's conversions in order. The number is padded to three digits, so 1 is sent as 001.
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 1, "irc.test", "alice", "Loquorium", "alice"),
            ":irc.test 001 alice :Welcome to Loquorium, alice");
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 4, "irc.test", "alice", "irc.test", "LQ1.4 oiwsagch biklmnoprstv"),
            ":irc.test 004 alice irc.test LQ1.4 oiwsagch biklmnoprstv");
  const std::time_t signon = 1766000000;
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 317, "irc.test", "bob", "carol", 42L, signon),
            ":irc.test 317 bob carol 42 1766000000 :seconds idle, signon time");
  // Only minutes and seconds are padded to two digits: the values 1, 2, 3, 4 give "1 days,
  // 2:03:04", with the hour left as it is.
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 242, "irc.test", "bob", 1, 2, 3, 4),
            ":irc.test 242 bob :Server Up 1 days, 2:03:04");
  // 4000000000 is above 2147483647, the largest signed 32-bit value, so it comes out right only if
  // the argument stays unsigned all the way to %u.
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 212, "irc.test", "bob", "PRIVMSG", 4000000000u, 7u),
            ":irc.test 212 bob PRIVMSG 4000000000 7");
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 472, "irc.test", "bob", 'x'),
            ":irc.test 472 bob x :is unknown mode char to me");
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 265, "irc.test", "bob", 3, 9),
            ":irc.test 265 bob :Current local users: 3  Max: 9");
  // An empty server name and an empty addressee each become "*", so that the line keeps its number
  // of fields.
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 451, "", ""), ":* 451 * :You have not registered");
}

// Two kinds of failure give two kinds of line. A gap inside a table reports the row's index: 408 -
// 401 = 7 for errors, 211 - 200 + 100 = 111 for replies. A number outside the table of the given
// kind reports BAD NUMERIC with the number itself, as for 401 asked for as a reply. These
// expectations therefore change with the array layout. Reply 0 is a case apart and gets the error
// wording.
TEST_F(NumericsTest, RowsWithoutTextAndNumericsOutsideTheTables) {
  struct Case {
    NumericKind kind;
    int numeric;
    const char* line;
  };
  const Case cases[] = {
      {NumericKind::kError, 408, ":irc.test 408 bob :NO ERROR FOR NUMERIC ERROR 7"},
      {NumericKind::kError, 434, ":irc.test 434 bob :NO ERROR FOR NUMERIC ERROR 33"},
      {NumericKind::kError, 435, ":irc.test 435 bob :NO ERROR FOR NUMERIC ERROR 34"},
      {NumericKind::kError, 466, ":irc.test 466 bob :NO ERROR FOR NUMERIC ERROR 65"},
      {NumericKind::kError, 492, ":irc.test 492 bob :NO ERROR FOR NUMERIC ERROR 91"},
      {NumericKind::kError, 410, ":irc.test 410 bob :NO ERROR FOR NUMERIC ERROR 9"},
      {NumericKind::kReply, 211, ":irc.test 211 bob :NO REPLY FOR NUMERIC ERROR 111"},
      {NumericKind::kReply, 231, ":irc.test 231 bob :NO REPLY FOR NUMERIC ERROR 131"},
      {NumericKind::kReply, 235, ":irc.test 235 bob :NO REPLY FOR NUMERIC ERROR 135"},
      {NumericKind::kReply, 300, ":irc.test 300 bob :NO REPLY FOR NUMERIC ERROR 0"},
      {NumericKind::kReply, 304, ":irc.test 304 bob :NO REPLY FOR NUMERIC ERROR 4"},
      {NumericKind::kReply, 316, ":irc.test 316 bob :NO REPLY FOR NUMERIC ERROR 16"},
      {NumericKind::kReply, 361, ":irc.test 361 bob :NO REPLY FOR NUMERIC ERROR 61"},
      {NumericKind::kReply, 383, ":irc.test 383 bob :NO REPLY FOR NUMERIC ERROR 83"},
      {NumericKind::kReply, 385, ":irc.test 385 bob :NO REPLY FOR NUMERIC ERROR 85"},
      {NumericKind::kReply, 0, ":irc.test 0 bob :NO ERROR FOR NUMERIC ERROR 0"},
      {NumericKind::kReply, 299, ":irc.test 299 bob :INTERNAL REPLY ERROR: BAD NUMERIC! 299"},
      {NumericKind::kReply, 199, ":irc.test 199 bob :INTERNAL REPLY ERROR: BAD NUMERIC! 199"},
      {NumericKind::kReply, 401, ":irc.test 401 bob :INTERNAL REPLY ERROR: BAD NUMERIC! 401"},
      {NumericKind::kError, 221, ":irc.test 221 bob :INTERNAL ERROR: BAD NUMERIC! 221"},
      {NumericKind::kError, 516, ":irc.test 516 bob :INTERNAL ERROR: BAD NUMERIC! 516"},
      {NumericKind::kError, -1, ":irc.test -1 bob :INTERNAL ERROR: BAD NUMERIC! -1"},
  };
  // The two extra arguments must leave no trace in the line, since these texts come with no
  // conversions for them to fill.
  for (const Case& c : cases)
    EXPECT_EQ(FormatNumericLine(c.kind, c.numeric, "irc.test", "bob", "ignored", 5), c.line) << c.numeric;
  // The CR LF at the end of this row's text never becomes an empty line.
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 384, "irc.test", "bob", 6667),
            ":irc.test 384 bob 6667 :Port to local server is");
}

TEST_F(NumericsTest, FieldsNeverActAsFormats) {
  // Percent signs in the server name, the addressee and the arguments are copied as they are; only
  // those in the row's own text are conversions. Formatting a finished line a second time would
  // break this, and "%n" or "%s" in a nick would then be acted on.
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 401, "srv%n%s", "%s%n%x", "%d%s%n"),
            ":srv%n%s 401 %s%n%x %d%s%n :No such nick/channel");
  // Too few arguments, or of the wrong kind: empty texts and zeros.
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 441, "irc.test", "bob", "alice"),
            ":irc.test 441 bob alice  :They aren't on that channel");
  // Without arguments the %s becomes empty and both %ld become 0, which leaves two blanks after
  // "bob". The fields keep their positions.
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 317, "irc.test", "bob"),
            ":irc.test 317 bob  0 0 :seconds idle, signon time");
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 252, "irc.test", "bob", "many"),
            ":irc.test 252 bob 0 :operator(s) online");
  // Conversion works in one direction only: the number 3 fills a text field as "3", but the text
  // "7" in a number field gives 0, although it consists of digits.
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 322, "irc.test", "bob", "#room", "7", 3),
            ":irc.test 322 bob #room 0 :3");
  // Non-ASCII bytes pass unchanged.
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 401, "irc.test", "b\xc3\xb6", "\xff\x80"),
            ":irc.test 401 b\xc3\xb6 \xff\x80 :No such nick/channel");
}

TEST_F(NumericsTest, LinesAreCutAt512AndNeverCarryALineEnd) {
  const std::string received(200, 'u');
  const std::string corrected(200, 'v');
  const std::string full = ":irc.test 455 bob Your username " + received + " contained the invalid character(s) @ " +
                           "and has been changed to " + corrected +
                           ". Please use only the characters 0-9 a-z A-Z _ - or . in your username. Your username "
                           "is the part before the @ in your email address.";
  // Makes sure that the cut really happens. With a text of 512 characters or less, substr would
  // return it whole and the comparison below would prove nothing about the limit.
  ASSERT_GT(full.size(), 600u);
  // The line reaches 32 + 200 + 38 + 24 + 200 = 494 characters at the end of the second name, so
  // the cut falls 18 characters into the advice that follows.
  const std::string line = FormatNumericLine(NumericKind::kError, 455, "irc.test", "bob", received, "@", corrected);
  EXPECT_EQ(line, full.substr(0, 512));

  // A line end inside an argument ends the whole line, so the row's own ":No such nick/channel" is
  // lost too and "QUIT :gone" cannot become a command of its own.
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 401, "irc.test", "bob", "alice\r\nQUIT :gone"),
            ":irc.test 401 bob alice");
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 401, "irc.test", "b\nob", "alice"), ":irc.test 401 b");
  // A NUL ends only its own argument, and the row's text still follows. The length 5 is given
  // because a string built from the bare literal would already stop at "ab".
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 401, "irc.test", "bob", std::string("ab\0cd", 5)),
            ":irc.test 401 bob ab :No such nick/channel");
  EXPECT_EQ(FitLine(std::string(700, 'x')).size(), 512u);
}

// One message object yields two texts. A connection with a serverLink that is also registered gets
// the bare nick as prefix; any other gets nick!user@host, with the first label of the host masked
// while hideHostNames is on.
TEST_F(NumericsTest, PrefixedMessageServesClientsAndLinksFromOneObject) {
  theIrcConfig().hideHostNames = true;
  IrcUser* fred = AddUser("fred", {.userName = "fu", .host = "dial-7.isp.example"});
  ServerLink peer("peer.test", 1, "peer");
  CapturingConnection client;
  CapturingConnection link;
  link.serverLink = &peer;
  link.registered = true;
  CapturingConnection linkInHandshake;
  // Left unregistered on purpose: a link that has not finished its handshake is still served the
  // client form.
  linkInHandshake.serverLink = &peer;

  auto* message = new PrefixedMessage("PRIVMSG #room :hi", fred);
  for (CapturingConnection* c : {&client, &link, &linkInHandshake}) {
    // Each queue takes over one reference from the caller, so one is added before every Queue. The
    // count goes 1 + 3 = 4, and 3 after the creator's Release; those three keep the message valid
    // for the Format calls below.
    message->AddRef();
    c->Queue(message);
  }
  message->Release();
  EXPECT_EQ(message->GetRefCount(), 3);
  EXPECT_EQ(client.Lines(), std::vector<std::string>{":fred!fu@XXXXX.isp.example PRIVMSG #room :hi"});
  EXPECT_EQ(link.Lines(), std::vector<std::string>{":fred PRIVMSG #room :hi"});
  EXPECT_EQ(linkInHandshake.Lines(), client.Lines());
  std::string out;
  message->Format(&link, out);
  EXPECT_EQ(out, ":fred PRIVMSG #room :hi\r\n");
  // The same string is passed again without clearing it: Format replaces its content and does not
  // append. It also adds the CR LF that GetText leaves out.
  message->Format(&client, out);
  EXPECT_EQ(out, ":fred!fu@XXXXX.isp.example PRIVMSG #room :hi\r\n");

  // The real host, an alternative nick (clients only) and host hiding off.
  auto* real = new PrefixedMessage("NICK :fred2", fred, "", false);
  EXPECT_EQ(*real->GetText(&client), ":fred!fu@dial-7.isp.example NICK :fred2");
  real->Release();
  auto* alt = new PrefixedMessage("JOIN :#room", fred, "@fred");
  EXPECT_EQ(*alt->GetText(&client), ":@fred!fu@XXXXX.isp.example JOIN :#room");
  EXPECT_EQ(*alt->GetText(&link), ":fred JOIN :#room");
  alt->Release();
  // The setting is read by the message code, not passed to it, so a new message is made after the
  // switch instead of asking an earlier one again.
  theIrcConfig().hideHostNames = false;
  auto* plain = new PrefixedMessage("AWAY", fred);
  EXPECT_EQ(*plain->GetText(&client), ":fred!fu@dial-7.isp.example AWAY");
  plain->Release();
}

// With a server name as the source there is no user or host to show, so clients and links get the
// same text. An empty source leaves out the prefix together with its colon.
TEST_F(NumericsTest, ServerOriginatedPrefixedMessages) {
  ServerLink peer("peer.test", 1, "peer");
  CapturingConnection client;
  CapturingConnection link;
  link.serverLink = &peer;
  link.registered = true;
  auto* ping = new PrefixedMessage("PING :irc.test", "irc.test");
  EXPECT_EQ(*ping->GetText(&client), ":irc.test PING :irc.test");
  EXPECT_EQ(*ping->GetText(&link), ":irc.test PING :irc.test");
  EXPECT_EQ(ping->GetBaseText(), "PING :irc.test");
  ping->Release();
  auto* bare = new PrefixedMessage("ERROR :Closing Link", "");
  EXPECT_EQ(*bare->GetText(&client), "ERROR :Closing Link");
  EXPECT_EQ(*bare->GetText(&link), "ERROR :Closing Link");
  bare->Release();

  IrcUser* fred = AddUser("fred", {.userName = "fu", .host = "h.example"});
  // The 600 letters alone exceed the limit, so the prefix has to count towards the 512 whichever
  // source and receiver are chosen.
  const std::string longText = "PRIVMSG #room :" + std::string(600, 'x') + "\r\nQUIT";
  for (Message* m : {static_cast<Message*>(new PrefixedMessage(longText, fred)),
                     static_cast<Message*>(new PrefixedMessage(longText, "irc.test"))}) {
    EXPECT_EQ(m->GetText(&client)->size(), 512u);
    EXPECT_EQ(m->GetText(&link)->size(), 512u);
    EXPECT_EQ(m->GetText(&client)->find_first_of("\r\n"), std::string::npos);
    m->Release();
  }
}

// The nick alone does not decide the addressee: "bob" is set from the start but appears only once
// registered is true, and a registered connection with an empty nick is again addressed as "*".
TEST_F(NumericsTest, ConnectionVariantsAddressStarUntilRegistered) {
  CapturingConnection c;
  c.nick = "bob";
  EXPECT_EQ(SendNumericErrorTo(&c, 451), 1);
  EXPECT_EQ(SendNumericErrorTo(&c, 461, "USER"), 1);
  c.registered = true;
  EXPECT_EQ(SendNumericReplyTo(&c, 1, "the Internet Relay Chat Network", "bob"), 1);
  c.nick.clear();
  EXPECT_EQ(SendNumericReplyTo(&c, 351, "1", "4", "irc.test", "x"), 1);
  EXPECT_EQ(c.Lines(), (std::vector<std::string>{
                           ":irc.test 451 * :You have not registered",
                           ":irc.test 461 * USER :Not enough parameters",
                           ":irc.test 001 bob :Welcome to the Internet Relay Chat Network, bob",
                           ":irc.test 351 * 1.4 irc.test :x",
                       }));
  // The result is 0 for a null connection and 1 in the calls above, where a line was queued.
  EXPECT_EQ(SendNumericErrorTo(nullptr, 451), 0);
}

TEST_F(NumericsTest, UserVariantsTravelOverTheUsersConnection) {
  CapturingConnection c;
  IrcUser* user = AddUser("al%sice%n", {.userName = "a", .host = "h.example"});
  user->connection = &c;
  EXPECT_EQ(SendNumericReply(user, 221, "+iw"), 1);
  EXPECT_EQ(SendNumericError(user, 401, "nobody"), 1);
  EXPECT_EQ(c.Lines(), (std::vector<std::string>{":irc.test 221 al%sice%n +iw",
                                                 ":irc.test 401 al%sice%n nobody :No such nick/channel"}));
  // A user that can be reached nowhere: nothing is sent, nothing breaks.
  IrcUser* lost = AddUser("lost", {.userName = "l", .host = "h.example"});
  // The 1 says only that there was a user to address, not that anything was delivered; a null user
  // gives 0.
  EXPECT_EQ(SendNumericReply(lost, 221, "+"), 1);
  EXPECT_EQ(SendNumericReply(nullptr, 221, "+"), 0);
}

}  // namespace
