// SHUN and SILENCE on two linked servers: each server's lists stay its own,
// and they hold back messages that come in over the link.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/irc/link_e2e_fixture.h"

namespace {

class ShunSilenceE2eTest : public LinkE2eTest {
 protected:
  // a.test dials b.test; alice and carol on a, bob and the operator olga on
  // b, all in #room and known everywhere.
  void SetUp() override {
    a = &NewNode("a.test");
    b = &NewNode("b.test");
    a->AddLink(*b, true, "b2a", "a2b");
    b->AddLink(*a, false, "a2b", "b2a");
    b->AddOperator("oper", "letmein");
    ASSERT_TRUE(b->Start());
    bob = Client(*b, "bob");
    olga = Client(*b, "olga");
    ASSERT_TRUE(Oper(*olga, "oper", "letmein"));
    // Reader modes off: olga is to hear only what the test says.
    olga->SendLine("MODE olga -wsgc");
    NextWith(*olga, " MODE olga :-");
    ASSERT_TRUE(a->Start());
    alice = Client(*a, "alice");
    carol = Client(*a, "carol");
    ASSERT_TRUE(WaitUntilKnown(*alice, "olga"));
    ASSERT_TRUE(WaitUntilKnown(*bob, "carol"));
    alice->SendLine("JOIN #room");
    NextWith(*alice, " 366 ");
    ASSERT_TRUE(WaitUntilAnswered(*bob, "NAMES #room", " 353 ", "@alice"));
    carol->SendLine("JOIN #room");
    NextWith(*carol, " 366 ");
    // bob joins only once both are members on b.test too, so that no JOIN
    // of theirs comes to bob afterwards.
    ASSERT_TRUE(WaitUntilAnswered(*bob, "NAMES #room", " 353 ", "carol"));
    bob->SendLine("JOIN #room");
    NextWith(*bob, " 366 ");
    ASSERT_TRUE(WaitUntilAnswered(*alice, "NAMES #room", " 353 ", "bob"));
    EXPECT_EQ(NextWith(*carol, " JOIN "), ":" + Prefix("bob") + " JOIN :#room");
    QuietAll();
  }
  void QuietAll() {
    Sync(*alice, "a.test");
    Sync(*carol, "a.test");
    Sync(*bob, "b.test");
    Sync(*olga, "b.test");
  }
  // alice speaks to target, then carol, whose lines take the same way over
  // the link, says "marker" to bob: bob's next line shows whether alice's
  // came first.
  void AliceThenMarker(const std::string& target) {
    alice->SendLine("PRIVMSG " + target + " :from alice");
    Sync(*alice, "a.test");
    carol->SendLine("PRIVMSG bob :marker");
    if (target == "#room") {
      EXPECT_EQ(Next(*carol), ":" + Prefix("alice") + " PRIVMSG #room :from alice");
    }
    Sync(*carol, "a.test");
  }

  Node* a = nullptr;
  Node* b = nullptr;
  std::unique_ptr<LineClient> alice, carol, bob, olga;
};

TEST_F(ShunSilenceE2eTest, ASilenceHoldsBackSendersFromTheOtherServer) {
  bob->SendLine("SILENCE +alice");
  EXPECT_EQ(Next(*bob), ":" + Prefix("bob") + " SILENCE +alice!*@*");
  for (const std::string target : {"bob", "#room"}) {
    AliceThenMarker(target);
    EXPECT_EQ(Next(*bob), ":" + Prefix("carol") + " PRIVMSG bob :marker") << target;
  }
  QuietAll();
  // The list is bob's on b.test alone: nothing of it went to a.test.
  alice->SendLine("SILENCE");
  EXPECT_EQ(Next(*alice), ":a.test 272 alice :End of Silence List");
  bob->SendLine("SILENCE -*");
  EXPECT_EQ(Next(*bob), ":" + Prefix("bob") + " SILENCE -*");
  AliceThenMarker("bob");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG bob :from alice");
  EXPECT_EQ(Next(*bob), ":" + Prefix("carol") + " PRIVMSG bob :marker");
  QuietAll();
}

TEST_F(ShunSilenceE2eTest, AShunHoldsBackWhatComesInOverTheLinkAndStaysOnItsServer) {
  olga->SendLine("SHUN *!ualice@*");
  EXPECT_EQ(Next(*olga), ":" + Prefix("olga") + " SHUN +*!ualice@*");
  for (const std::string target : {"bob", "#room"}) {
    AliceThenMarker(target);
    EXPECT_EQ(Next(*bob), ":" + Prefix("carol") + " PRIVMSG bob :marker") << target;
  }
  // On a.test alice is not shunned: carol hears her.
  alice->SendLine("PRIVMSG carol :still here");
  EXPECT_EQ(Next(*carol), ":" + Prefix("alice") + " PRIVMSG carol :still here");
  QuietAll();
  // The shun list went nowhere; b.test's is listed to its users.
  alice->SendLine("SHUN");
  EXPECT_EQ(Next(*alice), ":a.test 292 alice :End of Shun List");
  bob->SendLine("SHUN");
  EXPECT_EQ(Next(*bob), ":b.test 291 bob :*!ualice@*");
  EXPECT_EQ(Next(*bob), ":b.test 292 bob :End of Shun List");
  olga->SendLine("SHUN -*!ualice@*");
  EXPECT_EQ(Next(*olga), ":" + Prefix("olga") + " SHUN -*!ualice@*");
  AliceThenMarker("bob");
  EXPECT_EQ(Next(*bob), ":" + Prefix("alice") + " PRIVMSG bob :from alice");
  EXPECT_EQ(Next(*bob), ":" + Prefix("carol") + " PRIVMSG bob :marker");
  QuietAll();
}

}  // namespace
