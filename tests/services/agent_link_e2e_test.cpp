// Two linked servers, each with its own services agent and the same
// registered room: the older registration manages it, and the other agent
// takes over when that server leaves.
#include "tests/irc/link_e2e_fixture.h"

namespace {

class AgentLinkE2eTest : public LinkE2eTest {
 protected:
  static void SeedAgent(Node& node, const std::string& agent, DWORD registered, const std::string& greeting) {
    TempRegistry& reg = node.instance.registry;
    reg.Use();
    const std::string chans = TempRegistry::ConfigPath("ChatChans");
    EXPECT_TRUE(reg.SetDword(chans, "ChatAllowRegChan", 1));
    EXPECT_TRUE(reg.SetString(chans, "ChatUid", agent));
    // One server of a network provides nickname services; these two do not.
    EXPECT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 0));
    const std::string room = chans + "\\RC1";
    EXPECT_TRUE(reg.SetString(room, "ChatUid", "#shared"));
    EXPECT_TRUE(reg.SetString(room, "ChatMode", "+tn"));
    EXPECT_TRUE(reg.SetString(room, "ChatTopic", "Managed from " + node.name));
    EXPECT_TRUE(reg.SetString(room, "ChatGreeting", greeting));
    EXPECT_TRUE(reg.SetDword(room, "ChatChanTime", registered));
    EXPECT_TRUE(reg.SetDword(room, "ChatJoinTime", DWORD(std::time(nullptr))));
  }
  // The first line holding marker within seconds, or "<nothing>"; lines
  // that keep coming do not stretch the wait.
  static std::string WaitForLine(LineClient& client, const std::string& marker, int seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string line = Next(client);
      if (line == "<nothing>" || line.find(marker) != std::string::npos) return line;
    }
    return "<nothing>";
  }
  // Joins #shared from client and returns the greetings it receives before
  // its next PONG. An agent's notice shows the receiver's nick as its
  // sender, so each agent's greeting names its server.
  std::vector<std::string> Greetings(LineClient& client, const std::string& nick, const std::string& server) {
    std::vector<std::string> greetings;
    auto take = [&](const std::string& line) {
      const std::size_t at = line.find(" :[Welcome] ");
      if (at != std::string::npos && line.find(" NOTICE " + nick + " ") != std::string::npos)
        greetings.push_back(line.substr(at + 12));
    };
    client.SendLine("JOIN #shared");
    // The agent's greeting races the server's answers to the join.
    for (std::string line = Next(client); line != "<nothing>"; line = Next(client)) {
      take(line);
      if (line.find(" 366 " + nick + " ") != std::string::npos) break;
    }
    // The agent greets on the JOIN it is told of; a moment lets a greeting
    // from the other server arrive too.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    client.SendLine("PING done");
    for (;;) {
      const std::string line = Next(client);
      if (line == "<nothing>" || line == ":" + server + " PONG " + server + " done") break;
      take(line);
    }
    return greetings;
  }
};

TEST_F(AgentLinkE2eTest, OlderRegistrationWinsAndTheOtherTakesOver) {
  Node& a = NewNode("a.test");
  Node& b = NewNode("b.test");
  a.AddLink(b, true, "b2a", "a2b");
  b.AddLink(a, false, "a2b", "b2a");
  SeedAgent(a, "WardenA", 1000000000, "from a");
  SeedAgent(b, "WardenB", 1500000000, "from b");
  // b.test runs its clock fast enough for six hours to pass in the test;
  // the link's keep-alives are far apart on both sides.
  b.instance.env["LOQUORIUM_TIME_SCALE"] = "600";
  for (Node* node : {&a, &b}) {
    node->instance.registry.Use();
    const std::string peer = node == &a ? "b.test" : "a.test";
    EXPECT_TRUE(node->instance.registry.SetDword(TempRegistry::ConfigPath("ChatServers\\" + peer), "ChatPingFreq",
                                                 100000));
  }
  ASSERT_TRUE(b.Start());
  auto watcher = Client(b, "watcher");
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  ASSERT_TRUE(WaitUntilKnown(*watcher, "alice"));
  watcher->SendLine("JOIN #SERVICES-DIAGNOSTICS");
  // b.test's agent learns that a.test holds the older registration: it
  // parts the room, or never takes it.
  const std::string parted = "WardenB on server b.test is parting channel #shared because WardenA on a.test has an "
                             "older timestamp";
  const std::string stands = "Registered Channel Services on b.test cannot manage channel #shared because WardenA on "
                             "a.test has an older timestamp. Ours:1500000000 theirs:1000000000";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    const std::string line = NextWith(*watcher, "PRIVMSG #SERVICES-DIAGNOSTICS :");
    ASSERT_NE(line, "<nothing>");
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "last report: " << line;
    if (line.find(parted) != std::string::npos || line.find(stands) != std::string::npos) break;
  }
  EXPECT_EQ(Greetings(*watcher, "watcher", "b.test"), (std::vector<std::string>{"from a"}));
  EXPECT_EQ(Greetings(*alice, "alice", "a.test"), (std::vector<std::string>{"from a"}));

  // a.test leaves. The room stays registered on b.test until it has been
  // without an agent for six hours; then the hourly clean-up frees it and
  // b.test's agent takes it, with the older registration time.
  EXPECT_EQ(a.instance.Stop(), 0);
  EXPECT_NE(WaitForLine(*watcher, "Service Agent on b.test joins channel #shared", 90), "<nothing>");
  watcher->SendLine("PART #shared");
  NextWith(*watcher, " PART #shared");
  EXPECT_EQ(Greetings(*watcher, "watcher", "b.test"), (std::vector<std::string>{"from b"}));
}

}  // namespace
