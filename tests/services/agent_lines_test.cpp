// How the agent reads the IRC server's lines: the line parser and its
// command table, the greeting split, the completion of stored mode strings,
// and garbage that must never bring the agent down.
#include <random>

#include "tests/services/agent_fixture.h"

namespace {

// Tests text handling at two levels. The splitter, command lookup, greeting cutter and mode
// completion are called directly with fixed inputs and expected results, needing no agent. The
// parser tests feed whole lines to a captured agent and inspect what it queued; they release the
// state lock before the first line goes in.
struct SplitCase {
  std::string line;
  std::string nick;
  std::string prefix;
  std::string command;
  std::string rest;
};

// The nick is the prefix up to "!", or the whole prefix when there is none, as for a server name.
// The rest keeps its leading colon, and the command keeps its case: "privmsg" comes back
// unchanged.
TEST(AgentLineSplit, PrefixCommandAndRest) {
  const SplitCase cases[] = {
      {":nick!user@host JOIN :#room", "nick", "nick!user@host", "JOIN", ":#room"},
      {":irc.test 433 * Warden :Nickname is already in use.", "irc.test", "irc.test", "433",
       "* Warden :Nickname is already in use."},
      {":n privmsg Warden :hi there", "n", "n", "privmsg", "Warden :hi there"},
      {"PING :irc.test", "", "", "PING", ":irc.test"},
      {"PING", "", "", "PING", ""},
      {":only.prefix", "only.prefix", "only.prefix", "", ""},
  };
  for (const SplitCase& c : cases) {
    const AgentLine parsed = SplitAgentLine(c.line);
    EXPECT_EQ(parsed.nick, c.nick) << c.line;
    EXPECT_EQ(parsed.prefix, c.prefix) << c.line;
    EXPECT_EQ(parsed.command, c.command) << c.line;
    EXPECT_EQ(parsed.rest, c.rest) << c.line;
  }
}

// An event of 0 means the table has no entry for the word; numeric replies are looked up as text
// like the others.
TEST(AgentLineSplit, CommandTableKnowsOnlyItsWords) {
  EXPECT_EQ(AgentCommandEvent("JOIN"), kAgentJoin);
  EXPECT_EQ(AgentCommandEvent("433"), kAgentNickInUse);
  EXPECT_EQ(AgentCommandEvent("352"), kAgentWhoReply);
  EXPECT_EQ(AgentCommandEvent("PRIVMSG"), kAgentPrivmsg);
  EXPECT_EQ(AgentCommandEvent("NOTICE"), 0);
  EXPECT_EQ(AgentCommandEvent("001"), 0);
  EXPECT_EQ(AgentCommandEvent("join"), 0);  // the parser upper-cases first
}

TEST(AgentGreeting, LinesAndChunks) {
  // Line ends separate chunks and are not part of them; empty lines give no chunk.
  EXPECT_EQ(GreetingChunks("Hello\r\nSecond line"), (Lines{"Hello", "Second line"}));
  EXPECT_EQ(GreetingChunks("\r\n\r\nonly\n"), (Lines{"only"}));
  // With no blank or comma to cut at, the text is cut at the limit: 1000 = 413 + 413 + 174.
  const std::string solid(1000, 'w');
  const Lines chunks = GreetingChunks(solid);
  ASSERT_EQ(chunks.size(), 3u);
  EXPECT_EQ(chunks[0].size(), 413u);
  EXPECT_EQ(chunks[1].size(), 413u);
  EXPECT_EQ(chunks[2].size(), 174u);
  // A cut falls after the last blank or comma before the limit.
  const std::string words = std::string(400, 'a') + " " + std::string(100, 'b');
  // The blank stays with the first chunk, making it 401 characters long, so joining the chunks
  // restores the text.
  EXPECT_EQ(GreetingChunks(words), (Lines{std::string(400, 'a') + " ", std::string(100, 'b')}));
}

// Each missing parameter is filled with "x". In "+TNKL key", K takes "key" and L gets the "x", so
// capitals count too.
TEST(AgentModeString, EveryParameterLetterGetsOne) {
  const std::pair<std::string, std::string> cases[] = {
      {"+tnkl", "+tnkl x x"}, {"+o", "+o x"},     {"+tn", "+tn"},         {"-k", "-k x"},
      {"+tnk key", "+tnk key"}, {"+TNKL key", "+TNKL key x"}, {"+tn  ", "+tn"}, {"", ""},
  };
  for (const auto& [stored, completed] : cases) {
    std::string mode = stored;
    CheckModeParameters(mode);
    EXPECT_EQ(mode, completed) << stored;
  }
}

class AgentParserTest : public AgentTest {};

TEST_F(AgentParserTest, LineWithoutPrefixKeepsTheLastSender) {
  ReleaseState();
  agent->Feed(":alice!ualice@host.example MODE alice +i");
  agent->Feed("PING :irc.test");
  // A line without a prefix clears both nicks, but the mask still names alice.
  EXPECT_EQ(agent->senderNick, "");
  EXPECT_EQ(agent->replyNick, "");
  EXPECT_EQ(agent->senderMask, "alice!ualice@host.example");
  EXPECT_EQ(agent->Take(), (Lines{"PONG :irc.test"}));
  // Neither 001 nor NOTICE has an event in the command table, so nothing is queued.
  agent->Feed(":irc.test 001 Warden :Welcome");
  agent->Feed(":bob!u@h NOTICE Warden :hello");
  EXPECT_TRUE(agent->Take().empty());
}

// Whatever the server sends, the agent stays up and every line it answers
// with stays one line.
TEST_F(AgentParserTest, GarbageNeverBreaksIt) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatMode", "+tnk key"}});
  ReleaseState();
  agent->LoadChannels();
  // The agent's own nick joins, so later lines naming #room meet a room it has loaded and entered.
  agent->Feed(":Warden!SvcAgent@irc.test JOIN :#room");
  // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
  std::mt19937 random(20261219);
  const char* words[] = {"PRIVMSG", "NOTICE", "JOIN", "PART", "KICK", "MODE", "TOPIC", "CHANINFO", "324", "352",
                         "433", "001", "PING", "QUIT", "KILL", ":", "", "privmsg"};
  const char* fields[] = {"#room", "Warden", ":", "::", "#room,#room", "-r", "+r-r+r", "0", "-1", "99999999999",
                          "@", "*", "x!y@z", ",", " ", "\x01", "\xff\xfe"};
  auto field = [&]() { return std::string(fields[random() % std::size(fields)]); };
  for (int i = 0; i < 1000; ++i) {
    std::string line;
    if (random() % 3 != 0) line = ":" + field() + (random() % 2 ? "!u@h" : "") + " ";
    line += words[random() % std::size(words)];
    const int count = static_cast<int>(random() % 9);
    for (int f = 0; f < count; ++f) line += (random() % 4 == 0 ? " :" : " ") + field();
    // About one line in ten grows by up to 1499 characters.
    if (random() % 10 == 0) line += std::string(random() % 1500, static_cast<char>('a' + random() % 26));
    EXPECT_TRUE(agent->Feed(line)) << line;
  }
  for (const std::string& sent : agent->Take()) EXPECT_EQ(sent.find_first_of("\r\n"), std::string::npos) << sent;
}

}  // namespace
