// Netsplits between real processes: a chain a.test - b.test - c.test with
// one user on each, and every way the link between a and b can end (its
// peer killed or stopped, an operator's SQUIT, a ping time-out, the link
// dropped from the configuration). Each time a.test loses b and c with
// their users, once, its tables agree with what its clients see, and the
// link comes back no sooner than it should.
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

#include "tests/irc/link_e2e_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

class NetsplitE2eTest : public LinkE2eTest {
 protected:
  struct Network {
    Node* a = nullptr;
    Node* b = nullptr;
    Node* c = nullptr;
    std::unique_ptr<LineClient> alice;
    std::unique_ptr<LineClient> bob;
    std::unique_ptr<LineClient> carol;
  };

  // a dials b and c dials b; alice, bob and carol share #net. edit runs
  // before the servers start.
  void MakeChain(Network& chain, const std::function<void(Network&)>& edit = {}) {
    const auto nodes = NewChain();
    chain.a = &nodes.a;
    chain.b = &nodes.b;
    chain.c = &nodes.c;
    chain.a->AddOperator("boss", "Boss-Pw1");
    if (edit) edit(chain);
    ASSERT_TRUE(chain.b->Start());
    ASSERT_TRUE(chain.c->Start());
    chain.bob = Client(*chain.b, "bob");
    chain.carol = Client(*chain.c, "carol");
    ASSERT_TRUE(chain.a->Start());
    chain.alice = Client(*chain.a, "alice");
    // An operator, who may SQUIT and sees the history of any age.
    ASSERT_TRUE(Oper(*chain.alice, "boss", "Boss-Pw1"));
    ASSERT_TRUE(WaitUntilKnown(*chain.alice, "carol"));
    ASSERT_TRUE(WaitUntilKnown(*chain.carol, "alice"));

    chain.alice->SendLine("JOIN #net");
    NextWith(*chain.alice, " 366 ");
    ASSERT_TRUE(WaitUntilAnswered(*chain.bob, "NAMES #net", " 353 ", "@alice"));
    chain.bob->SendLine("JOIN #net");
    NextWith(*chain.bob, " 366 ");
    ASSERT_TRUE(WaitUntilAnswered(*chain.carol, "NAMES #net", " 353 ", "bob"));
    chain.carol->SendLine("JOIN #net");
    NextWith(*chain.carol, " 366 ");
    EXPECT_EQ(Next(*chain.alice), ":" + Prefix("bob") + " JOIN :#net");
    EXPECT_EQ(Next(*chain.alice), ":" + Prefix("carol") + " JOIN :#net");
    EXPECT_EQ(Next(*chain.bob), ":" + Prefix("carol") + " JOIN :#net");
  }

  // The QUIT lines client sees until it has seen one for each nick, other
  // lines (notices) skipped; then nothing more is queued for it.
  static std::vector<std::string> QuitsSeen(LineClient& client, const std::string& server, size_t count) {
    std::vector<std::string> quits;
    while (quits.size() < count) {
      const std::string line = NextWith(client, " QUIT ");
      if (line == "<nothing>") break;
      quits.push_back(line);
    }
    Sync(client, server);
    return quits;
  }

  // Skips what is left of an answer, up to the answer to a fresh PING.
  static void SkipToSync(LineClient& client) {
    client.SendLine("PING skipped");
    NextWith(client, " skipped");
  }

  // What a lone a.test answers alice, who is in #net: nobody else in its
  // tables, the departed users in its history.
  void ExpectAloneOnA(LineClient& alice) {
    for (const char* nick : {"bob", "carol"}) {
      alice.SendLine(std::string("WHOIS ") + nick);
      EXPECT_EQ(Next(alice), std::string(":a.test 401 alice ") + nick + " :No such nick/channel");
      NextWith(alice, " 318 ");
    }
    alice.SendLine("NAMES #net");
    EXPECT_EQ(Next(alice), ":a.test 353 alice = #net :@alice");
    NextWith(alice, " 366 ");
    alice.SendLine("LUSERS");
    EXPECT_EQ(Next(alice), ":a.test 251 alice :There are 1 users and 0 invisible on 1 servers");
    EXPECT_EQ(NextWith(alice, " 255 "), ":a.test 255 alice :I have 1 clients and 0 servers");
    SkipToSync(alice);
    alice.SendLine("LINKS");
    EXPECT_EQ(Next(alice), ":a.test 364 alice a.test a.test :0 ");
    EXPECT_EQ(Next(alice), ":a.test 365 alice * :End of /LINKS list.");
    alice.SendLine("WHOWAS carol 1");
    EXPECT_EQ(Next(alice), ":a.test 314 alice carol ucarol 127.0.0.1 * :Real carol");
    EXPECT_EQ(NextWith(alice, " 312 ").rfind(":a.test 312 alice carol c.test :", 0), 0u);
    NextWith(alice, " 369 ");
    Sync(alice, "a.test");
  }
};

enum class LinkEnd { kPeerKilled, kPeerStopped, kOperatorSquit, kPingTimeout, kDroppedByReload };

struct SplitCase {
  const char* name;
  LinkEnd end;
  // Seconds of a.test's clock before it may dial b.test again; 0: never.
  int relinkAfter;
};

void PrintTo(const SplitCase& split, std::ostream* out) { *out << split.name; }

class LinkEndTest : public NetsplitE2eTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(LinkEndTest, TakesTheServersBehindTheLinkOffAndMendsIt) {
  const SplitCase& split = GetParam();
  Network chain;
  ASSERT_NO_FATAL_FAILURE(MakeChain(chain, [&](Network& made) {
    if (split.end != LinkEnd::kPingTimeout) return;
    // a pings its link every 60 s of its clock, so a silent peer is found
    // out within seconds.
    made.a->instance.registry.Use();
    EXPECT_TRUE(made.a->instance.registry.SetDword(TempRegistry::ConfigPath("ChatServers\\b.test"), "ChatPingFreq", 60));
  }));
  LineClient& alice = *chain.alice;
  Node& a = *chain.a;
  Node& b = *chain.b;

  switch (split.end) {
    case LinkEnd::kPeerKilled:
      b.instance.process.Signal(SIGKILL);
      ASSERT_TRUE(b.instance.process.Wait(20000));
      break;
    case LinkEnd::kPeerStopped:
      ASSERT_EQ(b.instance.Stop(), 0);
      // Its own clients are told before their sockets close.
      EXPECT_EQ(NextWith(*chain.bob, "ERROR"),
                "ERROR :Closing Link: bob[ubob@127.0.0.1] (Server b.test shutdown - controlpanel@b.test)");
      break;
    case LinkEnd::kOperatorSquit:
      alice.SendLine("SQUIT b.test :maintenance");
      break;
    case LinkEnd::kPingTimeout:
      b.instance.process.Signal(SIGSTOP);
      break;
    case LinkEnd::kDroppedByReload: {
      a.instance.registry.Use();
      ASSERT_TRUE(a.instance.registry.DeleteKey(TempRegistry::ConfigPath("ChatServers\\b.test")));
      ASSERT_TRUE(a.instance.registry.SetDword(TempRegistry::ConfigPath(), "ChatConfigTime",
                                               DWORD(std::time(nullptr) + 10)));
      break;
    }
  }
  // c.test is further away and leaves first; each user leaves once, with
  // the two servers of the split as the reason.
  std::vector<std::string> quits = QuitsSeen(alice, "a.test", 2);
  const std::string carolQuit = ":" + Prefix("carol") + " QUIT :a.test b.test";
  const std::string bobQuit = ":" + Prefix("bob") + " QUIT :a.test b.test";
  if (split.end == LinkEnd::kPeerStopped) {
    // A b.test that stops in an orderly way may first say goodbye itself:
    // its own clients' shutdown QUITs and its split from c.test can reach a
    // before the link closes, so the order and the reasons vary.
    for (std::string& quit : quits) {
      if (quit == ":" + Prefix("carol") + " QUIT :b.test c.test") quit = carolQuit;
      if (quit == ":" + Prefix("bob") + " QUIT :Server b.test shutdown - controlpanel@b.test") quit = bobQuit;
    }
    std::stable_partition(quits.begin(), quits.end(), [&](const std::string& quit) { return quit == carolQuit; });
  }
  EXPECT_EQ(quits, (std::vector<std::string>{carolQuit, bobQuit}));
  const auto splitAt = Clock::now();
  ASSERT_NO_FATAL_FAILURE(ExpectAloneOnA(alice));

  if (split.end == LinkEnd::kPingTimeout) b.instance.process.Signal(SIGCONT);
  if (split.end == LinkEnd::kPeerKilled || split.end == LinkEnd::kPeerStopped) {
    ASSERT_TRUE(b.Start());
    chain.bob = Client(b, "bob");
  }
  if (split.relinkAfter == 0) {
    // The record went with its entry: nothing dials b again.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    alice.SendLine("WHOIS bob");
    EXPECT_EQ(Next(alice), ":a.test 401 alice bob :No such nick/channel");
    return;
  }
  ASSERT_TRUE(WaitUntilKnown(alice, "bob"));
  // Every process here runs its clock 20 times faster than real time.
  const double waited = std::chrono::duration<double>(Clock::now() - splitAt).count();
  EXPECT_GE(waited * 20, split.relinkAfter - 20) << split.name;
}

// The relink delays: a broken or closed link waits 120 s and its connect
// frequency (60 s); after a SQUIT or a ping time-out only the frequency.
INSTANTIATE_TEST_SUITE_P(Netsplit, LinkEndTest,
                         ::testing::Values(SplitCase{"PeerKilled", LinkEnd::kPeerKilled, 180},
                                           SplitCase{"PeerStopped", LinkEnd::kPeerStopped, 180},
                                           SplitCase{"OperatorSquit", LinkEnd::kOperatorSquit, 60},
                                           SplitCase{"PingTimeout", LinkEnd::kPingTimeout, 60},
                                           SplitCase{"DroppedByReload", LinkEnd::kDroppedByReload, 0}),
                         [](const ::testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// An operator on a.test splits c.test off b.test: a forwards the SQUIT to
// b, which does the split and tells both its sides, so that no server of the
// network keeps c or carol.
TEST_F(NetsplitE2eTest, ASquitBehindTheHubReachesEverySide) {
  Network chain;
  ASSERT_NO_FATAL_FAILURE(MakeChain(chain));
  LineClient& alice = *chain.alice;
  LineClient& bob = *chain.bob;
  LineClient& carol = *chain.carol;

  bob.SendLine("SQUIT c.test :not you");
  EXPECT_EQ(Next(bob), ":b.test 481 bob :Permission Denied- You're not an IRC operator");
  alice.SendLine("SQUIT nowhere.test :typo");
  EXPECT_EQ(Next(alice), ":a.test 402 alice nowhere.test :No such server");
  alice.SendLine("SQUIT c.test :enough");

  EXPECT_EQ(QuitsSeen(alice, "a.test", 1), std::vector<std::string>{":" + Prefix("carol") + " QUIT :b.test c.test"});
  EXPECT_EQ(QuitsSeen(bob, "b.test", 1), std::vector<std::string>{":" + Prefix("carol") + " QUIT :b.test c.test"});
  EXPECT_EQ(QuitsSeen(carol, "c.test", 2), (std::vector<std::string>{":" + Prefix("alice") + " QUIT :c.test b.test",
                                                                     ":" + Prefix("bob") + " QUIT :c.test b.test"}));
  for (auto [client, server, self] : {std::tuple{&alice, "a.test", "alice"}, {&bob, "b.test", "bob"}}) {
    client->SendLine("WHOIS carol");
    EXPECT_EQ(Next(*client), Format(":%s 401 %s carol :No such nick/channel", server, self));
    NextWith(*client, " 318 ");
    client->SendLine("LUSERS");
    EXPECT_EQ(Next(*client), Format(":%s 251 %s :There are 2 users and 0 invisible on 2 servers", server, self));
    SkipToSync(*client);
    client->SendLine("NAMES #net");
    const std::string names = Next(*client);
    EXPECT_EQ(names.find("carol"), std::string::npos) << names;
    NextWith(*client, " 366 ");
  }
}

}  // namespace
