// Where a call for help travels (the local HelpOp users, and the links by
// network style and peer version), and that a DIE over a link stops
// nothing: in-process, with connections that keep what is queued for them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "runtime/hash_table.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// alice asks; helper (local, mode h) and plain (local) listen; far and
// farhelp (mode h) sit behind a.test (version 140). b.test announced 122,
// old.test 110.
class HelpRelayTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    AcceptLines();
    for (auto* c : {&alice, &helper, &plain}) Open(*c);
    const struct {
      std::unique_ptr<CapturingConnection>* c;
      const char* name;
      const char* version;
    } links[] = {{&linkA, "a.test", "140"}, {&linkB, "b.test", "122"}, {&linkOld, "old.test", "110"}};
    for (const auto& l : links) {
      Open(*l.c);
      AddLink(**l.c, l.name, l.version);
      (*l.c)->nick = l.name;
    }
    Local("alice", *alice);
    Local("helper", *helper)->helpOp = true;
    Local("plain", *plain);
    AddUser("far", {.via = linkA.get()});
    AddUser("farhelp", {.via = linkA.get()})->helpOp = true;
  }

  void Open(std::unique_ptr<CapturingConnection>& c) {
    c = OpenClient();
    ASSERT_TRUE(c->OnOpen(0));
  }
  IrcUser* Local(const std::string& nick, CapturingConnection& c) {
    IrcUser* user = AddUser(nick, {.via = &c});
    c.registered = true;
    return user;
  }
  // What each connection received: alice, helper, plain, a, b, old.
  std::vector<Lines> Received() {
    std::vector<Lines> all;
    for (auto* c : {&alice, &helper, &plain, &linkA, &linkB, &linkOld}) all.push_back((*c)->Take());
    return all;
  }

  std::unique_ptr<CapturingConnection> alice, helper, plain, linkA, linkB, linkOld;
};

TEST_F(HelpRelayTest, ReachesTheHelpOpsAndTheLinksThatKnowIt) {
  const std::string fromAlice = ":irc.test NOTICE helper :*** HelpOp from alice: lost";
  const Lines none;
  const struct {
    int style;
    CapturingConnection* from;  // null: a.test
    std::string line;
    std::vector<Lines> expected;  // alice, helper, plain, a, b, old
  } cases[] = {
      // Style 0: a peer below version 122 does not get it.
      {0, alice.get(), "HELP :lost", {none, {fromAlice}, none, {":alice HELP :lost"}, {":alice HELP :lost"}, none}},
      // Trailing white space is cut; control characters pass as they are.
      {0, alice.get(), "HELP lost \t ", {none, {fromAlice}, none, {":alice HELP :lost"}, {":alice HELP :lost"}, none}},
      {0,
       alice.get(),
       "HELP :\x01\x02ring\x07",
       {none,
        {":irc.test NOTICE helper :*** HelpOp from alice: \x01\x02ring\x07"},
        none,
        {":alice HELP :\x01\x02ring\x07"},
        {":alice HELP :\x01\x02ring\x07"},
        none}},
      // A helper hears its own call.
      {0,
       helper.get(),
       "HELP :me",
       {none,
        {":irc.test NOTICE helper :*** HelpOp from helper: me"},
        none,
        {":helper HELP :me"},
        {":helper HELP :me"},
        none}},
      // Style 2 asks no version.
      {2,
       alice.get(),
       "HELP :lost",
       {none, {fromAlice}, none, {":alice HELP :lost"}, {":alice HELP :lost"}, {":alice HELP :lost"}}},
      // Styles without the feature: nobody.
      {1, alice.get(), "HELP :lost", {none, none, none, none, none, none}},
      {3, alice.get(), "HELP :lost", {none, none, none, none, none, none}},
      // From a link: the local helpers, and on to the other links only.
      {0,
       nullptr,
       ":far HELP :lost too",
       {none, {":irc.test NOTICE helper :*** HelpOp from far: lost too"}, none, none, {":far HELP :lost too"}, none}},
      // A remote sender without a text gets no list.
      {0, nullptr, ":far HELP", {none, none, none, none, none, none}},
  };
  for (const auto& c : cases) {
    theIrcConfig().netStyle = c.style;
    CapturingConnection* from = c.from != nullptr ? c.from : linkA.get();
    EXPECT_TRUE(from->OnLine(kLineReceived, c.line.c_str())) << c.line;
    EXPECT_EQ(Received(), c.expected) << "style " << c.style << ": " << c.line;
  }
}

TEST_F(HelpRelayTest, DieOverALinkStopsNothing) {
  guard.Acquire();
  IrcUser* far = static_cast<IrcUser*>(UserTable().Find("far"));
  far->isOperator = true;
  far->globalOperator = true;
  guard.Release();
  EXPECT_TRUE(linkA->OnLine(kLineReceived, ":far DIE"));
  EXPECT_FALSE(server->IsServerStopping());
  EXPECT_EQ(theIrcConfig().shutdownReason, "");
  EXPECT_EQ(Received(), std::vector<Lines>(6));
}

}  // namespace
