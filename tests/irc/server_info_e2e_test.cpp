// The server information commands and STATS across a link: the server a
// query names answers, its lines reach the asker, and a REHASH that
// arrives over a link acts only for an operator that lies behind it.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "tests/irc/link_e2e_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class ServerInfoE2eTest : public LinkE2eTest {
 protected:
  // What client receives up to b.test's answer to a PING sent after the
  // query, with times and build dates masked.
  static Lines UntilRemotePong(LineClient& client, const std::string& nick) {
    client.SendLine("PING " + nick + " b.test");
    Lines lines;
    for (;;) {
      std::string line = Next(client);
      if (line == "<nothing>" || line == ":b.test PONG b.test " + nick) return lines;
      line = std::regex_replace(
          line, std::regex("[A-Z][a-z]+day [A-Z][a-z]+ [0-9]{1,2}, [0-9]{4} -- [0-9]{1,2}:[0-9]{2} UTC"), "T");
      line = std::regex_replace(line, std::regex("compiled [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}"), "compiled D");
      line = std::regex_replace(line, std::regex("Server Up [0-9]+ days, [0-9:]+"), "Server Up U");
      line = std::regex_replace(line, std::regex(" 211 (.*) :[0-9]+$"), " 211 $1 :S");
      lines.push_back(line);
    }
  }
};

TEST_F(ServerInfoE2eTest, QueriesNamingAServerOrItsUserAreAnsweredThere) {
  Pair pair;
  pair.a = &NewNode("a.test");
  pair.b = &NewNode("b.test");
  pair.a->AddOperator("alice", "secret");
  pair.a->AddLink(*pair.b, true, "b2a", "a2b");
  pair.b->AddLink(*pair.a, false, "a2b", "b2a");
  pair.b->instance.registry.Use();
  ASSERT_TRUE(pair.b->instance.registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatContact", "Bea"));
  ASSERT_TRUE(pair.b->Start());
  pair.bob = Client(*pair.b, "bob");
  ASSERT_TRUE(pair.a->Start());
  pair.alice = Client(*pair.a, "alice");
  ASSERT_TRUE(WaitUntilKnown(*pair.alice, "bob"));
  LineClient& alice = *pair.alice;

  const std::string bPort = std::to_string(pair.b->instance.ircPort);
  const std::string bWeb = std::to_string(pair.b->instance.httpPort);
  const Lines admin = {":b.test 256 alice :Administrative info about b.test",
                       ":b.test 257 alice :", ":b.test 259 alice :Bea"};
  const struct {
    std::string line;
    Lines expected;
  } cases[] = {
      {"VERSION b.test", {":b.test 351 alice LQ1.4. b.test :n"}},
      {"VERSION bob", {":b.test 351 alice LQ1.4. b.test :n"}},
      {"TIME B.TEST", {":b.test 391 alice b.test :T"}},
      {"TIME bob", {":b.test 391 alice b.test :T"}},
      {"ADMIN b.test", admin},
      {"ADMIN bob", admin},
      {"INFO bob",
       {":b.test 371 alice :0 Registered users, 1 signed-on currently",
        ":b.test 371 alice :Loquorium version 1.4, compiled D", ":b.test 371 alice :Up since T",
        ":b.test 371 alice :To connect from the web, use URL: http://127.0.0.1:" + bWeb,
        ":b.test 371 alice :To connect from an IRC client, type  /SERVER 127.0.0.1 " + bPort,
        ":b.test 374 alice :End of /INFO list."}},
      {"STATS u b.test", {":b.test 242 alice :Server Up U", ":b.test 219 alice u :End of /STATS report"}},
      {"STATS Hx bob", {":b.test 244 alice H * * a.test 0 0", ":b.test 219 alice H :End of /STATS report"}},
      // The link is up: its line with the tenths of seconds since, and no
      // line for it among the unlinked.
      {"STATS LX :b.test",
       {":b.test 211 alice a.test[*@127.0.0.1] 0 0 0 0 0 :S", ":b.test 219 alice L :End of /STATS report"}},
      // REHASH names a server, never a user; and b.test checks its sender.
      {"REHASH bob", {":a.test 402 alice bob :No such server"}},
      {"REHASH b.test", {":b.test 481 alice :Permission Denied- You're not an IRC operator"}},
      {"REHASH b.*", {":b.test 481 alice :Permission Denied- You're not an IRC operator"}},
  };
  for (const auto& c : cases) {
    alice.SendLine(c.line);
    EXPECT_EQ(UntilRemotePong(alice, "alice"), c.expected) << c.line;
  }

  // A global operator of a.test may have b.test read its configuration.
  ASSERT_TRUE(Oper(alice, "alice", "secret"));
  ASSERT_TRUE(WaitUntilAnswered(*pair.bob, "WHOIS alice", " 313 ", "alice"));
  alice.SendLine("REHASH b.test");
  EXPECT_EQ(UntilRemotePong(alice, "alice"), Lines{":b.test 382 alice RegistryInfo :Rehashing"});
  Sync(*pair.bob, "b.test");
}

// A scripted peer x.test speaks for its own user only: its user, no
// operator, is refused; a prefix naming a's own operator or none at all
// is dropped; and a's operator, who reads the server notices, hears of no
// rehash.
TEST_F(ServerInfoE2eTest, RehashOverALinkActsOnlyForAnOperatorBehindIt) {
  Node& a = NewNode("a.test");
  a.AddOperator("boss", "secret", true);
  a.instance.registry.Use();
  const std::string entry = TempRegistry::ConfigPath("ChatServers\\x.test");
  ASSERT_TRUE(a.instance.registry.SetString(entry, "ChatServerName", "x.test"));
  ASSERT_TRUE(a.instance.registry.SetString(entry, "ChatHostName", ""));
  ASSERT_TRUE(a.instance.registry.SetString(entry, "ChatPasswdIn", "x2a"));
  ASSERT_TRUE(a.instance.registry.SetString(entry, "ChatPasswdOut", "a2x"));
  ASSERT_TRUE(a.Start());
  auto boss = Client(a, "boss");
  ASSERT_TRUE(Oper(*boss, "boss", "secret"));

  LineClient peer(a.instance.ircPort);
  ASSERT_TRUE(peer.Connected());
  peer.SendLine("PASS :x2a XXLQ140XX");
  peer.SendLine("SERVER x.test 1 :scripted peer");
  ASSERT_TRUE(peer.WaitFor("GNOTICE", nullptr, 20000));
  peer.SendLine(
      Format("NICK mallory 1 %lld umallory 10.0.0.9 x.test :Mallory", static_cast<long long>(std::time(nullptr))));
  ASSERT_TRUE(WaitUntilKnown(*boss, "mallory"));
  // The link's own notices are behind us once this PING is answered.
  boss->SendLine("PING skipped");
  NextWith(*boss, " skipped");

  peer.SendLine(":boss REHASH");
  peer.SendLine("REHASH");
  peer.SendLine(":x.test REHASH a.test");
  peer.SendLine(":mallory REHASH a.test");
  std::string line;
  ASSERT_TRUE(peer.WaitFor(" 481 ", &line, 20000));
  EXPECT_EQ(line, ":a.test 481 mallory :Permission Denied- You're not an IRC operator");
  // boss was told nothing: no 382 and no rehash notice.
  Sync(*boss, "a.test");
}

}  // namespace
