// LINKS across a chain of real processes a.test - b.test - c.test: the tree
// as a.test sees it, deepest server first, then a.test itself.
#include <gtest/gtest.h>

#include "tests/irc/link_e2e_fixture.h"

namespace {

// A suite of its own: the fixture lives in the header's unnamed namespace,
// so each file that includes it has its own class of that name.
class LinksQueryE2eTest : public LinkE2eTest {};

TEST_F(LinksQueryE2eTest, LinksListsTheTreeDeepestFirst) {
  auto [a, b, c] = NewChain();
  for (Node* node : {&a, &b, &c}) {
    node->instance.registry.Use();
    ASSERT_TRUE(node->instance.registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatUid",
                                                  "Server " + node->name));
  }
  ASSERT_TRUE(b.Start());
  ASSERT_TRUE(c.Start());
  auto carol = Client(c, "carol");
  ASSERT_TRUE(a.Start());
  auto alice = Client(a, "alice");
  ASSERT_TRUE(WaitUntilKnown(*alice, "carol"));

  alice->SendLine("LINKS");
  EXPECT_EQ(Next(*alice), ":a.test 364 alice c.test b.test :2 Server c.test");
  EXPECT_EQ(Next(*alice), ":a.test 364 alice b.test a.test :1 Server b.test");
  EXPECT_EQ(Next(*alice), ":a.test 364 alice a.test a.test :0 Server a.test");
  EXPECT_EQ(Next(*alice), ":a.test 365 alice * :End of /LINKS list.");
  Sync(*alice, "a.test");
}

}  // namespace
