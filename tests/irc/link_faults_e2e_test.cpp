// Links that fail badly, between real processes: a peer reset in the
// middle of its burst, a peer that stops reading, a peer restarted again
// and again. Afterwards the server's tables agree with what its clients
// see: no user is left behind by a link that is gone.
#include <sys/socket.h>

#include <chrono>
#include <csignal>
#include <ctime>

#include "tests/irc/link_e2e_fixture.h"

namespace {

class LinkFaultsE2eTest : public LinkE2eTest {
 protected:
  // Skips what is left of an answer, up to the answer to a fresh PING.
  static void SkipToSync(LineClient& client) {
    client.SendLine("PING skipped");
    NextWith(client, " skipped");
  }
  // What alice's server answers about the network: the members of #net
  // (without their operator marks when the two servers' clocks, and so the
  // rooms' ages, differ), the user and server counts.
  static void ExpectNetwork(LineClient& alice, const std::string& names, int users, int servers,
                            bool withOperators = true) {
    SkipToSync(alice);
    alice.SendLine("NAMES #net");
    std::string line = Next(alice);
    if (!withOperators) std::erase(line, '@');
    EXPECT_EQ(line, ":a.test 353 alice = #net :" + names);
    NextWith(alice, " 366 ");
    alice.SendLine("LUSERS");
    EXPECT_EQ(Next(alice),
              Format(":a.test 251 alice :There are %d users and 0 invisible on %d servers", users, servers));
    SkipToSync(alice);
  }
  static void ExpectGone(LineClient& alice, const std::string& nick) {
    alice.SendLine("WHOIS " + nick);
    EXPECT_EQ(Next(alice), ":a.test 401 alice " + nick + " :No such nick/channel");
    NextWith(alice, " 318 ");
  }
};

// A peer of ours that introduces two users, puts them in alice's room and
// is reset by its host half way through the next line.
TEST_F(LinkFaultsE2eTest, APeerResetMidBurstLeavesNoGhosts) {
  Node& a = NewNode("a.test");
  a.instance.registry.Use();
  const std::string entry = TempRegistry::ConfigPath("ChatServers\\x.test");
  ASSERT_TRUE(a.instance.registry.SetString(entry, "ChatServerName", "x.test"));
  ASSERT_TRUE(a.instance.registry.SetString(entry, "ChatHostName", ""));
  ASSERT_TRUE(a.instance.registry.SetString(entry, "ChatPasswdIn", "x2a"));
  ASSERT_TRUE(a.instance.registry.SetString(entry, "ChatPasswdOut", "a2x"));
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  alice->SendLine("JOIN #net");
  NextWith(*alice, " 366 ");

  LineClient peer(a.instance.ircPort);
  ASSERT_TRUE(peer.Connected());
  peer.SendLine("PASS :x2a XXLQ140XX");
  peer.SendLine("SERVER x.test 1 :scripted peer");
  ASSERT_TRUE(peer.WaitFor("GNOTICE", nullptr, 20000));
  const long long now = std::time(nullptr);
  for (const char* nick : {"ghost1", "ghost2"}) {
    peer.SendLine(Format("NICK %s 1 %lld u%s 10.0.0.9 x.test :Ghost", nick, now, nick));
    peer.SendLine(Format(":%s JOIN :#net", nick));
  }
  EXPECT_EQ(Next(*alice), ":ghost1!ughost1@10.0.0.9 JOIN :#net");
  EXPECT_EQ(Next(*alice), ":ghost2!ughost2@10.0.0.9 JOIN :#net");
  peer.SendRaw("NICK ghost3 1 ");
  const linger reset{1, 0};
  ASSERT_EQ(setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  peer.Close();

  EXPECT_EQ(Next(*alice), ":ghost1!ughost1@10.0.0.9 QUIT :a.test x.test");
  EXPECT_EQ(Next(*alice), ":ghost2!ughost2@10.0.0.9 QUIT :a.test x.test");
  ExpectNetwork(*alice, "@alice", 1, 1);
  for (const char* nick : {"ghost1", "ghost2", "ghost3"}) ExpectGone(*alice, nick);
}

// b stops reading (its process is stopped) while alice floods their room:
// a's writes to b back up until the send time-out closes the link, and the
// split follows as for a broken link.
TEST_F(LinkFaultsE2eTest, APeerThatStopsReadingIsCutOffBySendTimeOut) {
  Pair pair;
  pair.a = &NewNode("a.test");
  pair.b = &NewNode("b.test");
  pair.a->AddLink(*pair.b, true, "b2a", "a2b");
  pair.b->AddLink(*pair.a, false, "a2b", "b2a");
  pair.a->instance.registry.Use();
  // Neither a ping time-out nor the flood rule may come first.
  ASSERT_TRUE(pair.a->instance.registry.SetDword(TempRegistry::ConfigPath("ChatServers\\b.test"), "ChatPingFreq",
                                                 1000000));
  ASSERT_TRUE(pair.a->instance.registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatFloodControl", 0));
  ASSERT_TRUE(pair.b->Start());
  pair.bob = Client(*pair.b, "bob");
  ASSERT_TRUE(pair.a->Start());
  pair.alice = Client(*pair.a, "alice");
  ASSERT_TRUE(WaitUntilKnown(*pair.alice, "bob"));
  ASSERT_NO_FATAL_FAILURE(JoinBoth(pair, "#net"));
  LineClient& alice = *pair.alice;
  EXPECT_EQ(Next(alice), ":" + Prefix("bob") + " JOIN :#net");

  ChildProcess& b = pair.b->instance.process;
  b.Signal(SIGSTOP);
  // Far more than the two socket buffers between a and b hold.
  const std::string text(400, 'x');
  for (int i = 0; i < 60000; ++i) ASSERT_TRUE(alice.SendLine("PRIVMSG #net :" + text));
  EXPECT_EQ(NextWith(alice, " QUIT "), ":" + Prefix("bob") + " QUIT :a.test b.test");
  b.Signal(SIGCONT);
  ExpectNetwork(alice, "@alice", 1, 1);
  ExpectGone(alice, "bob");
}

// b is killed and started again five times, at every stage of its link with
// a; a ends with b's last user only, seen once.
TEST_F(LinkFaultsE2eTest, AReconnectStormLeavesOneCopyOfTheNetwork) {
  Node& a = NewNode("a.test");
  Node& b = NewNode("b.test");
  // a's clock runs fast enough for its relink delay (120 s and the connect
  // frequency) to pass in under two seconds, so that it dials b at every
  // stage of b's restarts.
  a.instance.env["LOQUORIUM_TIME_SCALE"] = "100";
  a.AddLink(b, true, "b2a", "a2b");
  b.AddLink(a, false, "a2b", "b2a");
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  alice->SendLine("JOIN #net");
  NextWith(*alice, " 366 ");

  const int pauses[] = {0, 300, 900, 1600, 2500};
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(b.Start());
    auto bob = Client(b, Format("bob%d", round));
    bob->SendLine("JOIN #net");
    std::this_thread::sleep_for(std::chrono::milliseconds(pauses[round]));
    b.instance.process.Signal(SIGKILL);
    ASSERT_TRUE(b.instance.process.Wait(20000));
  }
  ASSERT_TRUE(b.Start());
  auto last = Client(b, "bob5");
  last->SendLine("JOIN #net");
  NextWith(*last, " 366 ");
  ASSERT_TRUE(WaitUntilAnswered(*alice, "NAMES #net", " 353 ", "bob5"));
  ExpectNetwork(*alice, "bob5 alice", 2, 2, false);
  for (int round = 0; round < 5; ++round) ExpectGone(*alice, Format("bob%d", round));
}

}  // namespace
