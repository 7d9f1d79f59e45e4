// Servers of ours linked into one network, each a real process with its own
// settings store on loopback: the configured server dials the other on its
// housekeeping tick, and clients on either side then share rooms, private
// messages, topics, modes and WHOIS.
#include "tests/irc/link_e2e_fixture.h"

namespace {

TEST_F(LinkE2eTest, TwoServersMakeOneNetwork) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(LinkPair(pair));
  LineClient* alice = pair.alice.get();
  LineClient* bob = pair.bob.get();
  alice->SendLine("WHOIS bob");
  EXPECT_EQ(Next(*alice), ":a.test 311 alice bob ubob 127.0.0.1 * :Real bob");
  EXPECT_EQ(NextWith(*alice, " 312 "), ":a.test 312 alice bob b.test :");
  NextWith(*alice, " 318 ");

  ASSERT_NO_FATAL_FAILURE(JoinBoth(pair, "#net"));
  EXPECT_EQ(NextWith(*bob, " 353 "), ":b.test 353 bob = #net :bob @alice ");
  NextWith(*bob, " 366 ");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " JOIN :#net");

  bob->SendLine("PRIVMSG #net :hello from b");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " PRIVMSG #net :hello from b");
  alice->SendLine("PRIVMSG bob :just you");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG bob :just you");

  alice->SendLine("TOPIC #net :one network");
  EXPECT_EQ(NextWith(*alice, "TOPIC"), ":" + Prefix("alice") + " TOPIC #net :one network");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " TOPIC #net :one network");
  alice->SendLine("MODE #net +o bob");
  EXPECT_EQ(NextWith(*alice, "MODE"), ":" + Prefix("alice") + " MODE #net +o bob");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " MODE #net +o bob");

  bob->SendLine("NICK robert");
  EXPECT_EQ(Next(*bob), ":" + Prefix("bob") + " NICK :robert");
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " NICK :robert");
  Sync(*alice, "a.test");
  Sync(*bob, "b.test");
}

TEST_F(LinkE2eTest, AServerBehindTheHubIsReachable) {
  auto [a, b, c] = NewChain();
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(c.Start());
  auto carol = Client(c, "carol");
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");

  ASSERT_TRUE(WaitUntilKnown(*alice, "carol"));
  alice->SendLine("WHOIS carol");
  EXPECT_EQ(Next(*alice), ":a.test 311 alice carol ucarol 127.0.0.1 * :Real carol");
  EXPECT_EQ(NextWith(*alice, " 312 "), ":a.test 312 alice carol c.test :");
  NextWith(*alice, " 318 ");
  ASSERT_TRUE(WaitUntilKnown(*carol, "alice"));
  alice->SendLine("PRIVMSG carol :two hops");
  EXPECT_EQ(Next(*carol), ":" + Prefix("alice") + " PRIVMSG carol :two hops");
  carol->SendLine("NOTICE alice :and back");
  EXPECT_EQ(Next(*alice), ":" + Prefix("carol") + " NOTICE alice :and back");
}

// Refused handshakes leave their audit lines on the accepting side, and no
// user of either side is seen on the other.
TEST_F(LinkE2eTest, RefusedLinksStayApart) {
  struct Case {
    const char* what;
    bool configured;
    const char* passwordSent;
    int acceptorStyle;  // -1: the default
    bool twin;          // a second a.test dials once the first is linked
    const char* audit;
  } cases[] = {
      {"wrong password", true, "guess", -1, false, "SERVERBADPASS a.test 127.0.0.1"},
      {"unknown server", false, "a2b", -1, false, "SERVERUNKNOWN a.test 127.0.0.1"},
      {"another network style", true, "a2b", 2, false, "SERVERINCOMP a.test 127.0.0.1"},
      {"already linked", true, "a2b", -1, true, "SERVERALREADY a.test 127.0.0.1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Node& b = NewNode("b.test");
    Node& a = NewNode("a.test");
    a.AddLink(b, true, "b2a", c.passwordSent);
    if (c.configured) b.AddLink(a, false, "a2b", "b2a");
    b.instance.registry.Use();
    ASSERT_TRUE(b.instance.registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatAudit", 1));
    if (c.acceptorStyle >= 0) {
      ASSERT_TRUE(b.instance.registry.SetDword(TempRegistry::ConfigPath("ChatServer"), "ChatNetStyle",
                                               DWORD(c.acceptorStyle)));
    }
    ASSERT_TRUE(b.Start());
    auto bob = Client(b, "bob");
    ASSERT_TRUE(a.Start());
    Node* refused = &a;
    if (c.twin) {
      auto alice = Client(a, "alice");
      ASSERT_TRUE(WaitUntilKnown(*alice, "bob"));
      Node& twin = NewNode("a.test");
      twin.AddLink(b, true, "b2a", "a2b");
      ASSERT_TRUE(twin.Start());
      refused = &twin;
    }
    EXPECT_TRUE(b.instance.WaitForLog(c.audit, 60000)) << b.instance.Log();
    auto carol = Client(*refused, "carol");
    carol->SendLine("WHOIS bob");
    EXPECT_EQ(Next(*carol), ":a.test 401 carol bob :No such nick/channel");
    StopAll();
  }
}

// A nick taken on both sides before they link: the older one stays on the
// whole network, the newer one is killed where it sat.
TEST_F(LinkE2eTest, NickCollisionAtLinkTimeKeepsTheOlderUser) {
  Node& a = NewNode("a.test");
  Node& b = NewNode("b.test");
  // Nick times are read from each server's clock; sped up, clocks that
  // started apart would disagree on which nick is older.
  a.instance.env["LOQUORIUM_TIME_SCALE"] = "1";
  b.instance.env["LOQUORIUM_TIME_SCALE"] = "1";
  a.AddLink(b, true, "b2a", "a2b");
  b.AddLink(a, false, "a2b", "b2a");
  ASSERT_TRUE(b.Start());
  auto older = Client(b, "dup", "uold");
  auto bob = Client(b, "bob");
  // Nick times are whole seconds.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  ASSERT_TRUE(a.Start());
  auto newer = Client(a, "dup", "unew");
  auto alice = Client(a, "alice");

  ASSERT_TRUE(WaitUntilKnown(*alice, "bob"));
  EXPECT_EQ(Next(*newer), ":a.test 436 dup dup :Nickname collision KILL");
  EXPECT_EQ(Next(*newer), ":a.test KILL dup :a.test (Nick collision)");
  EXPECT_EQ(Next(*newer), "ERROR :Closing Link: dup[unew@127.0.0.1] (Killed (a.test (Nick collision)))");
  EXPECT_TRUE(newer->WaitClosed(20000));
  for (auto& [client, server] : {std::pair{alice.get(), std::string("a.test")}, {bob.get(), std::string("b.test")}}) {
    client->SendLine("WHOIS dup");
    EXPECT_EQ(Next(*client), ":" + server + " 311 " + (server == "a.test" ? "alice" : "bob") +
                                 " dup uold 127.0.0.1 * :Real dup");
    EXPECT_EQ(Next(*client), ":" + server + " 312 " + (server == "a.test" ? "alice" : "bob") + " dup b.test :");
    NextWith(*client, " 318 ");
  }
  Sync(*older, "b.test");
}

// A link that breaks takes the users behind it off this side (their rooms
// see them quit with the two servers of the split), and is dialled again
// later, when its peer is back.
TEST_F(LinkE2eTest, ABrokenLinkSplitsAndMendsWhenThePeerIsBack) {
  Pair pair;
  ASSERT_NO_FATAL_FAILURE(LinkPair(pair));
  ASSERT_NO_FATAL_FAILURE(JoinBoth(pair, "#net"));
  LineClient* alice = pair.alice.get();
  Node& b = *pair.b;
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " JOIN :#net");

  b.instance.process.Signal(SIGKILL);
  int exitCode = 0;
  ASSERT_TRUE(b.instance.process.Wait(20000, &exitCode));
  EXPECT_EQ(Next(*alice), ":" + Prefix("bob") + " QUIT :a.test b.test");
  alice->SendLine("WHOIS bob");
  EXPECT_EQ(Next(*alice), ":a.test 401 alice bob :No such nick/channel");
  NextWith(*alice, " 318 ");
  Sync(*alice, "a.test");

  ASSERT_TRUE(b.Start());
  auto carol = Client(b, "carol");
  EXPECT_TRUE(WaitUntilKnown(*alice, "carol"));
}

// A server configured as a leaf may not bring servers behind it: the link
// is split as soon as it introduces one.
TEST_F(LinkE2eTest, ALeafThatBringsAServerIsSplit) {
  Node& a = NewNode("a.test");
  Node& b = NewNode("b.test");
  Node& c = NewNode("c.test");
  c.AddLink(a, false, "a2c", "c2a");
  // a dials c first, and b only on a later pass, with c behind it by then.
  a.AddLink(c, true, "c2a", "a2c", false, "1 first");
  a.AddLink(b, true, "b2a", "a2b", false, "2 second");
  b.AddLink(a, false, "a2b", "b2a", true);
  b.instance.registry.Use();
  ASSERT_TRUE(b.instance.registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatAudit", 1));
  ASSERT_TRUE(c.Start());
  auto carol = Client(c, "carol");
  ASSERT_TRUE(b.Start());
  auto bob = Client(b, "bob");
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  EXPECT_TRUE(b.instance.WaitForLog("SERVERINVALCONFIG c.test 127.0.0.1", 60000)) << b.instance.Log();
  bob->SendLine("WHOIS carol");
  EXPECT_EQ(Next(*bob), ":b.test 401 bob carol :No such nick/channel");
}

}  // namespace
