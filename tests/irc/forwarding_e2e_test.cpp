// Queries that name another server, through real linked processes: the
// server named answers, and its lines reach the asker unchanged.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/irc/link_e2e_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class ForwardingE2eTest : public LinkE2eTest {
 protected:
  // The lines client receives up to the answer of b.test to a PING sent
  // after the query: everything b.test said before it has arrived by then.
  static Lines UntilRemotePong(LineClient& client, const std::string& nick) {
    client.SendLine("PING " + nick + " b.test");
    Lines lines;
    for (;;) {
      const std::string line = Next(client);
      if (line == "<nothing>" || line == ":b.test PONG b.test " + nick) return lines;
      lines.push_back(line);
    }
  }
  // A trace line's trailing seconds as " S".
  static Lines WithoutSeconds(const Lines& lines) {
    Lines shown;
    for (const std::string& line : lines) shown.push_back(std::regex_replace(line, std::regex(" [0-9]+$"), " S"));
    return shown;
  }
};

TEST_F(ForwardingE2eTest, QueriesNamingTheOtherServerAreAnsweredThere) {
  Pair pair;
  pair.a = &NewNode("a.test");
  pair.b = &NewNode("b.test");
  pair.a->AddOperator("alice", "secret");
  pair.a->AddLink(*pair.b, true, "b2a", "a2b");
  pair.b->AddLink(*pair.a, false, "a2b", "b2a");
  ASSERT_TRUE(pair.b->Start());
  pair.bob = Client(*pair.b, "bob");
  ASSERT_TRUE(pair.a->Start());
  pair.alice = Client(*pair.a, "alice");
  ASSERT_TRUE(WaitUntilKnown(*pair.alice, "bob"));
  LineClient& alice = *pair.alice;

  // The PING that every step below ends with is itself answered by b.test.
  EXPECT_EQ(UntilRemotePong(alice, "alice"), Lines{});

  // b.test answers for bob; its idle and sign-on times run on its clock.
  alice.SendLine("WHOIS b.test bob");
  Lines relayed;
  for (const std::string& line : UntilRemotePong(alice, "alice"))
    relayed.push_back(std::regex_replace(line, std::regex(" 317 alice bob [0-9]+ [0-9]+ "), " 317 alice bob I T "));
  EXPECT_EQ(relayed, (Lines{":b.test 311 alice bob ubob 127.0.0.1 * :Real bob", ":b.test 312 alice bob b.test :",
                            ":b.test 317 alice bob I T :seconds idle, signon time",
                            ":b.test 318 alice bob :End of /WHOIS list."}));

  alice.SendLine("MOTD bob");
  EXPECT_EQ(UntilRemotePong(alice, "alice"), Lines{":b.test 376 alice :End of /MOTD command."});

  alice.SendLine("WHOIS Nowhere.Test bob");
  EXPECT_EQ(Next(alice), ":a.test 402 alice nowhere.test :No such server");
  alice.SendLine("TRACE Nowhere.Test");
  EXPECT_EQ(Next(alice), ":a.test 402 alice Nowhere.Test :No such server");
  alice.SendLine("PING alice Nowhere.Test");
  EXPECT_EQ(Next(alice), ":a.test 402 alice nowhere.test :No such server");

  // An ordinary user tracing bob learns the way and no more.
  alice.SendLine("TRACE bob");
  EXPECT_EQ(UntilRemotePong(alice, "alice"), Lines{":a.test 200 alice Link Loquorium.1.4-0 bob b.test"});
  ASSERT_TRUE(Oper(alice, "alice", "secret"));
  ASSERT_TRUE(WaitUntilAnswered(*pair.bob, "WHOIS alice", " 313 ", "alice"));
  alice.SendLine("TRACE bob");
  EXPECT_EQ(WithoutSeconds(UntilRemotePong(alice, "alice")),
            (Lines{":a.test 200 alice Link Loquorium.1.4-0 bob b.test",
                   ":b.test 205 alice User 0 bob[ubob@127.0.0.1] S"}));
  alice.SendLine("TRACE B.test");
  EXPECT_EQ(WithoutSeconds(UntilRemotePong(alice, "alice")),
            (Lines{":a.test 200 alice Link Loquorium.1.4-0 B.test b.test",
                   ":b.test 206 alice Server 1000 0S 0C a.test *!*@b.test S",
                   ":b.test 205 alice User 0 bob[ubob@127.0.0.1] S"}));
  // This server's own trace, for comparison: the link, and alice herself.
  alice.SendLine("TRACE");
  EXPECT_EQ(WithoutSeconds({Next(alice), Next(alice)}),
            (Lines{":a.test 206 alice Server 1000 0S 0C b.test *!*@a.test S",
                   ":a.test 204 alice Operator 0 alice[ualice@127.0.0.1] S"}));
  Sync(alice, "a.test");
}

// Behind a hub the answers travel two links back: the hub passes them on
// to the asker's server.
TEST_F(ForwardingE2eTest, AServerBehindTheHubAnswersThroughIt) {
  auto [a, b, c] = NewChain();
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(c.Start());
  auto carol = Client(c, "carol");
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  ASSERT_TRUE(WaitUntilKnown(*alice, "carol"));

  // Every server on the way tells its next hop.
  alice->SendLine("TRACE carol");
  EXPECT_EQ(Next(*alice), ":a.test 200 alice Link Loquorium.1.4-0 carol b.test");
  EXPECT_EQ(Next(*alice), ":b.test 200 alice Link Loquorium.1.4-0 carol c.test");
  alice->SendLine("PING a.test c.test");
  EXPECT_EQ(Next(*alice), ":c.test PONG c.test alice");
  alice->SendLine("LUSERS * c.test");
  EXPECT_EQ(Next(*alice), ":c.test 251 alice :There are 2 users and 0 invisible on 3 servers");
  EXPECT_EQ(NextWith(*alice, " 255 "), ":c.test 255 alice :I have 1 clients and 1 servers");
  alice->SendLine("PING alice c.test");
  EXPECT_EQ(NextWith(*alice, " PONG "), ":c.test PONG c.test alice");
}

}  // namespace
