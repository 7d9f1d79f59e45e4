// Netsplits in-process, for what real peers of ours never do: SQUIT in the
// name of a user who may not ask for it, a connection ending after its link
// was split already or after its record went, a connection that does not
// carry the record it names, a stale entry in a server's nick list.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

int CountStarting(const Lines& lines, const std::string& start) {
  return static_cast<int>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(start, 0) == 0; }));
}

class NetsplitTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    peerConn = OpenLink("peer.test");
    otherConn = OpenLink("other.test");
    peer = peerConn->serverLink;
    other = otherConn->serverLink;
    behind = AddServerBehind(peer, "far.test");
    rob = AddUser("rob", {.via = peerConn.get()});
    rop = AddUser("rop", {.via = peerConn.get()});
    rop->isOperator = true;
    olly = AddUser("olly", {.via = otherConn.get()});
    TakeAll();
  }
  bool Exists(const std::string& nick) {
    guard.Acquire();
    const bool found = UserTable().Find(nick) != nullptr;
    guard.Release();
    return found;
  }

  std::unique_ptr<CapturingConnection> peerConn, otherConn;
  ServerLink *peer, *other, *behind;
  IrcUser *rob, *rop, *olly;
};

// A peer speaks for its operators and its servers: SQUIT in the name of
// anybody else does nothing, and a split it asks for is told back to it.
TEST_F(NetsplitTest, SquitOverALinkNeedsAnOperatorOrAServer) {
  struct Case {
    const char* prefix;
    bool acts;
  } cases[] = {{"rob", false}, {"rop", true}, {"", true}, {"peer.test", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    peerConn->nick = c.prefix;
    EXPECT_EQ(Run(*peerConn, &IrcConnection::OnSquit, "other.test :away with it"), 0);
    EXPECT_EQ(other->state == kLinkLinked, !c.acts);
    EXPECT_EQ(Exists("olly"), !c.acts);
    const Lines told = peerConn->Take();
    EXPECT_EQ(CountStarting(told, "SQUIT other.test :away with it"), c.acts ? 1 : 0);
    if (!c.acts) continue;
    // Put back for the next case.
    guard.Acquire();
    other->state = kLinkLinked;
    other->closing = false;
    other->connectionId = otherConn->GetConnectionId();
    guard.Release();
    olly = AddUser("olly", {.via = otherConn.get()});
    TakeAll();
  }
}

// SQUIT of a server behind a link arriving over that very link: the far
// side did the split, and this side only follows it.
TEST_F(NetsplitTest, AnAnnouncedSplitBehindTheLinkIsFollowedQuietly) {
  AddUser("faye", {.via = peerConn.get(), .serverName = "far.test"});
  guard.Acquire();
  std::erase(peer->nicks, "faye");
  behind->nicks.push_back("faye");
  guard.Release();
  peerConn->nick = "";
  EXPECT_EQ(Run(*peerConn, &IrcConnection::OnSquit, "far.test :peer.test far.test"), 0);
  EXPECT_FALSE(Exists("faye"));
  EXPECT_TRUE(Exists("rob"));
  EXPECT_EQ(peer->children.size(), 0u);
  EXPECT_EQ(otherConn->Take(), (Lines{":faye QUIT :peer.test far.test",
                                     "SQUIT far.test :peer.test far.test"}));
  EXPECT_EQ(peerConn->Take(), Lines{});
}

// A connection whose link was split already (its own SQUIT, a ping
// time-out, a refusal) splits nothing more when it then closes, also when
// the split deleted its record.
TEST_F(NetsplitTest, AConnectionEndingAfterItsSplitSplitsNothingMore) {
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "record dropped from the configuration" : "record kept");
    peer->deleteOnRemoval = dropped;
    peerConn->nick = "";
    EXPECT_EQ(Run(*peerConn, &IrcConnection::OnSquit, ":going"), -1);
    EXPECT_EQ(CountStarting(otherConn->Take(), "SQUIT peer.test :going"), 1);
    EXPECT_EQ(Run(*peerConn, &IrcConnection::OnPeerClosed, ""), -1);
    EXPECT_EQ(Run(*peerConn, &IrcConnection::OnSocketError, ""), -1);
    EXPECT_EQ(otherConn->Take(), Lines{});
    if (dropped) break;
    EXPECT_EQ(peer->state, kLinkNotLinked);
    // Linked again for the second round.
    guard.Acquire();
    peer->state = kLinkLinked;
    peer->closing = false;
    peerConn->registered = true;
    peerConn->stateMachine.state = 2;
    guard.Release();
  }
  guard.Acquire();
  EXPECT_EQ(std::count_if(theIrcConfig().serverLinks.begin(), theIrcConfig().serverLinks.end(),
                          [](const auto& link) { return link->name == "peer.test"; }),
            0);
  guard.Release();
}

// A connection that names a record carried by another connection (an old
// attempt of the same link, say) leaves that live link alone when it breaks.
TEST_F(NetsplitTest, ABrokenConnectionLeavesALinkLiveThroughAnotherOne) {
  auto stale = OpenClient();
  stale->serverLink = peer;
  stale->outgoing = true;
  EXPECT_EQ(Run(*stale, &IrcConnection::OnSocketError, ""), -1);
  EXPECT_EQ(Run(*stale, &IrcConnection::OnPeerClosed, ""), -1);
  EXPECT_EQ(peer->state, kLinkLinked);
  EXPECT_EQ(behind->state, kLinkLinked);
  EXPECT_TRUE(Exists("rob"));
  EXPECT_EQ(otherConn->Take(), Lines{});
}

// A user whose nick is still on the split server's list but who sits on
// another server now stays, and loses the split mark, so that its own exit
// later leaves its server's list as it should.
TEST_F(NetsplitTest, AUserNotExitedInASplitLosesItsSplitMark) {
  guard.Acquire();
  other->nicks.push_back("rob");
  rob->serverName = "other.test";
  guard.Release();
  EXPECT_EQ(Run(*peerConn, &IrcConnection::OnPeerClosed, ""), -1);
  ASSERT_TRUE(Exists("rob"));
  EXPECT_FALSE(rob->split);
  EXPECT_FALSE(Exists("rop"));
}

}  // namespace
