// Network-wide kill lines between real processes: an AKILL set on one
// server bans on the next one too and is stored there, and a line from a
// link bans only on the authority of a server or of a user with the rights
// the command asks here.
#include <ctime>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/irc/link_e2e_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class KillLinesE2eTest : public LinkE2eTest {
 protected:
  static std::string Kills(const std::string& mask = "") {
    return TempRegistry::ConfigPath(mask.empty() ? std::string("ChatKills") : "ChatKills\\" + mask);
  }
  // The victim's closing ERROR, then the end of its stream.
  static void ExpectClosed(LineClient& client, const std::string& closing) {
    EXPECT_EQ(NextWith(client, "ERROR"), closing);
    std::string line;
    EXPECT_FALSE(client.ReadLine(line, 10000)) << line;
  }
  // Waits, bounded, until node's stored kill lines are these.
  static bool WaitForStored(Node& node, const Lines& masks) {
    node.instance.registry.Use();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (node.instance.registry.SubKeys(Kills()) == masks) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  // A scripted server x.test linked to node (which has the matching link
  // entry), its handshake done with the capability text given.
  static std::unique_ptr<LineClient> ScriptedPeer(Node& node, const std::string& capabilities,
                                                  const std::string& linkedMarker) {
    auto peer = std::make_unique<LineClient>(node.instance.ircPort);
    EXPECT_TRUE(peer->Connected());
    peer->SendLine("PASS :x2a" + capabilities);
    peer->SendLine("SERVER x.test 1 :scripted peer");
    EXPECT_TRUE(peer->WaitFor(linkedMarker, nullptr, 20000));
    return peer;
  }
  static void AcceptScriptedPeer(Node& node) {
    TempRegistry& reg = node.instance.registry;
    reg.Use();
    const std::string entry = TempRegistry::ConfigPath("ChatServers\\x.test");
    ASSERT_TRUE(reg.SetString(entry, "ChatServerName", "x.test"));
    ASSERT_TRUE(reg.SetString(entry, "ChatHostName", ""));
    ASSERT_TRUE(reg.SetString(entry, "ChatPasswdIn", "x2a"));
    ASSERT_TRUE(reg.SetString(entry, "ChatPasswdOut", "a2x"));
  }
  static std::string Note(const std::string& server, const std::string& nick, const std::string& text) {
    return ":" + server + " NOTICE " + nick + " :" + text;
  }
};

// alice's AKILL on a.test passes b.test on to c.test; both disconnect
// their matching users and store the entry, and her RAKILL takes it away
// from both again.
TEST_F(KillLinesE2eTest, AkillAndRakillTravelThroughTheNetwork) {
  Chain chain = NewChain();
  chain.a.AddOperator("boss", "secret", true);
  ASSERT_TRUE(chain.b.Start());
  ASSERT_TRUE(chain.c.Start());
  auto bob = Client(chain.c, "bob");
  auto vic = Client(chain.c, "vic");
  auto val = Client(chain.b, "val", "uvic");
  bob->SendLine("JOIN #r");
  NextWith(*bob, " 366 ");
  vic->SendLine("JOIN #r");
  NextWith(*vic, " 366 ");
  EXPECT_EQ(Next(*bob), ":" + Prefix("vic") + " JOIN :#r");
  ASSERT_TRUE(chain.a.Start());
  auto alice = Client(chain.a, "alice");
  ASSERT_TRUE(WaitUntilKnown(*alice, "vic"));
  ASSERT_TRUE(Oper(*alice, "boss", "secret"));
  ASSERT_TRUE(WaitUntilAnswered(*bob, "WHOIS alice", " 313 ", "alice"));

  alice->SendLine("AKILL uvic@* :bye");
  EXPECT_EQ(NextWith(*alice, "AKILL"), Note("a.test", "alice", "Added AKILL [uvic@*] to server configfile"));
  EXPECT_EQ(NextWith(*alice, "AKILL"), Note("a.test", "alice", "*** Global -- from a.test: alice added AKILL for [uvic@*]"));
  ExpectClosed(*val, "ERROR :Closing Link: val[uvic@127.0.0.1] (K-lined: :bye)");
  ExpectClosed(*vic, "ERROR :Closing Link: vic[uvic@127.0.0.1] (K-lined: :bye)");
  EXPECT_EQ(NextWith(*bob, " QUIT "), ":" + Prefix("vic") + " QUIT :K-lined");
  for (Node* node : {&chain.b, &chain.c}) {
    TempRegistry& reg = node->instance.registry;
    reg.Use();
    EXPECT_EQ(reg.SubKeys(Kills()), Lines{"uvic@*"}) << node->name;
    EXPECT_EQ(reg.GetDword(Kills("uvic@*"), "ChatScope"), 1u) << node->name;
    EXPECT_EQ(reg.GetString(Kills("uvic@*"), "ChatOriginator"), "alice") << node->name;
    EXPECT_EQ(reg.GetString(Kills("uvic@*"), "ChatComment"), ":bye") << node->name;
  }

  alice->SendLine("RAKILL uvic@*");
  EXPECT_EQ(NextWith(*alice, "removed"), Note("a.test", "alice", "*** Notice -- alice removed AKILL for [uvic@*]"));
  for (Node* node : {&chain.a, &chain.b, &chain.c}) EXPECT_TRUE(WaitForStored(*node, {})) << node->name;
  Client(chain.c, "vic");
}

// Over a link, an AKILL counts only from a server or from a user who is an
// operator in administrator mode; a user of this server named by the peer
// is not taken from it at all.
TEST_F(KillLinesE2eTest, ALinkBansOnlyOnTheAuthorityBehindIt) {
  Node& a = NewNode("a.test");
  AcceptScriptedPeer(a);
  a.AddOperator("boss", "secret", true);
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  ASSERT_TRUE(Oper(*alice, "boss", "secret"));
  auto bob = Client(a, "bob");
  alice->SendLine("MODE alice -c");
  NextWith(*alice, " MODE alice ");

  auto peer = ScriptedPeer(a, " XXLQ140XX", "GNOTICE");
  NextWith(*alice, "Link with x.test");
  const long long now = std::time(nullptr);
  for (const char* nick : {"mallory", "opal", "adam"})
    peer->SendLine(Format("NICK %s 1 %lld u%s 10.0.0.9 x.test :Remote", nick, now, nick));
  peer->SendLine(":opal MODE opal :+o");
  peer->SendLine(":adam MODE adam :+oa");

  peer->SendLine(":mallory AKILL ubob@* :evil");
  EXPECT_TRUE(peer->WaitFor(":a.test 481 mallory :Permission Denied- You're not an IRC operator", nullptr, 20000));
  peer->SendLine(":opal AKILL ubob@* :evil");
  EXPECT_TRUE(peer->WaitFor(
      ":a.test NOTICE opal :*** Notice -- You must be a server administrator to perform AKILL", nullptr, 20000));
  peer->SendLine(":alice AKILL ubob@* :not hers to send");
  peer->SendLine(":adam AKILL ubob@* :by adam");
  // The first notices alice reads are adam's: nothing before was taken.
  EXPECT_EQ(Next(*alice), Note("a.test", "alice", "Added AKILL [ubob@*] to server configfile"));
  EXPECT_EQ(Next(*alice), Note("a.test", "alice", "*** Notice -- Kill line active for bob[ubob@127.0.0.1]"));
  ExpectClosed(*bob, "ERROR :Closing Link: bob[ubob@127.0.0.1] (K-lined: :by adam)");

  peer->SendLine(":x.test RAKILL ubob@*");
  EXPECT_EQ(Next(*alice), Note("a.test", "alice", "*** Notice -- x.test removed AKILL for [ubob@*]"));
  Sync(*alice, "a.test");
  a.instance.registry.Use();
  EXPECT_EQ(a.instance.registry.SubKeys(Kills()), Lines{});
}

// In style 2 an AKILL names host, user and reason (kept with its ":"), and
// is held in memory only.
TEST_F(KillLinesE2eTest, StyleTwoAkillFromTheNetworkIsNotStored) {
  Node& a = NewNode("a.test");
  AcceptScriptedPeer(a);
  a.AddOperator("boss", "secret", true);
  a.instance.registry.Use();
  ASSERT_TRUE(a.instance.registry.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNetStyle", 2));
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  ASSERT_TRUE(Oper(*alice, "boss", "secret"));
  auto bob = Client(a, "bob");
  alice->SendLine("MODE alice -c");
  NextWith(*alice, " MODE alice ");

  auto peer = ScriptedPeer(a, "", "SERVER a.test");
  peer->SendLine(":x.test AKILL 127.0.0.1 ubob :flood");
  EXPECT_EQ(NextWith(*alice, "Kill line"), Note("a.test", "alice", "*** Notice -- Kill line active for bob[ubob@127.0.0.1]"));
  ExpectClosed(*bob, "ERROR :Closing Link: bob[ubob@127.0.0.1] (K-lined: :flood)");
  a.instance.registry.Use();
  EXPECT_EQ(a.instance.registry.SubKeys(Kills()), Lines{});

  peer->SendLine(":x.test RAKILL 127.0.0.1 ubob");
  EXPECT_EQ(Next(*alice), Note("a.test", "alice", "*** Notice -- x.test removed AKILL for [ubob@127.0.0.1]"));
  Sync(*alice, "a.test");
  Client(a, "bob");
}

}  // namespace
