// Queries that name another server, the numerics that come back for a user,
// and TRACE, with scripted peers: a link to peer.test (far.test behind it)
// and one to other.test, each carrying a user of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_connection.h"
#include "irc/server_link.h"
#include "runtime/clock.h"
#include "runtime/process_settings.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

class ForwardingTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    AcceptLines();
    aliceConn = OpenClient();
    peerConn = OpenPeer("peer.test");
    otherConn = OpenPeer("other.test");
    peer = peerConn->serverLink;
    far = AddServerBehind(peer, "far.test");
    // A configured link that is down is no way to anything.
    theIrcConfig().serverLinks.push_back(std::make_unique<ServerLink>("down.test", 1, "down"));
    alice = AddUser("alice", {.via = aliceConn.get()});
    rob = AddUser("rob", {.via = peerConn.get()});
    fred = AddUser("fred", {.via = peerConn.get(), .serverName = "far.test"});
    olga = AddUser("olga", {.via = otherConn.get()});
  }
  void TearDown() override {
    Settings().debug.store(false);
    IrcStateTest::TearDown();
  }

  // A link connection that has come through its handshake.
  std::unique_ptr<CapturingConnection> OpenPeer(const std::string& name) {
    auto c = OpenClient();
    EXPECT_TRUE(c->OnOpen(0));
    AddLink(*c, name)->server = server.get();
    return c;
  }
  int Forward(IrcUser* from, const std::string& target, bool byNick) {
    guard.Acquire();
    const int result = aliceConn->ForwardToServer(from, target, "WHOIS", "x y", byNick);
    guard.Release();
    return result;
  }
  int Trace(const std::string& text) { return Run(*aliceConn, &IrcConnection::OnTrace, text); }
  // Seconds of a trace line, which the test set to 100 ago, as " S".
  static Lines WithoutSeconds(const Lines& lines) {
    Lines shown;
    for (const std::string& line : lines) shown.push_back(std::regex_replace(line, std::regex(" 10[01]$"), " S"));
    return shown;
  }

  std::unique_ptr<CapturingConnection> aliceConn, peerConn, otherConn;
  ServerLink *peer = nullptr, *far = nullptr;
  IrcUser *alice = nullptr, *rob = nullptr, *fred = nullptr, *olga = nullptr;
};

TEST_F(ForwardingTest, AQueryIsAnsweredHereSentOnOrRefused) {
  struct Case {
    const char* target;
    bool byNick;
    bool withUser;
    int result;
    Lines toAlice, toPeer;
  } cases[] = {
      {"irc.test", false, true, 0, {}, {}},
      {"IRC.Test", false, true, 0, {}, {}},
      {":irc.test", false, true, 0, {}, {}},
      {"irc.*", false, true, 0, {}, {}},
      {"*", false, true, 0, {}, {}},
      {"alice", true, true, 0, {}, {}},
      {"far.test", false, true, 1, {}, {":alice WHOIS x y"}},
      {"F*.TEST", false, true, 1, {}, {":alice WHOIS x y"}},
      {"rob", true, true, 1, {}, {":alice WHOIS x y"}},
      {"ROB", true, true, 1, {}, {":alice WHOIS x y"}},
      {"far.test", false, false, 1, {}, {":irc.test WHOIS x y"}},
      {"Nowhere.Test", false, true, 1, {":irc.test 402 alice nowhere.test :No such server"}, {}},
      {"rob", false, true, 1, {":irc.test 402 alice rob :No such server"}, {}},
      {"down.test", false, true, 1, {":irc.test 402 alice down.test :No such server"}, {}},
      // A server asking is never told 402.
      {"Nowhere.Test", false, false, 1, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TakeAll();
    EXPECT_EQ(Forward(c.withUser ? alice : nullptr, c.target, c.byNick), c.result);
    EXPECT_EQ(aliceConn->Take(), c.toAlice);
    EXPECT_EQ(peerConn->Take(), c.toPeer);
    EXPECT_EQ(otherConn->Take(), Lines{});
  }
}

// Numerics arriving over a link go on to their user unchanged, whichever
// connection that user is reached by; what is for nobody is an unknown
// word, and a peer speaks only for what lies behind it.
TEST_F(ForwardingTest, NumericsFromALinkReachTheirUser) {
  struct Case {
    const char* line;
    Lines toAlice, toPeer, toOther;
  } cases[] = {
      {":peer.test 001 alice :Welcome", {":peer.test 1 alice :Welcome"}, {}, {}},
      {":far.test 311 ALICE bob ubob host * :Real bob", {":far.test 311 alice bob ubob host * :Real bob"}, {}, {}},
      {":rob 318 alice bob :End", {":rob 318 alice bob :End"}, {}, {}},
      {"376 alice :End of /MOTD command.", {":peer.test 376 alice :End of /MOTD command."}, {}, {}},
      {":peer.test 311 olga x", {}, {}, {":peer.test 311 olga x"}},
      {":peer.test 311 gone x", {}, {}, {}},
      {":rob 311 gone x", {}, {":irc.test 421 rob 311 :Unknown command"}, {}},
      {":other.test 001 alice :forged", {}, {}, {}},
      {":olga 001 alice :forged", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TakeAll();
    EXPECT_TRUE(peerConn->OnLine(kLineReceived, c.line));
    EXPECT_EQ(aliceConn->Take(), c.toAlice);
    EXPECT_EQ(peerConn->Take(), c.toPeer);
    EXPECT_EQ(otherConn->Take(), c.toOther);
  }
}

// Another server's answer to a PING sent on for a user goes on to that
// user, from the server the prefix names; a connection that has no user
// sends no PING on.
TEST_F(ForwardingTest, PongsFromALinkReachTheirAsker) {
  struct Case {
    const char* line;
    Lines toAlice, toOther;
  } cases[] = {
      {":far.test PONG far.test alice", {":far.test PONG far.test alice"}, {}},
      {":peer.test PONG elsewhere.test :alice", {":peer.test PONG elsewhere.test :alice"}, {}},
      {":peer.test PONG peer.test olga", {}, {":peer.test PONG peer.test olga"}},
      {":peer.test PONG peer.test gone", {}, {}},
      {":peer.test PONG peer.test", {}, {}},
      {":other.test PONG other.test alice", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    TakeAll();
    EXPECT_TRUE(peerConn->OnLine(kLineReceived, c.line));
    EXPECT_EQ(aliceConn->Take(), c.toAlice);
    EXPECT_EQ(peerConn->Take(), Lines{});
    EXPECT_EQ(otherConn->Take(), c.toOther);
  }

  auto newcomer = OpenClient();
  TakeAll();
  EXPECT_EQ(Run(*newcomer, &IrcConnection::OnPing, "x far.test"), 0);
  EXPECT_EQ(newcomer->Take(), Lines{});
  EXPECT_EQ(peerConn->Take(), Lines{});
  Run(*aliceConn, &IrcConnection::OnPing, "alice far.test");
  EXPECT_EQ(peerConn->Take(), Lines{":alice PING alice far.test"});
}

// The full trace lists the linked direct links and the local operators; an
// operator also sees the other local users. Invisible ones only where the
// asker may see them.
TEST_F(ForwardingTest, FullTraceShowsWhatTheAskerMaySee) {
  IrcUser* oscar = AddUser("oscar", {.connectionId = 901});
  IrcUser* ivan = AddUser("ivan", {.connectionId = 902});
  IrcUser* sam = AddUser("sam", {.connectionId = 903});
  IrcUser* ivy = AddUser("ivy", {.connectionId = 904});
  IrcUser* agent = AddUser("NickServ", {.connectionId = 905});
  const std::time_t ago = Clock::Now() - 100;
  guard.Acquire();
  oscar->isOperator = ivan->isOperator = agent->isOperator = agent->serviceAgent = true;
  rob->isOperator = true;
  ivan->invisible = ivy->invisible = true;
  for (IrcUser* user : {alice, oscar, ivan, sam, ivy}) user->lastLineTime.store(ago);
  peer->lastLineTime = ago;
  otherConn->serverLink->lastLineTime = ago;
  guard.Release();

  const Lines links = {":irc.test 206 alice Server 1000 0S 0C peer.test *!*@irc.test S",
                       ":irc.test 206 alice Server 1000 0S 0C other.test *!*@irc.test S"};
  auto with = [&](Lines more) {
    Lines all = links;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  const std::string oscarLine = ":irc.test 204 alice Operator 0 oscar[uoscar@host.example] S";
  const std::string ivanLine = ":irc.test 204 alice Operator 0 ivan[uivan@host.example] S";
  // An operator asking is one of the operators listed.
  const std::string aliceLine = ":irc.test 204 alice Operator 0 alice[ualice@host.example] S";
  const std::string samLine = ":irc.test 205 alice User 0 sam[usam@host.example] S";
  const std::string ivyLine = ":irc.test 205 alice User 0 ivy[uivy@host.example] S";

  struct Case {
    const char* what;
    bool inRoom, isOperator, isAdmin;  // the room is made for the first case in it
    const char* text;
    Lines expected;
  } cases[] = {
      {"ordinary user", false, false, false, "", with({oscarLine})},
      {"ordinary user naming this server", false, false, false, ":IRC.test", with({oscarLine})},
      {"operator", false, true, false, "", with({oscarLine, aliceLine, samLine})},
      {"administrator", false, true, true, "irc.*", with({ivanLine, oscarLine, aliceLine, samLine, ivyLine})},
      {"sharing a room", true, false, false, "", with({ivanLine, oscarLine})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    guard.Acquire();
    alice->isOperator = c.isOperator;
    alice->isAdmin = c.isAdmin;
    guard.Release();
    if (c.inRoom) AddRoom("#room", {alice, ivan});
    TakeAll();
    EXPECT_EQ(Trace(c.text), 0);
    Lines lines = WithoutSeconds(aliceConn->Take());
    // The user table's order is not the point here.
    std::sort(lines.begin() + 2, lines.end());
    Lines expected = c.expected;
    std::sort(expected.begin() + 2, expected.end());
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(peerConn->Take(), Lines{});
  }

  // Network style 1 shows no seconds (ivan still shares the room).
  theIrcConfig().netStyle = 1;
  guard.Acquire();
  alice->isOperator = false;
  alice->isAdmin = false;
  guard.Release();
  Trace("");
  EXPECT_EQ(aliceConn->Take(), (Lines{":irc.test 206 alice Server 1000 0S 0C peer.test *!*@irc.test",
                                      ":irc.test 206 alice Server 1000 0S 0C other.test *!*@irc.test",
                                      ":irc.test 204 alice Operator 0 ivan[uivan@host.example]",
                                      ":irc.test 204 alice Operator 0 oscar[uoscar@host.example]"}));
}

TEST_F(ForwardingTest, TraceOfAUserOrServerElsewhereGoesOnFromHere) {
  IrcUser* oscar = AddUser("oscar", {.connectionId = 901});
  IrcUser* ivy = AddUser("ivy", {.connectionId = 904});
  guard.Acquire();
  oscar->isOperator = true;
  ivy->invisible = true;
  oscar->lastLineTime.store(Clock::Now() - 100);
  ivy->lastLineTime.store(Clock::Now() - 100);
  guard.Release();

  struct Case {
    const char* text;
    bool asOperator;
    bool debug;
    Lines toAlice, toPeer;
  } cases[] = {
      {"rob", false, false, {":irc.test 200 alice Link Loquorium.1.4-0 rob peer.test"}, {":alice TRACE rob"}},
      {":fred", false, false, {":irc.test 200 alice Link Loquorium.1.4-0 fred peer.test"}, {":alice TRACE fred"}},
      {"FAR.test", false, true, {":irc.test 200 alice Link Loquorium.1.4-1 FAR.test peer.test"},
       {":alice TRACE FAR.test"}},
      {"f*", false, false, {":irc.test 200 alice Link Loquorium.1.4-0 f* peer.test"}, {":alice TRACE f*"}},
      {"Nowhere.Test", false, false, {":irc.test 402 alice Nowhere.Test :No such server"}, {}},
      {"down.test", false, false, {":irc.test 402 alice down.test :No such server"}, {}},
      {"oscar", false, false, {":irc.test 204 alice Operator 0 oscar[uoscar@host.example] S"}, {}},
      {"ivy", false, false, {}, {}},
      // The invisible are not hidden from a single-user trace.
      {"ivy", true, false, {":irc.test 205 alice User 0 ivy[uivy@host.example] S"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    guard.Acquire();
    alice->isOperator = c.asOperator;
    guard.Release();
    Settings().debug.store(c.debug);
    TakeAll();
    EXPECT_EQ(Trace(c.text), 0);
    EXPECT_EQ(WithoutSeconds(aliceConn->Take()), c.toAlice);
    EXPECT_EQ(peerConn->Take(), c.toPeer);
    EXPECT_EQ(otherConn->Take(), Lines{});
  }
}

// A TRACE that a peer sends on for one of its users is answered to that
// user over the link; one in the name of somebody who is not behind that
// link is not answered at all.
TEST_F(ForwardingTest, TraceFromALinkIsAnsweredOverIt) {
  theIrcConfig().netStyle = 1;
  TakeAll();
  EXPECT_TRUE(peerConn->OnLine(kLineReceived, ":rob TRACE irc.test"));
  EXPECT_EQ(peerConn->Take(), (Lines{":irc.test 206 rob Server 1000 0S 0C peer.test *!*@irc.test",
                                     ":irc.test 206 rob Server 1000 0S 0C other.test *!*@irc.test"}));
  for (const char* line : {":alice TRACE", ":olga TRACE", ":other.test TRACE"}) {
    SCOPED_TRACE(line);
    EXPECT_TRUE(peerConn->OnLine(kLineReceived, line));
    EXPECT_EQ(aliceConn->Take(), Lines{});
    EXPECT_EQ(peerConn->Take(), Lines{});
    EXPECT_EQ(otherConn->Take(), Lines{});
  }
}

}  // namespace
