// The link handshake with scripted peers: what a new direct link is told when
// it is refused, what an accepted one gets and what it changes, and the
// servers a linked peer introduces behind itself.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/registered_nick.h"
#include "irc/server_link.h"
#include "runtime/clock.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class LinkHandshakeTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    AcceptLines();
    IrcConfig& config = theIrcConfig();
    config.description = "Test server";
    auto record = std::make_unique<ServerLink>("peer.test", 0, "");
    record->passwordIn = "in-pw";
    record->passwordOut = "out-pw";
    record->host = "peer.example";
    record->port = 6667;
    record->pingFrequency = 120;
    peer = record.get();
    config.serverLinks.push_back(std::move(record));
    conn = OpenClient();
    conn->peerHost = "peer.example";
    // The password pauses take a few milliseconds of real time.
    Clock::SetScale(1000);
  }
  void TearDown() override {
    Clock::SetScale(1);
    for (auto& link : theIrcConfig().serverLinks) link->DeleteChildren();
    IrcStateTest::TearDown();
  }

 public:
  int Pass(const std::string& text) { return Run(*conn, &IrcConnection::OnPass, text); }
  int Server(const std::string& text) { return Run(*conn, &IrcConnection::OnServer, text); }

  ServerLink* peer = nullptr;
  std::unique_ptr<CapturingConnection> conn;
};

TEST_F(LinkHandshakeTest, AcceptedIncomingLinkIsRegisteredAndGreetedBack) {
  ASSERT_EQ(Pass(":in-pw XXLQ140XX"), 0);
  EXPECT_EQ(Server("peer.test 1 :Peer server#%N~NickServ"), 0);

  EXPECT_TRUE(conn->registered);
  EXPECT_EQ(conn->serverLink, peer);
  EXPECT_EQ(peer->state, kLinkLinked);
  EXPECT_EQ(peer->connectionId, conn->GetConnectionId());
  EXPECT_EQ(peer->version, "140");
  EXPECT_EQ(peer->description, "Peer server");
  EXPECT_TRUE(peer->providesServices);
  EXPECT_EQ(peer->servicesNick, "NickServ");
  EXPECT_EQ(peer->uplinkName, "irc.test");
  EXPECT_EQ(peer->hops, 1);
  EXPECT_EQ(peer->peerNetStyle, 0);
  EXPECT_EQ(conn->pingFrequency, 120);
  // The network had no services agent yet: the first one announced is it.
  EXPECT_EQ(theIrcConfig().servicesNick, "NickServ");
  // Our greeting, the burst (nothing to tell here) and the link's notice,
  // which the new peer passes on as well.
  EXPECT_EQ(conn->Take(), (Lines{"PASS :out-pw XXLQ140XX", "SERVER irc.test 1 :Test server#%N~NickServ",
                                 ":irc.test GNOTICE :Link with peer.test[*@peer.example.6667] established."}));
}

TEST_F(LinkHandshakeTest, RefusalsTellThePeerAndLeaveTheRecord) {
  struct Case {
    const char* what;
    const char* pass;  // null: no PASS at all
    const char* server;
    std::function<void(LinkHandshakeTest&)> setup;
    const char* error;
  } cases[] = {
      {"unknown server", ":in-pw XXLQ140XX", "other.test 1 :x", nullptr, "ERROR :Server not configured"},
      {"a pattern is not a name", ":in-pw XXLQ140XX", "*.test 1 :x", nullptr, "ERROR :Server not configured"},
      {"no PASS", nullptr, "peer.test 1 :x", nullptr, "ERROR :Incompatible network styles"},
      {"another style", ":in-pw", "peer.test 1 :x", nullptr, "ERROR :Incompatible network styles"},
      {"our own name", ":in-pw XXLQ140XX", "irc.test 1 :x", nullptr, "ERROR :irc.test already exists"},
      {"wrong password", ":guess XXLQ140XX", "peer.test 1 :x", nullptr, "ERROR :Password not configured"},
      {"no incoming password configured", ":in-pw XXLQ140XX", "peer.test 1 :x",
       [](LinkHandshakeTest& t) { t.peer->passwordIn.clear(); }, "ERROR :Password not configured"},
      {"in progress", ":in-pw XXLQ140XX", "peer.test 1 :x",
       [](LinkHandshakeTest& t) {
         t.peer->state = kLinkConnecting;
         t.peer->connectionId = 99999;
       },
       "ERROR :peer.test already exists(peer.test) (in progress)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peer->Reset();
    peer->passwordIn = "in-pw";
    peer->connectionId = 0;
    peer->badPasswordCount = 0;
    conn = OpenClient();
    if (c.setup) c.setup(*this);
    const int stateBefore = peer->state;
    if (c.pass != nullptr) Pass(c.pass);
    EXPECT_EQ(Server(c.server), -1);
    EXPECT_EQ(conn->Take(), Lines{c.error});
    EXPECT_FALSE(conn->registered);
    // A refusal before the password never undoes another connection's link.
    EXPECT_EQ(peer->state, std::string(c.what) == "wrong password" ? kLinkNotLinked : stateBefore);
  }
}

TEST_F(LinkHandshakeTest, WrongPasswordsAreCountedAndARightOneClearsTheCount) {
  for (int i = 1; i <= 3; ++i) {
    conn = OpenClient();
    Pass(":guess XXLQ140XX");
    EXPECT_EQ(Server("peer.test 1 :x"), -1);
    EXPECT_EQ(peer->badPasswordCount, i);
  }
  // Past the lockout the attempt waits, then is judged as any other.
  peer->badPasswordCount = 11;
  conn = OpenClient();
  Pass(":in-pw XXLQ140XX");
  EXPECT_EQ(Server("peer.test 1 :x"), 0);
  EXPECT_EQ(peer->badPasswordCount, 0);
  EXPECT_EQ(peer->state, kLinkLinked);
}

TEST_F(LinkHandshakeTest, LinkedAndBehindDuplicatesAreRefused) {
  auto other = OpenLink("hub.test");
  ServerLink* hub = other->serverLink;
  hub->server = server.get();
  auto* behind = new ServerLink("leaf.test", 2, "leaf");
  behind->state = kLinkLinked;
  behind->throughLink = hub;
  behind->uplink = hub;
  behind->uplinkName = "hub.test";
  hub->children.push_back(behind);

  Pass(":in-pw XXLQ140XX");
  EXPECT_EQ(Server("leaf.test 1 :x"), -1);
  EXPECT_EQ(conn->Take(), (Lines{"ERROR :Server leaf.test already exists. Attempt to activate direct link to leaf.test "
                                 "which conflicts with existing server leaf.test behind hub.test"}));

  peer->state = kLinkLinked;
  peer->connectionId = other->GetConnectionId();
  conn = OpenClient();
  Pass(":in-pw XXLQ140XX");
  EXPECT_EQ(Server("peer.test 1 :x"), -1);
  EXPECT_EQ(conn->Take(), Lines{"ERROR :peer.test already exists"});
  EXPECT_EQ(peer->connectionId, other->GetConnectionId());
}

TEST_F(LinkHandshakeTest, ServersBehindALinkJoinTheTreeAndReachTheOtherLinks) {
  Pass(":in-pw XXLQ140XX");
  ASSERT_EQ(Server("peer.test 1 :Peer"), 0);
  peer->server = server.get();
  auto other = OpenLink("hub.test");
  other->serverLink->server = server.get();
  TakeAll();

  conn->nick = "peer.test";
  EXPECT_EQ(Server("far.test 2 :Far away"), 0);
  ASSERT_EQ(peer->children.size(), 1u);
  ServerLink* far = peer->children.front();
  EXPECT_EQ(far->name, "far.test");
  EXPECT_EQ(far->throughLink, peer);
  EXPECT_EQ(far->uplink, peer);
  EXPECT_EQ(far->state, kLinkLinked);
  EXPECT_EQ(far->connectionId, conn->GetConnectionId());
  EXPECT_EQ(other->Take(), Lines{":peer.test SERVER far.test 3 :Far away"});
  EXPECT_EQ(conn->Take(), Lines{});

  // An uplink that this link does not carry places nothing.
  conn->nick = "hub.test";
  EXPECT_EQ(Server("elsewhere.test 2 :x"), 0);
  EXPECT_EQ(far->children.size() + peer->children.size(), 1u);

  // Twice is a broken network: the link is split, the servers furthest
  // away first, and its next connect waits longer than after a plain end.
  conn->nick = "peer.test";
  EXPECT_EQ(Server("far.test 2 :Again"), -1);
  EXPECT_EQ(peer->state, kLinkNotLinked);
  EXPECT_TRUE(peer->children.empty());
  EXPECT_GT(peer->lastConnectTime, Clock::Now() + 200);
  EXPECT_EQ(other->Take(),
            (Lines{"SQUIT far.test :Network is reconfiguring", "SQUIT peer.test :Network is reconfiguring"}));
}

TEST_F(LinkHandshakeTest, ALeafMayNotIntroduceServers) {
  peer->leaf = true;
  Pass(":in-pw XXLQ140XX");
  ASSERT_EQ(Server("peer.test 1 :Peer"), 0);
  conn->nick = "peer.test";
  EXPECT_EQ(Server("far.test 2 :Far"), -1);
  EXPECT_TRUE(peer->children.empty());
}

TEST_F(LinkHandshakeTest, AnotherServicesAgentIsRefused) {
  theIrcConfig().servicesNick = "NickServ";
  Pass(":in-pw XXLQ140XX");
  EXPECT_EQ(Server("peer.test 1 :Peer#%N~OtherServ"), -1);
  const Lines lines = conn->Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("ERROR :This server is receiving its Nickname services from NickServ (on ?).  Cannot "
                           "connect to peer.test because it is using OtherServ for Nickname Services",
                           0),
            0u)
      << lines[0];
  EXPECT_NE(peer->state, kLinkLinked);
}

// What a linked peer may not do: speak for users and servers that are not
// behind it, introduce half a user, name this server, or send garbage.
TEST_F(LinkHandshakeTest, HostileLinkLinesChangeNothingHere) {
  auto aliceConn = OpenClient();
  IrcUser* alice = AddUser("alice", {.via = aliceConn.get()});
  AddRoom("#room", {alice});
  ASSERT_TRUE(conn->OnOpen(0));
  Pass(":in-pw XXLQ140XX");
  ASSERT_EQ(Server("peer.test 1 :Peer"), 0);
  TakeAll();

  std::vector<std::string> lines = {
      ":alice PRIVMSG #room :forged",
      ":alice TOPIC #room :forged",
      ":alice QUIT :forged",
      ":alice NICK mallory",
      ":elsewhere.test SERVER new.test 2 :x",
      "NICK",
      "NICK ghost 2",
      "NICK ghost 2 1700000000 ughost",
      ":alice KILL alice :forged",
  };
  std::uint32_t seed = 0x11ce;
  for (int i = 0; i < 1000; ++i) {
    std::string line;
    const int length = static_cast<int>((seed = seed * 1103515245 + 12345) >> 24);
    for (int j = 0; j < length; ++j) line += static_cast<char>(((seed = seed * 1103515245 + 12345) >> 16) & 0xff);
    if (i % 3 == 0) line = ":peer.test " + line;
    lines.push_back(line);
  }
  // None of it is a reason to drop the link either.
  for (const std::string& line : lines) ASSERT_TRUE(conn->OnLine(kLineReceived, line.c_str())) << line;
  // A server named like this one is a loop: the link goes, nothing is added.
  EXPECT_FALSE(conn->OnLine(kLineReceived, ":peer.test SERVER irc.test 2 :me"));

  guard.Acquire();
  EXPECT_EQ(FindUser("alice"), alice);
  EXPECT_EQ(alice->nick, "alice");
  EXPECT_EQ(FindUser("ghost"), nullptr);
  EXPECT_EQ(FindUser("mallory"), nullptr);
  IrcChannel* room = FindChannel("#room");
  ASSERT_NE(room, nullptr);
  EXPECT_TRUE(room->topic.empty());
  EXPECT_TRUE(peer->children.empty());
  guard.Release();
  EXPECT_EQ(aliceConn->Take(), Lines{});
}

// A user introduced over a link under a registered nick it has not proved:
// a peer that provides nickname services is asked to challenge it, any
// other is told that the nick cannot be used there.
TEST_F(LinkHandshakeTest, ARegisteredNickFromALinkIsChallengedOrRefused) {
  struct Case {
    const char* what;
    const char* description;
    const char* expected;
  } cases[] = {
      {"services peer", "Peer#%N~NickServ", ":irc.test CHALLENGE owner pw"},
      {"peer without services", "Peer",
       ":irc.test NOTICE owner :Nickname is registered, and your server does not support registered nicknames. You "
       "must change your nick (command: /NICK nickname)"},
  };
  IrcConfig& config = theIrcConfig();
  config.useRegisteredNicks = true;
  guard.Acquire();
  new RegisteredNick("owner", "pw", "", "RN1", &config.registeredNicks, 1, 1);
  guard.Release();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetTables();
    peer->Reset();
    theIrcConfig().servicesNick.clear();
    conn = OpenClient();
    ASSERT_TRUE(conn->OnOpen(0));
    Pass(":in-pw XXLQ140XX");
    ASSERT_EQ(Server(std::string("peer.test 1 :") + c.description), 0);
    conn->Take();
    ASSERT_TRUE(conn->OnLine(kLineReceived, "NICK owner 1 1700000000 uowner host.example peer.test :Real owner"));
    EXPECT_EQ(conn->Take(), Lines{c.expected});
  }
  guard.Acquire();
  config.registeredNicks.Clear();
  config.registeredNicks.Init();
  guard.Release();
  config.useRegisteredNicks = false;
}

// What PASS's capability text says of a peer: our own kind with its version,
// a timestamping peer of another kind (warned), or a plain one.
TEST_F(LinkHandshakeTest, PassClassifiesThePeer) {
  struct Case {
    const char* pass;
    int serverStyle;
    int peerStyle;
    const char* version;
    bool warned;
  } cases[] = {
      {":pw", 0, 1, "", false},
      {":pw abLQ", 0, 1, "", false},  // four characters are never ours
      {":pw ablqXX", 0, 0, "110", false},
      {":pw abLQ150XX", 0, 0, "150", false},
      {":pw TS", 0, 1, "", true},
      {":pw QQTS", 0, 1, "", true},
      {":pw", 2, 2, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pass);
    theIrcConfig().netStyle = c.serverStyle;
    conn = OpenClient();
    conn->peerHost = "peer.example";
    conn->peerAddress = "127.0.0.9";
    EXPECT_EQ(Pass(c.pass), 0);
    EXPECT_EQ(conn->peerNetStyle, c.peerStyle);
    EXPECT_EQ(conn->peerVersion, c.version);
    EXPECT_EQ(conn->passPassword, "pw");
    const Lines warning = {
        "ERROR :Warning: IRCD server at peer.example[127.0.0.9] is using TSORA extensions, which Loquorium does not "
        "support. Channels will not be timestamped"};
    EXPECT_EQ(conn->Take(), c.warned ? warning : Lines{});
  }
}

}  // namespace

// A user named like the server that has just linked loses to the server:
// this server kills it, its room here sees the QUIT and the other links
// the KILL; the new link hears of neither.
TEST_F(LinkHandshakeTest, AUserNamedLikeTheLinkingServerIsKilled) {
  auto otherConn = OpenLink("other.test");
  auto aliceConn = OpenClient();
  IrcUser* alice = AddUser("alice", {.via = aliceConn.get()});
  IrcUser* named = AddUser("peer.test", {.via = otherConn.get()});
  AddRoom("#room", {alice, named});
  TakeAll();
  Pass(":in-pw XXLQ140XX");
  ASSERT_EQ(Server("peer.test 1 :Peer"), 0);

  guard.Acquire();
  EXPECT_EQ(FindUser("peer.test"), nullptr);
  guard.Release();
  const std::string reason = "Nick collision -- with server of same name";
  EXPECT_EQ(aliceConn->Take(), Lines{":peer.test!upeer.test@host.example QUIT :Killed (irc.test (" + reason + "))"});
  const Lines other = otherConn->Take();
  ASSERT_FALSE(other.empty());
  EXPECT_EQ(other[0], ":irc.test KILL peer.test :irc.test[]!irc.test (" + reason + ")");
  for (const std::string& line : conn->Take()) {
    EXPECT_EQ(line.find("KILL"), std::string::npos) << line;
    EXPECT_EQ(line.find("QUIT"), std::string::npos) << line;
  }
}
