// KILL across two linked servers, each a real process: who may kill, what
// the victim reads before its connection closes, and what the rooms on
// both sides see of a local and of a remote kill.
#include "tests/irc/link_e2e_fixture.h"

namespace {

// A suite of its own: the shared fixture is defined anew in each file.
class KillE2eTest : public LinkE2eTest {};

// a.test holds the operator oper and alice, b.test bob and carol; all four
// share #net.
TEST_F(KillE2eTest, OperatorKillsHereAndAcrossTheLink) {
  Pair pair;
  pair.a = &NewNode("a.test");
  pair.b = &NewNode("b.test");
  pair.a->AddLink(*pair.b, true, "b2a", "a2b");
  pair.b->AddLink(*pair.a, false, "a2b", "b2a");
  pair.a->AddOperator("killer", "sesame");
  pair.a->instance.registry.Use();
  ASSERT_TRUE(pair.a->instance.registry.SetDword(TempRegistry::ConfigPath("ChatSecurity"), "ChatAudit", 1));
  ASSERT_TRUE(pair.b->Start());
  pair.bob = Client(*pair.b, "bob");
  auto carol = Client(*pair.b, "carol");
  ASSERT_TRUE(pair.a->Start());
  pair.alice = Client(*pair.a, "alice");
  auto oper = Client(*pair.a, "oper");
  ASSERT_TRUE(WaitUntilKnown(*pair.alice, "bob"));
  ASSERT_TRUE(WaitUntilKnown(*pair.bob, "alice"));
  LineClient& alice = *pair.alice;
  LineClient& bob = *pair.bob;

  oper->SendLine("KILL bob :not yet");
  EXPECT_EQ(Next(*oper), ":a.test 481 oper :Permission Denied- You're not an IRC operator");
  ASSERT_TRUE(Oper(*oper, "killer", "sesame"));

  // One join at a time, each seen everywhere before the next, so that
  // every client's lines come in a known order.
  ASSERT_NO_FATAL_FAILURE(JoinBoth(pair, "#net"));
  NextWith(bob, " 366 ");
  NextWith(alice, "bob!");
  carol->SendLine("JOIN #net");
  NextWith(*carol, " 366 ");
  NextWith(bob, "carol!");
  NextWith(alice, "carol!");
  oper->SendLine("JOIN #net");
  NextWith(*oper, " 366 ");
  for (LineClient* member : {&alice, &bob, carol.get()}) NextWith(*member, "oper!");
  Sync(alice, "a.test");
  Sync(*oper, "a.test");
  Sync(bob, "b.test");
  Sync(*carol, "b.test");

  // A local kill: the victim is told and closed; the other server hears
  // only the QUIT.
  oper->SendLine("KILL alice :bye now");
  EXPECT_EQ(Next(alice), ":" + Prefix("oper") + " KILL alice :127.0.0.1!oper (bye now)");
  EXPECT_EQ(Next(alice), "ERROR :Closing Link: alice[ualice@127.0.0.1] (Local kill by oper (bye now))");
  EXPECT_TRUE(alice.WaitClosed(20000));
  EXPECT_EQ(Next(alice), "<nothing>");
  EXPECT_EQ(NextWith(*oper, " QUIT "), ":" + Prefix("alice") + " QUIT :Local kill by oper (bye now)");
  EXPECT_EQ(Next(bob), ":" + Prefix("alice") + " QUIT :Local kill by oper (bye now)");
  EXPECT_EQ(Next(*carol), ":" + Prefix("alice") + " QUIT :Local kill by oper (bye now)");
  Sync(bob, "b.test");
  EXPECT_TRUE(pair.a->instance.WaitForLog("SIGNOFF alice 127.0.0.1 \"Local kill by oper (bye now)\""))
      << pair.a->instance.Log();

  // A kill of a user of the other server: the path starts with this
  // server and the address it was ordered on; each room member sees the
  // QUIT once, from its own server.
  oper->SendLine("KILL bob :go away");
  EXPECT_EQ(Next(bob), ":" + Prefix("oper") + " KILL bob :a.test[127.0.0.1]!127.0.0.1!oper (go away)");
  EXPECT_EQ(Next(bob), "ERROR :Closing Link: bob[ubob@127.0.0.1] (Killed (oper (go away)))");
  EXPECT_TRUE(bob.WaitClosed(20000));
  EXPECT_EQ(Next(bob), "<nothing>");
  EXPECT_EQ(NextWith(*oper, " QUIT "), ":" + Prefix("bob") + " QUIT :Killed (oper (go away))");
  EXPECT_EQ(Next(*carol), ":" + Prefix("bob") + " QUIT :Killed (oper (go away))");
  Sync(*oper, "a.test");
  Sync(*carol, "b.test");
  carol->SendLine("WHOIS bob");
  EXPECT_EQ(Next(*carol), ":b.test 401 carol bob :No such nick/channel");

  // A flooder killed while it floods: the answers it has not read yet, and
  // its KILL and ERROR after them, still reach it, although more of its
  // input arrives after the kill.
  auto flooder = Client(*pair.a, "flooder");
  std::string flood;
  for (int i = 0; i < 20000; ++i) flood += Format("PING f%d\r\n", i);
  // Every PING answered before the kill: more answers wait unread than
  // the sockets' buffers hold.
  flooder->SendRaw(flood + "JOIN #flood\r\n");
  ASSERT_TRUE(WaitUntilAnswered(*oper, "NAMES #flood", " 353 ", "flooder"));
  oper->SendLine("KILL flooder :flood");
  ASSERT_TRUE(WaitUntilAnswered(*oper, "WHOIS flooder", " 401 ", "flooder"));
  flooder->SendRaw(flood);
  std::vector<std::string> last;
  std::string line;
  int answers = 0;
  while (flooder->ReadLine(line, 10000)) {
    if (line.find(" PONG ") != std::string::npos) {
      ++answers;
      continue;
    }
    if (line.find(" JOIN ") != std::string::npos ||
        line.find(" 353 ") != std::string::npos || line.find(" 366 ") != std::string::npos)
      continue;
    last.push_back(line);
  }
  EXPECT_EQ(last, (std::vector<std::string>{
                                            ":" + Prefix("oper") + " KILL flooder :127.0.0.1!oper (flood)",
                                            "ERROR :Closing Link: flooder[uflooder@127.0.0.1] (Local kill by oper (flood))"}));
  EXPECT_EQ(answers, 20000);
  EXPECT_TRUE(flooder->WaitClosed(1000));
}

}  // namespace
