// The numeric tables, the shape of numeric lines and the per-connection
// choice of text of prefixed messages.
#include "irc/numerics.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"

namespace {

// Every row of the three tables with its text exactly as the protocol
// defines it; a null text is a row that exists without one.
struct ExpectedRow {
  int numeric;
  const char* text;
};

const ExpectedRow kWelcome[] = {
    {1, ":Welcome to %s, %s"},
    {2, ":Your host is %s, running %s"},
    {3, ":This server was created %s"},
    {4, "%s %s"},
};
const ExpectedRow kErrors[] = {
    {401, "%s :No such nick/channel"},
    {402, "%s :No such server"},
    {403, "%s :No such channel"},
    {404, "%s :Cannot send to channel"},
    {405, "%s :You have joined too many channels"},
    {406, "%s :There was no such nickname"},
    {407, "%s :Duplicate recipients. No message delivered"},
    {408, nullptr},
    {409, ":No origin specified"},
    {411, ":No recipient given (%s)"},
    {412, ":No text to send"},
    {413, "%s :No toplevel domain specified"},
    {414, "%s :Wildcard in toplevel Domain"},
    {421, "%s :Unknown command"},
    {422, ":MOTD File is missing"},
    {423, "%s :No administrative info available"},
    {424, ":File error doing %s on %s"},
    {431, ":No nickname given"},
    {432, "%s :Erroneus Nickname %s"},
    {433, "%s :Nickname is already in use."},
    {434, nullptr},
    {435, nullptr},
    {436, "%s :Nickname collision KILL"},
    {437, "%s :Cannot change nickname while banned on channel"},
    {441, "%s %s :They aren't on that channel"},
    {442, "%s :You're not on that channel"},
    {443, "%s %s :is already on channel"},
    {444, "%s :User not logged in"},
    {445, ":SUMMON has been disabled"},
    {446, ":USERS has been disabled"},
    {451, ":You have not registered"},
    {455, "Your username %s contained the invalid character(s) %s and has been changed to %s. Please use only the characters 0-9 a-z A-Z _ - or . in your username. Your username is the part before the @ in your email address."},
    {461, "%s :Not enough parameters"},
    {462, ":You may not reregister"},
    {463, ":Your host isn't among the privileged"},
    {464, ":Password Incorrect"},
    {465, ":You are banned from this server"},
    {466, nullptr},
    {467, "%s :Channel key already set"},
    {471, "%s :Cannot join channel (+l)"},
    {472, "%c :is unknown mode char to me"},
    {473, "%s :Cannot join channel (+i)"},
    {474, "%s :Cannot join channel"},
    {475, "%s :Cannot join channel"},
    {476, "%s :Bad Channel Mask"},
    {480, "%s :No information available"},
    {481, ":Permission Denied- You're not an IRC operator"},
    {482, "%s :You're not channel operator"},
    {483, ":You cant kill a server!"},
    {487, "%s :Invalid parameters. Only %s are valid"},
    {488, "%s :Can't register this nickname. This server allows only Administrators to register nicknames"},
    {489, "%s :Can't register this room. This server allows only Administrators to register rooms"},
    {490, "%s :There are currently no channel operators that can respond"},
    {491, ":No O-lines for your host"},
    {492, nullptr},
    {493, ":Maximum SILENCEs defined"},
    {494, ":This server does not allow creation of channels on the fly. Please join an existing one"},
    {495, "%s %s :User has no invitation. Is requesting invitation."},
    {496, ":Too many failed password attempts"},
    {497, ":You used a word that is forbidden on this server. %s"},
    {498, "%s :user is not currently signed on"},
    {499, "You are not authorized for %s"},
    {501, ":Unknown MODE flag"},
    {502, ":Cant change mode for other users"},
    {503, ":Channel %s is modeless"},
    {504, ":You must be an admin on %s  to control protected registered channel %s"},
    {505, ":May not set mode %c on channel %s. Must be registered on your server"},
    {506, ":Your user information doesn't match operator definition %s."},
    {507, ":Your userid(%s) and hostname(%s) must match one of the following entries:"},
    {508, ":userid:%s  hostname:%s    %s"},
    {509, ":Operator definition %s was not found in the configuration"},
    {510, ":You must resolve the nickname conflict before you can proceed"},
    {511, ":You must enter a new nickname (/NICK nickname) before you can proceed"},
    {512, ":Authorization required to use Registered Nickname %s"},
    {513, ":%s is not a Registered Nickname. Registered Nicknames are required on this server. Please change to a registered nickname"},
    {514, ":%s is registered and actively managed. May not set mode -r"},
    {515, ":To request registration, contact %s "},
};
const ExpectedRow kReplies[] = {
    {200, "Link %s%s %s %s"},
    {201, "Try. %d %s"},
    {202, "H.S. %d %s"},
    {203, "???? %d %s"},
    {204, "Operator %d %s"},
    {205, "User %d %s"},
    {206, "Server %d %dS %dC %s %s!%s@%s"},
    {207, "Service %d %s"},
    {208, "<newtype> 0 %s"},
    {209, "Class %d %d"},
    {211, nullptr},
    {212, "%s %u %u"},
    {213, "%c %s * %s %d %d"},
    {214, "%c %s * %s %d %d"},
    {215, "%c %s * %s %d %d"},
    {216, "%c %s %s %s %d %d"},
    {217, "%c %s * %s %d %d"},
    {218, "%c %d %d %d %d %ld"},
    {219, "%c :End of /STATS report"},
    {221, "%s"},
    {222, ":%s"},
    {223, ":%s"},
    {224, ":%s"},
    {225, ":%s"},
    {226, "%i"},
    {227, "%s %s :%s"},
    {228, "%s :Password: %s"},
    {231, nullptr},
    {232, nullptr},
    {233, nullptr},
    {234, nullptr},
    {235, nullptr},
    {241, "%c %s * %s %d %d"},
    {242, ":Server Up %d days, %d:%02d:%02d"},
    {243, "%c %s * %s %d %d"},
    {244, "%c %s * %s %d %d"},
    {245, "%c %s * %s %d %d"},
    {247, "%c %s %d"},
    {251, ":There are %d users and %d invisible on %d servers"},
    {252, "%d :operator(s) online"},
    {253, "%d :unknown connection(s)"},
    {254, "%d :channels formed"},
    {255, ":I have %d clients and %d servers"},
    {256, ":Administrative info about %s"},
    {257, ":%s"},
    {258, ":%s"},
    {259, ":%s"},
    {260, "%s :Currently signed on administrator"},
    {261, "File %s %d"},
    {265, ":Current local users: %d  Max: %d"},
    {266, ":Current global users: %d  Max: %d"},
    {271, ":%s"},
    {272, ":End of Silence List"},
    {282, ":Auditing signon/signoff and room entry/exit"},
    {283, "%s :PPC: %s"},
    {284, "%s :Authority: %s"},
    {285, "%s :Last signon date was %s"},
    {286, "%s :Is currently signed on"},
    {287, "%s :Registered by %s  On %s"},
    {288, "%s :URL: %s"},
    {289, "%s :Email: %s"},
    {290, "%s :Password: %s"},
    {291, ":%s"},
    {292, ":End of Shun List"},
    {293, "%s %s %s"},
    {294, "%s :Name: %s"},
    {295, "%s :Info: %s"},
    {296, "%s :Password accepted"},
    {297, "%s :Password incorrect"},
    {298, "%s :Nickname conflict has been resolved"},
    {300, nullptr},
    {301, "%s :%s"},
    {302, ":"},
    {303, ":%s"},
    {304, nullptr},
    {305, ":You are no longer marked as being away"},
    {306, ":You have been marked as being away"},
    {310, "%s :looks very helpful"},
    {311, "%s %s %s * :%s"},
    {312, "%s %s :%s"},
    {313, "%s :is %s"},
    {314, "%s %s %s * :%s"},
    {315, "%s :End of /WHO list."},
    {316, nullptr},
    {317, "%s %ld %ld :seconds idle, signon time"},
    {318, "%s :End of /WHOIS list."},
    {319, "%s :%s"},
    {321, "Channel :Users  Name"},
    {322, "%s %d :%s"},
    {323, ":End of /LIST"},
    {324, "%s %s %s"},
    {331, "%s :No topic is set."},
    {332, "%s :%s"},
    {333, "%s %s %d"},
    {341, "%s %s"},
    {342, "%s :User summoned to irc"},
    {351, "%s.%s %s :%s"},
    {352, "%s %s %s %s %s %s :%d %s"},
    {353, "%s"},
    {360, "%s :Knocked on channel"},
    {361, nullptr},
    {362, "%s :Closed. Status = %d"},
    {363, "%d: Connections Closed"},
    {364, "%s %s :%d %s"},
    {365, "%s :End of /LINKS list."},
    {366, "%s :End of /NAMES list."},
    {367, "%s %s"},
    {368, "%s :End of Channel Ban List"},
    {369, "%s :End of WHOWAS"},
    {371, ":%s"},
    {372, ":- %s"},
    {373, ":Server INFO"},
    {374, ":End of /INFO list."},
    {375, ":- %s Message of the Day - "},
    {376, ":End of /MOTD command."},
    {381, ":You are now %s"},
    {382, "%s :Rehashing"},
    {383, nullptr},
    {384, "%d :Port to local server is\r\n"},
    {385, nullptr},
    {386, ":%s"},
    {391, "%s :%s"},
};

// Records what is queued to it instead of writing to a socket.
class CapturingConnection : public IrcConnection {
 public:
  ~CapturingConnection() override {
    for (Message* message : queued) message->Release();
  }
  bool Queue(Message* message) override {
    queued.push_back(message);
    return true;
  }
  void Wake(int) override {}
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    for (Message* message : queued) lines.push_back(*message->GetText(this));
    return lines;
  }
  std::vector<Message*> queued;

 protected:
  bool SocketClosed() override { return false; }
};

class NumericsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    theIrcConfig().serverName = "irc.test";
    theIrcConfig().hideHostNames = false;
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    UserTable().Init();
  }
  void TearDown() override {
    theIrcConfig().hideHostNames = false;
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    UserTable().Clear();
  }
  IrcUser* AddUser(const std::string& nick, const std::string& userName, const std::string& host) {
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    auto* user = new IrcUser(nick, &UserTable());
    user->userName = userName;
    user->SetHost(host);
    return user;
  }
};

void ExpectTable(NumericKind kind, const ExpectedRow* rows, std::size_t count, int first, int last,
                 const std::set<int>& skipped = {}) {
  std::set<int> listed;
  for (std::size_t i = 0; i < count; ++i) {
    const ExpectedRow& row = rows[i];
    listed.insert(row.numeric);
    const NumericTemplate found = LookupNumeric(kind, row.numeric);
    if (row.text != nullptr) {
      EXPECT_EQ(found.numeric, row.numeric);
      EXPECT_TRUE(found.takesArguments) << row.numeric;
      EXPECT_EQ(found.text, row.text) << row.numeric;
    } else {
      EXPECT_FALSE(found.takesArguments) << row.numeric;
      EXPECT_EQ(found.text.rfind(":NO ", 0), 0u) << row.numeric << ": " << found.text;
    }
  }
  // Nothing beyond the listed rows carries a text.
  for (int numeric = first; numeric <= last; ++numeric) {
    if (listed.count(numeric) != 0 || skipped.count(numeric) != 0) continue;
    EXPECT_FALSE(LookupNumeric(kind, numeric).takesArguments) << numeric;
  }
}

TEST_F(NumericsTest, EveryTableRowHasItsProtocolText) {
  ExpectTable(NumericKind::kReply, kWelcome, std::size(kWelcome), 0, 4);
  ExpectTable(NumericKind::kError, kErrors, std::size(kErrors), 401, 515);
  ExpectTable(NumericKind::kReply, kReplies, std::size(kReplies), 200, 399);
  // The stored layout that the index arithmetic relies on.
  EXPECT_EQ(kErrorRows.front().numeric, 401);
  EXPECT_EQ(kErrorRows.back().numeric, 515);
  EXPECT_EQ(kReplyRows[0].text, nullptr);  // 300
  EXPECT_EQ(kReplyRows[1].numeric, 301);
  EXPECT_EQ(kReplyRows[100].numeric, 200);
  EXPECT_EQ(kReplyRows[198].numeric, 298);
}

TEST_F(NumericsTest, LineShapes) {
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 1, "irc.test", "alice", "Loquorium", "alice"),
            ":irc.test 001 alice :Welcome to Loquorium, alice");
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 4, "irc.test", "alice", "irc.test", "LQ1.4 oiwsagch biklmnoprstv"),
            ":irc.test 004 alice irc.test LQ1.4 oiwsagch biklmnoprstv");
  const std::time_t signon = 1766000000;
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 317, "irc.test", "bob", "carol", 42L, signon),
            ":irc.test 317 bob carol 42 1766000000 :seconds idle, signon time");
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 242, "irc.test", "bob", 1, 2, 3, 4),
            ":irc.test 242 bob :Server Up 1 days, 2:03:04");
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 212, "irc.test", "bob", "PRIVMSG", 4000000000u, 7u),
            ":irc.test 212 bob PRIVMSG 4000000000 7");
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 472, "irc.test", "bob", 'x'),
            ":irc.test 472 bob x :is unknown mode char to me");
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 265, "irc.test", "bob", 3, 9),
            ":irc.test 265 bob :Current local users: 3  Max: 9");
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 451, "", ""), ":* 451 * :You have not registered");
}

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
  for (const Case& c : cases)
    EXPECT_EQ(FormatNumericLine(c.kind, c.numeric, "irc.test", "bob", "ignored", 5), c.line) << c.numeric;
  // The CR LF at the end of this row's text never becomes an empty line.
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 384, "irc.test", "bob", 6667),
            ":irc.test 384 bob 6667 :Port to local server is");
}

TEST_F(NumericsTest, FieldsNeverActAsFormats) {
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 401, "srv%n%s", "%s%n%x", "%d%s%n"),
            ":srv%n%s 401 %s%n%x %d%s%n :No such nick/channel");
  // Too few arguments, or of the wrong kind: empty texts and zeros.
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 441, "irc.test", "bob", "alice"),
            ":irc.test 441 bob alice  :They aren't on that channel");
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 317, "irc.test", "bob"),
            ":irc.test 317 bob  0 0 :seconds idle, signon time");
  EXPECT_EQ(FormatNumericLine(NumericKind::kReply, 252, "irc.test", "bob", "many"),
            ":irc.test 252 bob 0 :operator(s) online");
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
  ASSERT_GT(full.size(), 600u);
  const std::string line = FormatNumericLine(NumericKind::kError, 455, "irc.test", "bob", received, "@", corrected);
  EXPECT_EQ(line, full.substr(0, 512));

  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 401, "irc.test", "bob", "alice\r\nQUIT :gone"),
            ":irc.test 401 bob alice");
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 401, "irc.test", "b\nob", "alice"), ":irc.test 401 b");
  EXPECT_EQ(FormatNumericLine(NumericKind::kError, 401, "irc.test", "bob", std::string("ab\0cd", 5)),
            ":irc.test 401 bob ab :No such nick/channel");
  EXPECT_EQ(FitLine(std::string(700, 'x')).size(), 512u);
}

TEST_F(NumericsTest, PrefixedMessageServesClientsAndLinksFromOneObject) {
  theIrcConfig().hideHostNames = true;
  IrcUser* fred = AddUser("fred", "fu", "dial-7.isp.example");
  ServerLink peer("peer.test", 1, "peer");
  CapturingConnection client;
  CapturingConnection link;
  link.serverLink = &peer;
  link.registered = true;
  CapturingConnection linkInHandshake;
  linkInHandshake.serverLink = &peer;

  auto* message = new PrefixedMessage("PRIVMSG #room :hi", fred);
  for (CapturingConnection* c : {&client, &link, &linkInHandshake}) {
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
  theIrcConfig().hideHostNames = false;
  auto* plain = new PrefixedMessage("AWAY", fred);
  EXPECT_EQ(*plain->GetText(&client), ":fred!fu@dial-7.isp.example AWAY");
  plain->Release();
}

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

  IrcUser* fred = AddUser("fred", "fu", "h.example");
  const std::string longText = "PRIVMSG #room :" + std::string(600, 'x') + "\r\nQUIT";
  for (Message* m : {static_cast<Message*>(new PrefixedMessage(longText, fred)),
                     static_cast<Message*>(new PrefixedMessage(longText, "irc.test"))}) {
    EXPECT_EQ(m->GetText(&client)->size(), 512u);
    EXPECT_EQ(m->GetText(&link)->size(), 512u);
    EXPECT_EQ(m->GetText(&client)->find_first_of("\r\n"), std::string::npos);
    m->Release();
  }
}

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
  EXPECT_EQ(SendNumericErrorTo(nullptr, 451), 0);
}

TEST_F(NumericsTest, UserVariantsTravelOverTheUsersConnection) {
  CapturingConnection c;
  IrcUser* user = AddUser("al%sice%n", "a", "h.example");
  user->connection = &c;
  EXPECT_EQ(SendNumericReply(user, 221, "+iw"), 1);
  EXPECT_EQ(SendNumericError(user, 401, "nobody"), 1);
  EXPECT_EQ(c.Lines(), (std::vector<std::string>{":irc.test 221 al%sice%n +iw",
                                                 ":irc.test 401 al%sice%n nobody :No such nick/channel"}));
  // A user that can be reached nowhere: nothing is sent, nothing breaks.
  IrcUser* lost = AddUser("lost", "l", "h.example");
  EXPECT_EQ(SendNumericReply(lost, 221, "+"), 1);
  EXPECT_EQ(SendNumericReply(nullptr, 221, "+"), 0);
}

}  // namespace
