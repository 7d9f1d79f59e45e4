// The server tree's own operations: sending on a link, the greeting of a new
// link, the descriptions with the services marker, and the walks that
// introduce a subtree or list it for LINKS.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "irc/host_mask.h"
#include "irc/server_link.h"
#include "runtime/message.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Each test starts with one direct link, hub.test, so what the server sends to hub or to a server
// behind it can be read from peerConn.
class ServerTreeTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    peerConn = OpenLink("hub.test");
    hub = peerConn->serverLink;
    hub->server = server.get();
  }
  void TearDown() override {
    // Servers that a test hung below a link with AddServerBehind are removed here, before the base
    // fixture tears down its own state.
    for (auto& link : theIrcConfig().serverLinks) link->DeleteChildren();
    IrcStateTest::TearDown();
  }

  std::unique_ptr<CapturingConnection> peerConn;
  ServerLink* hub = nullptr;
};

// Send's return value and the captured output must agree. The closing flag wins over the linked
// state: a record that is linked but closing queues nothing.
TEST_F(ServerTreeTest, SendQueuesOnlyOnALinkedRecordThatIsNotClosing) {
  ServerLink* leaf = AddServerBehind(hub, "leaf.test");
  struct Case {
    const char* what;
    int state;
    bool closing;
    bool queued;
  } cases[] = {
      {"linked", kLinkLinked, false, true},
      {"connecting", kLinkConnecting, false, false},
      {"not linked", kLinkNotLinked, false, false},
      {"closing", kLinkLinked, true, false},
  };
  for (const Case& c : cases) {
    hub->state = c.state;
    hub->closing = c.closing;
    // A message goes to a connection once, so each case has its own.
    EXPECT_EQ(hub->Send(MakeMessage<Message>("PING :x").get()), c.queued) << c.what;
    EXPECT_EQ(peerConn->Take(), c.queued ? Lines{"PING :x"} : Lines{}) << c.what;
  }
  // A server behind the link is reached through the link's connection.
  hub->state = kLinkLinked;
  hub->closing = false;
  EXPECT_TRUE(leaf->Send(MakeMessage<Message>("PING :x").get()));
  EXPECT_EQ(peerConn->Take(), Lines{"PING :x"});
}

TEST_F(ServerTreeTest, IntroductionByNetworkStyle) {
  IrcConfig& config = theIrcConfig();
  config.description = "Test server";
  config.servicesNick = "NickServ";
  hub->passwordOut = "secret";
  // Send refuses in this state, but the greeting has to go out while the link is still connecting.
  // The closing flag is set beforehand to show that SendIntroduction clears it.
  hub->state = kLinkConnecting;
  hub->closing = true;
  EXPECT_EQ(LinkVersionDigits(), "140");

  hub->SendIntroduction();
  EXPECT_FALSE(hub->closing);
  EXPECT_EQ(peerConn->Take(), (Lines{"PASS :secret XXLQ140XX", "SERVER irc.test 1 :Test server#%N~NickServ"}));

  // Without a services nick the marker still ends the description.
  config.servicesNick.clear();
  hub->SendIntroduction();
  EXPECT_EQ(peerConn->Take(), (Lines{"PASS :secret XXLQ140XX", "SERVER irc.test 1 :Test server#%N~"}));

  // The nick is set again so that only the style can explain the plain greeting: style 2 drops
  // both the version word after the password and the marker after the description.
  config.netStyle = 2;
  config.servicesNick = "NickServ";
  hub->SendIntroduction();
  EXPECT_EQ(peerConn->Take(), (Lines{"PASS :secret", "SERVER irc.test 1 :Test server"}));
}

TEST_F(ServerTreeTest, DescriptionCarriesTheMarkerOnlyForAServicesServer) {
  theIrcConfig().servicesNick = "NickServ";
  hub->description = "peer";
  EXPECT_EQ(hub->GetDescription(), "peer");
  hub->providesServices = true;
  EXPECT_EQ(hub->GetDescription(), "peer#%N~NickServ");
  // Of these styles only 1 makes a peer not extended. This is the peer's style, separate from the
  // configured one that shapes our greeting.
  for (const auto& [style, extended] : {std::pair{0, true}, {1, false}, {2, true}, {3, true}}) {
    hub->peerNetStyle = style;
    EXPECT_EQ(hub->IsExtendedPeer(), extended) << style;
  }
}

// The tree is hub over mid and side, with far below mid. A SERVER line needs its parent to be
// known already, so parents go first. Its hop count is one higher than in the 364 reply, because
// the receiver is one step further away: hub is 2 there and 1 here.
TEST_F(ServerTreeTest, TreeIsIntroducedParentsFirstAndListedChildrenFirst) {
  ServerLink* mid = AddServerBehind(hub, "mid.test");
  AddServerBehind(mid, "far.test");
  AddServerBehind(hub, "side.test");
  auto other = OpenClient();
  hub->uplinkName = "irc.test";

  hub->IntroduceTree(other->GetConnectionId());
  EXPECT_EQ(other->Take(), (Lines{":irc.test SERVER hub.test 2 :peer", ":hub.test SERVER mid.test 3 :mid.test desc",
                                  ":mid.test SERVER far.test 4 :far.test desc",
                                  ":hub.test SERVER side.test 3 :side.test desc"}));

  IrcUser* alice = AddUser("alice", {.via = other.get()});
  hub->SendLinks(nullptr, alice);
  EXPECT_EQ(other->Take(), (Lines{":irc.test 364 alice far.test mid.test :3 far.test desc",
                                  ":irc.test 364 alice mid.test hub.test :2 mid.test desc",
                                  ":irc.test 364 alice side.test hub.test :2 side.test desc",
                                  ":irc.test 364 alice hub.test irc.test :1 peer"}));
  // The mask is matched against server names: mid.test and side.test contain an i. hub.test does
  // not match, yet the walk still goes down to its children.
  HostMask mask("*i*");
  hub->SendLinks(&mask, alice);
  EXPECT_EQ(other->Take(), (Lines{":irc.test 364 alice mid.test hub.test :2 mid.test desc",
                                  ":irc.test 364 alice side.test hub.test :2 side.test desc"}));
}

}  // namespace
