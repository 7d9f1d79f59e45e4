// The IRC server as a user meets it: the real executable on its own
// temporary registry and a free loopback port, spoken to over real sockets,
// its replies and its log compared line for line, stopped by its id.
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/host/e2e_fixture.h"

namespace {

const std::string kNotRegistered = ":irc.test 451 * :You have not registered";

// "HH:MM:SS", the C locale's %X.
bool IsClock(const std::string& text) {
  if (text.size() != 8 || text[2] != ':' || text[5] != ':') return false;
  for (std::size_t i : {0, 1, 3, 4, 6, 7})
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

class IrcE2eTest : public E2eTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "irc.test"));
    // The ping-cookie check would answer in place of 451; these tests are
    // about the parser's own answers.
    ASSERT_TRUE(server.registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatNoSpoof", 0));
  }
  void StartIrc(const std::vector<std::string>& args = {}) {
    ASSERT_TRUE(server.Start(args));
    ASSERT_TRUE(server.WaitForPort(server.ircPort)) << server.Log();
  }
  // The next line, or "<nothing>" on close or at the deadline.
  static std::string Next(LineClient& client) {
    std::string line;
    return client.ReadLine(line, 30000) ? line : "<nothing>";
  }
  // Ends a client the polite way and checks the goodbye; afterwards the
  // server has no connection in the middle of being accepted.
  static void Quit(LineClient& client, const std::string& reason) {
    ASSERT_TRUE(client.SendLine("QUIT :" + reason));
    EXPECT_EQ(Next(client), "ERROR :Closing Link: [unknown@127.0.0.1] (" + reason + ")");
    EXPECT_TRUE(client.WaitClosed(30000));
  }
};

TEST_F(IrcE2eTest, BeforeRegistrationUnknownWordsGetNothingAndKnownOnesGet451) {
  StartIrc();
  LineClient client(server.ircPort);
  ASSERT_TRUE(client.Connected());
  // Unknown words (a prefix counts as the word on a client connection, and a
  // numeric from a client is never relayed) get no reply at all, so the
  // first line back is the answer to the JOIN.
  for (const char* line : {"FOO bar", "foo", ":abc PRIVMSG x :hi", "001 victim :Welcome", "", "   "})
    ASSERT_TRUE(client.SendLine(line));
  ASSERT_TRUE(client.SendLine("JOIN #room"));
  EXPECT_EQ(Next(client), kNotRegistered);
  // The word is upper-cased before the lookup.
  ASSERT_TRUE(client.SendLine("whois someone"));
  EXPECT_EQ(Next(client), kNotRegistered);
  Quit(client, "done");
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(IrcE2eTest, SilentClientIsPingedThenClosedWithPingTimeout) {
  // 90-second ping periods pass in under a second each.
  server.env["LOQUORIUM_TIME_SCALE"] = "100";
  StartIrc();
  LineClient silent(server.ircPort);
  ASSERT_TRUE(silent.Connected());
  // A client that has not registered keeps its connect time as its last
  // activity: pinged after one period, timed out after the next.
  EXPECT_EQ(Next(silent), "PING :irc.test");
  EXPECT_EQ(Next(silent), "ERROR :Closing Link: [unknown@127.0.0.1] (Ping timeout)");
  EXPECT_TRUE(silent.WaitClosed(30000));

  LineClient next(server.ircPort);
  ASSERT_TRUE(next.SendLine("LIST"));
  EXPECT_EQ(Next(next), kNotRegistered);
  Quit(next, "bye");
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(IrcE2eTest, LogSwitchTracesReceivedLinesWithThePasswordMasked) {
  StartIrc({"-log"});
  LineClient client(server.ircPort);
  // Every spelling the parser takes as PASS: the alias, and the word ended
  // by a comma.
  ASSERT_TRUE(client.SendLine("PASS hunter2"));
  ASSERT_TRUE(client.SendLine("password hunter3"));
  ASSERT_TRUE(client.SendLine("PASS,hunter4"));
  ASSERT_TRUE(client.SendLine("JOIN #room"));
  EXPECT_EQ(Next(client), kNotRegistered);
  ASSERT_TRUE(server.WaitForLog(" -> JOIN #room")) << server.Log();
  Quit(client, "done");
  EXPECT_EQ(server.Stop(), 0);

  const std::string log = server.Log();
  EXPECT_EQ(log.find("hunter"), std::string::npos) << log;
  // "<%X>#<connection id>:<source> -> <line>"; a client without a nick has
  // an empty source. Other connections (the service agent's) may trace too:
  // the client's own are those of the connection that sent the PASS.
  std::vector<std::pair<std::string, std::string>> traced;  // id, line
  std::istringstream stream(log);
  for (std::string line; std::getline(stream, line);) {
    const std::size_t arrow = line.find(": -> ");
    if (line.size() < 10 || line[8] != '#' || arrow == std::string::npos || !IsClock(line.substr(0, 8))) continue;
    const std::string number = line.substr(9, arrow - 9);
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) continue;
    traced.emplace_back(number, line.substr(arrow + 5));
  }
  std::string id;
  for (const auto& [number, text] : traced)
    if (id.empty() && text.rfind("PASS ", 0) == 0) id = number;
  ASSERT_FALSE(id.empty()) << log;
  std::vector<std::string> lines;
  for (const auto& [number, text] : traced)
    if (number == id) lines.push_back(text);
  const std::vector<std::string> expected = {"PASS *", "password *", "PASS,*", "JOIN #room", "QUIT :done"};
  EXPECT_EQ(lines, expected) << log;
}

TEST_F(IrcE2eTest, HostileBytesLeaveTheServerAnsweringTheNextClient) {
  StartIrc();
  {
    LineClient hostile(server.ircPort);
    ASSERT_TRUE(hostile.Connected());
    std::string bytes;
    bytes += std::string("\0\0\0JOIN #x\r\n", 12);
    bytes += std::string("JOIN #a\0tail\r\n", 14);
    bytes += "\r\r\n\n\r";
    bytes += "\xff\xfe\xfd\x80 \x03JOIN\r\n";
    bytes += ":\r\n::\r\n: \r\n";
    bytes += "PRIVMSG x :" + std::string(3990, '%') + "\r\n";
    for (int i = 0; i < 40; ++i) bytes += "JOIN";
    bytes += "\n";
    bytes += "JOIN #b\rJOIN #c\n";
    ASSERT_TRUE(hostile.SendRaw(bytes));
    // The NUL-led line is empty; the NUL-cut JOIN, the long PRIVMSG, the
    // two CR-split JOINs each get their 451 (the rest are unknown words).
    for (int i = 0; i < 4; ++i) EXPECT_EQ(Next(hostile), kNotRegistered) << i;
    // A line longer than the connection's buffer ends the connection.
    ASSERT_TRUE(hostile.SendRaw(std::string(6000, 'A')));
    EXPECT_TRUE(hostile.WaitClosed(30000));
  }
  LineClient next(server.ircPort);
  ASSERT_TRUE(next.SendLine("JOIN #room"));
  EXPECT_EQ(Next(next), kNotRegistered);
  Quit(next, "bye");
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
