// HELP: which blocks a topic selects, how many lines each answer has, and
// the exact texts whose spacing users have come to rely on.
#include "tests/services/agent_fixture.h"

namespace {

// Each test runs HELP as alice and compares the raw lines the agent produced, including their verb
// and target.
class HelpTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    ReleaseState();
    // Both nicks are alice, so the expected target is the same whichever of the two a reply is
    // addressed to.
    agent->senderNick = agent->replyNick = "alice";
    agent->senderMask = "alice!ualice@host.example";
  }
  // Runs the command and collects its answer in one step, so the exact line counts below cover a
  // single topic even when a test asks for several.
  Lines Help(const std::string& topic) {
    agent->CmdHelp(topic);
    return agent->Take();
  }
};

TEST_F(HelpTest, WithoutTopicSendsIntroductionAndEverySummary) {
  const Lines lines = Help("");
  ASSERT_EQ(lines.size(), 29u);
  EXPECT_EQ(lines[0], "PRIVMSG alice :Services allows you to manage channels and nicknames:");
  EXPECT_EQ(lines[4], "PRIVMSG alice :join #SERVICES-DIAGNOSTICS");
  // The space after <command> is part of the text.
  EXPECT_EQ(lines[10], "PRIVMSG alice :For detailed help on a command, type: /SERVICES HELP <command> ");
  EXPECT_EQ(lines[12], "PRIVMSG alice :******************************");
  EXPECT_EQ(lines[13], "PRIVMSG alice :INFO     - List of channels managed by a server.");
  EXPECT_EQ(lines[17], "PRIVMSG alice :REGISTER - Creates a registered channel or nickname");
  EXPECT_EQ(lines[28], "PRIVMSG alice :HELP     - Help for services. Also Help on a specific command.");
}

TEST_F(HelpTest, TopicsSelectBlocks) {
  struct Case {
    const char* topic;
    std::size_t lines;
    const char* first;  // the first summary sent
  };
  // A topic may be a command or a word belonging to one: DELETE, add and DEL all select AOP,
  // GREETING and name select SET. Letter case does not matter. The count covers the summary and
  // its detail lines.
  const Case cases[] = {
      {"PEEK", 3, "PEEK     - Peeks at a password for a registered nickname"},
      {"peek", 3, "PEEK     - Peeks at a password for a registered nickname"},
      {"PassWord", 5, "IDENTIFY - Identifies you as an AOP or SOP of a channel, or owner of a reg nick"},
      {"DELETE", 4, "AOP      - Adds/deletes an entry to auto op a user"},
      {"add", 4, "AOP      - Adds/deletes an entry to auto op a user"},
      {"DEL", 4, "AOP      - Adds/deletes an entry to auto op a user"},
      {"GREETING", 8, "SET      - Sets values on registered channels and nicknames"},
      {"name", 8, "SET      - Sets values on registered channels and nicknames"},
      {"INFO", 12, "INFO     - List of channels managed by a server."},
      {"UNUSED", 3, "UNUSED   - Lists channels that are half way to expiring"},
  };
  for (const Case& c : cases) {
    const Lines lines = Help(c.topic);
    // The topic is printed on failure, since the line number is the same for every case.
    ASSERT_EQ(lines.size(), c.lines) << c.topic;
    EXPECT_EQ(lines[0], std::string("PRIVMSG alice :") + c.first) << c.topic;
  }
}

// INFO is also an item of SET, so both blocks come, in table order.
TEST_F(HelpTest, InfoSendsItsBlockThenSet) {
  const Lines lines = Help("info");
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[1], "PRIVMSG alice :   Usage : INFO [<channame> | ALL]");
  EXPECT_EQ(lines[2], "PRIVMSG alice :   Note: Keyword ALL may only be used from #SERVICES-DIAGNOSTICS");
  EXPECT_EQ(lines[4], "PRIVMSG alice :SET      - Sets values on registered channels and nicknames");
  EXPECT_EQ(lines[5],
            "PRIVMSG alice :   Usage : SET <channelname> [MODE | TOPIC | GREET | AOPPASS | SOPPASS] <new value>");
  EXPECT_EQ(lines[11], "PRIVMSG alice :   Example : SET Tamsin INFO I love engineering");
}

TEST_F(HelpTest, DetailTextsKeepTheirSpacing) {
  // The usage line ends in a space, and comparing whole answers would catch its loss.
  EXPECT_EQ(Help("PEEK"), (Lines{"PRIVMSG alice :PEEK     - Peeks at a password for a registered nickname",
                                 "PRIVMSG alice :   Usage : PEEK <nickname> ", "PRIVMSG alice :   Example : PEEK Tamsin"}));
  EXPECT_EQ(Help("HELP"), (Lines{"PRIVMSG alice :HELP     - Help for services. Also Help on a specific command.",
                                 "PRIVMSG alice :   Usage : HELP [ <command> ]", "PRIVMSG alice :   Example : HELP SOP"}));
  const Lines identify = Help("IDENTIFY");
  // Two spaces stand before "command" here.
  EXPECT_EQ(identify.back(),
            "PRIVMSG alice :   Note: Normally, you can just use the /PASS <password>  command to present your "
            "registered nickname password");
  const Lines aop = Help("AOP");
  EXPECT_EQ(aop.back(),
            "PRIVMSG alice :   Note: Use HELP SOP for info regarding Super Operators, use HELP REGISTER or HELP DROP "
            "for info regarding registering and dropping channels");
}

// The hint repeats the topic as typed, and no help block follows it.
TEST_F(HelpTest, UnknownTopicSendsOnlyTheHint) {
  EXPECT_EQ(Help("Bogus"), (Lines{"PRIVMSG alice :Help topic Bogus unknown, try INFO, LIST, EXPLAIN, UNUSED, "
                                  "REGISTER, DROP, KICK, SET, IDENTIFY, AOP, SOP, USERMASK, GHOST, RESET PASS IRCOP or "
                                  "ADMIN"}));
}

// The gate of AOP and SOP sends the same text with its own verb.
TEST_F(HelpTest, ShowHelpUsesTheGivenVerb) {
  // Called directly, without CmdHelp. Only the verb differs: the target is still alice, from the
  // fixture.
  agent->ShowHelp("NOTICE", "SOP");
  const Lines lines = agent->Take();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "NOTICE alice :SOP      - Adds/deletes an entry to auto op a user (+ SOP auth)");
}

}  // namespace
