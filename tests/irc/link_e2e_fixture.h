// Servers of ours linked into one network for end-to-end tests: each node is
// a real process with its own settings store on loopback, and the fixture
// reads its clients' lines, waits for links and bursts, and stops every
// process it started.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/format.h"
#include "support/ports.h"
#include "support/registry_fixture.h"
#include "tests/host/e2e_fixture.h"

namespace {

// One server of the network under test.
struct Node {
  explicit Node(const std::string& serverName) : name(serverName) {
    TempRegistry& reg = instance.registry;
    reg.Use();
    const std::string everyone = TempRegistry::ConfigPath("ChatClient\\Everyone");
    EXPECT_TRUE(reg.SetString(everyone, "ChatUid", "*"));
    EXPECT_TRUE(reg.SetString(everyone, "ChatPasswd", "*"));
    EXPECT_TRUE(reg.SetString(everyone, "ChatHostName", "*"));
    // Clients a test is not reading meanwhile must not be pinged out.
    EXPECT_TRUE(reg.SetDword(everyone, "ChatPingFreq", 1000000));
    EXPECT_TRUE(reg.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", name));
    EXPECT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatNoSpoof", 0));
    // With links configured, registered nicknames (and so a services agent
    // on every server) would be on by default; the tests that want them
    // say so.
    EXPECT_TRUE(reg.SetDword(TempRegistry::ConfigPath("ChatNicks"), "ChatUseRegNicks", 0));
    instance.env["TZ"] = "UTC";
  }
  // A link entry as the configuration editor writes one; an empty host
  // only accepts the peer, a host dials it.
  // entryName orders the entries (the server dials them in their order).
  void AddLink(const Node& peer, bool dial, const std::string& passwordIn, const std::string& passwordOut,
               bool leaf = false, const std::string& entryName = "") {
    TempRegistry& reg = instance.registry;
    reg.Use();
    const std::string entry = TempRegistry::ConfigPath("ChatServers\\" + (entryName.empty() ? peer.name : entryName));
    EXPECT_TRUE(reg.SetString(entry, "ChatServerName", peer.name));
    EXPECT_TRUE(reg.SetString(entry, "ChatHostName", dial ? "127.0.0.1" : ""));
    EXPECT_TRUE(reg.SetDword(entry, "ChatPort", DWORD(peer.instance.ircPort)));
    EXPECT_TRUE(reg.SetString(entry, "ChatPasswdIn", passwordIn));
    EXPECT_TRUE(reg.SetString(entry, "ChatPasswdOut", passwordOut));
    EXPECT_TRUE(reg.SetDword(entry, "ChatConnFreqSecs", 60));
    EXPECT_TRUE(reg.SetDword(entry, "ChatLeaf", leaf ? 1 : 0));
  }
  // An operator definition any client of the test may use (all come from
  // 127.0.0.1).
  void AddOperator(const std::string& definition, const std::string& password, bool admin = false) {
    TempRegistry& reg = instance.registry;
    reg.Use();
    const std::string key = TempRegistry::ConfigPath("ChatOper\\" + definition);
    EXPECT_TRUE(reg.SetString(key, "ChatPasswd", password));
    EXPECT_TRUE(reg.SetDword(key, "ChatAdmin", admin ? 1 : 0));
    EXPECT_TRUE(reg.SetDword(key, "ChatScope", 1));
    EXPECT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatUid", "*"));
    EXPECT_TRUE(reg.SetString(key + "\\ChatOhosts\\h1", "ChatHostName", "127.0.0.1"));
  }
  bool Start() { return instance.Start() && instance.WaitForPort(instance.ircPort); }

  std::string name;
  LoquoriumInstance instance;
};

class LinkE2eTest : public ::testing::Test {
 protected:
  // The next line that is not the server's keep-alive PING (answered).
  static std::string Next(LineClient& client) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::string line;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !client.ReadLine(line, static_cast<int>(left.count()))) return "<nothing>";
      if (line.rfind("PING :", 0) == 0) {
        client.SendLine("PONG " + line.substr(5));
        continue;
      }
      return line;
    }
  }
  // Reads until a line contains marker; that line, or "<nothing>".
  static std::string NextWith(LineClient& client, const std::string& marker) {
    for (;;) {
      const std::string line = Next(client);
      if (line == "<nothing>" || line.find(marker) != std::string::npos) return line;
    }
  }
  static std::unique_ptr<LineClient> Client(Node& node, const std::string& nick, const std::string& user = "") {
    auto client = std::make_unique<LineClient>(node.instance.ircPort);
    EXPECT_TRUE(client->Connected());
    client->SendLine("NICK " + nick);
    client->SendLine("USER " + (user.empty() ? "u" + nick : user) + " x y :Real " + nick);
    for (;;) {
      const std::string line = Next(*client);
      if (line == "<nothing>") {
        ADD_FAILURE() << "no welcome for " << nick << " on " << node.name;
        break;
      }
      if (line.find(" 376 " + nick + " ") != std::string::npos || line.find(" 422 " + nick + " ") != std::string::npos)
        break;
    }
    return client;
  }
  // Nothing more is queued for client than the answer to a fresh PING.
  static void Sync(LineClient& client, const std::string& serverName) {
    static int counter = 0;
    const std::string token = Format("sync%d", ++counter);
    client.SendLine("PING " + token);
    EXPECT_EQ(Next(client), ":" + serverName + " PONG " + serverName + " " + token);
  }
  // Asks from client until nick (on another server) is known here: the
  // link and its burst have arrived. Bounded by the link's first tick.
  static bool WaitUntilKnown(LineClient& client, const std::string& nick) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      client.SendLine("WHOIS " + nick);
      const std::string line = Next(client);
      NextWith(client, " 318 ");
      if (line.find(" 311 ") != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  // Asks command from client until the answer line holding marker also
  // holds wanted; bounded.
  static bool WaitUntilAnswered(LineClient& client, const std::string& command, const std::string& marker,
                                const std::string& wanted) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      client.SendLine(command);
      client.SendLine("PING waited");
      bool found = false;
      for (;;) {
        const std::string line = Next(client);
        if (line == "<nothing>") return false;
        if (line.find(marker) != std::string::npos && line.find(wanted) != std::string::npos) found = true;
        if (line.find(" PONG ") != std::string::npos && line.find("waited") != std::string::npos) break;
      }
      if (found) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
  // OPER with a definition of Node::AddOperator; true once it is granted.
  static bool Oper(LineClient& client, const std::string& definition, const std::string& password) {
    client.SendLine("OPER " + definition + " " + password);
    if (NextWith(client, " 381 ").find(" 381 ") == std::string::npos) return false;
    return NextWith(client, " MODE ").find(" MODE ") != std::string::npos;
  }
  static std::string Prefix(const std::string& nick) { return nick + "!u" + nick + "@127.0.0.1"; }

  Node& NewNode(const std::string& name) { return *nodes.emplace_back(std::make_unique<Node>(name)); }
  // Three servers in a row, b.test the hub between them: a.test and c.test
  // each dial it. Not started.
  struct Chain {
    Node& a;
    Node& b;
    Node& c;
  };
  Chain NewChain() {
    Chain chain{NewNode("a.test"), NewNode("b.test"), NewNode("c.test")};
    chain.a.AddLink(chain.b, true, "b2a", "a2b");
    chain.b.AddLink(chain.a, false, "a2b", "b2a");
    chain.b.AddLink(chain.c, false, "c2b", "b2c");
    chain.c.AddLink(chain.b, true, "b2c", "c2b");
    return chain;
  }
  // Stops every server the test started; each ends cleanly.
  void StopAll() {
    for (auto& node : nodes) {
      if (node->instance.process.pid() > 0) {
        EXPECT_EQ(node->instance.Stop(), 0) << node->name;
      }
    }
    nodes.clear();
  }
  void TearDown() override { StopAll(); }

  // a.test dials b.test; bob is on b, alice on a, and each knows the other.
  struct Pair {
    Node* a;
    Node* b;
    std::unique_ptr<LineClient> alice;
    std::unique_ptr<LineClient> bob;
  };
  void LinkPair(Pair& pair) {
    pair.a = &NewNode("a.test");
    pair.b = &NewNode("b.test");
    pair.a->AddLink(*pair.b, true, "b2a", "a2b");
    pair.b->AddLink(*pair.a, false, "a2b", "b2a");
    ASSERT_TRUE(pair.b->Start());
    pair.bob = Client(*pair.b, "bob");
    ASSERT_TRUE(pair.a->Start());
    pair.alice = Client(*pair.a, "alice");
    ASSERT_TRUE(WaitUntilKnown(*pair.alice, "bob"));
    ASSERT_TRUE(WaitUntilKnown(*pair.bob, "alice"));
  }
  // alice opens room, then bob joins it once it has reached b.test (joining
  // before would make two rooms of one name that the link then settles).
  void JoinBoth(Pair& pair, const std::string& room) {
    pair.alice->SendLine("JOIN " + room);
    NextWith(*pair.alice, " 366 ");
    ASSERT_TRUE(WaitUntilAnswered(*pair.bob, "NAMES " + room, " 353 ", "@alice"));
    pair.bob->SendLine("JOIN " + room);
  }

  std::vector<std::unique_ptr<Node>> nodes;
};

}  // namespace
