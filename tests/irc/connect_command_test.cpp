// CONNECT with scripted senders and links: who may ask, how the arguments are
// read and swapped, what is answered, what goes on to another server, and
// which marks the link record is left with for the automatic connect; and
// the internal event that drops a direct link by name.
#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Any value but 0 would do: a request resets the time to 0, so this one shows that an entry was
// left alone.
constexpr std::time_t kEarlierAttempt = 900000000;

// A link connection that records being told to close.
class ClosingLink : public CapturingConnection {
 public:
  // Only counts and does not call the base, so the link stays usable after a close.
  void OnClose(int) override { ++closes; }
  int closes = 0;
};

// This server irc.test is linked to b.test (behind which d.test sits) and
// has the unlinked entries c.test, d.test and nohost.test. On this server:
// the global operator alice, the local-only operator lou, eve and the
// WALLOPS reader wally; on b.test the operator rob and ron.
class ConnectCommandTest : public IrcStateTest {
 protected:
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    IrcConfig& config = theIrcConfig();
    // Listed before b.test, so that a look-up of any state finds the unlinked
    // entry first although d.test is linked behind b.test.
    d = Entry("d.test", "d.example", 6001);
    bLink = std::make_unique<ClosingLink>();
    // The list gets a plain pointer while the fixture keeps ownership, which is why TearDown has
    // to take it out again.
    server->connections.SetAt(bLink->GetConnectionId(), bLink.get());
    b = AddLink(*bLink, "b.test");
    // The host appears in the notices, as in *@b.test[b.example], so the expected lines depend on
    // it.
    b->host = "b.example";
    b->port = 6667;
    b->server = server.get();
    AddServerBehind(b, "d.test");
    c = Entry("c.test", "c.example", 6000);
    noHost = Entry("nohost.test", "", 6002);
    // These are d.test, b.test, c.test and nohost.test. The d.test behind b.test is no further
    // configured link, though it shares its name with one.
    ASSERT_EQ(config.serverLinks.size(), 4u);

    aliceConn = OpenClient();
    louConn = OpenClient();
    eveConn = OpenClient();
    wallyConn = OpenClient();
    // The flag is what separates alice from lou: both are operators, but only a global one may
    // send a request on to another server.
    Oper(AddUser("alice", {.via = aliceConn.get()}), true);
    Oper(AddUser("lou", {.via = louConn.get()}), false);
    AddUser("eve", {.via = eveConn.get()});
    // WALLOPS reach the members of this channel, so wally's connection shows what was announced.
    AddRoom(kWallopsChannel, {AddUser("wally", {.via = wallyConn.get()})});
    // rob and ron have no connection of their own here; replies to them go out over bLink.
    Oper(AddUser("rob", {.via = bLink.get()}), true);
    AddUser("ron", {.via = bLink.get()});
  }
  void TearDown() override {
    // Must come before the base tears the server down, while the id can still be read from bLink
    // and the list still exists.
    server->connections.RemoveKey(bLink->GetConnectionId());
    IrcStateTest::TearDown();
  }

  // The configuration takes ownership of the entry. The returned pointer stays good when the list
  // grows, because only the unique_ptr moves and not the link it holds.
  ServerLink* Entry(const std::string& name, const std::string& host, int port) {
    auto link = std::make_unique<ServerLink>(name, 1, "");
    link->host = host;
    link->port = port;
    ServerLink* raw = link.get();
    theIrcConfig().serverLinks.push_back(std::move(link));
    return raw;
  }
  static void Oper(IrcUser* user, bool global) {
    user->isOperator = true;
    user->globalOperator = global;
  }
  // The connection a sender's lines come over.
  IrcConnection& Via(const std::string& nick) {
    // All senders behind b.test share one connection, so its nick is set before each run to say
    // whom the line comes from. An earlier case would otherwise leave its own sender there. A nick
    // not named in this function gets alice's connection.
    if (nick == "rob" || nick == "ron" || nick == "b.test") {
      bLink->nick = nick;
      return *bLink;
    }
    if (nick == "lou") return *louConn;
    if (nick == "eve") return *eveConn;
    return *aliceConn;
  }
  // Puts the entries back to a state in which both a mark and a missing mark can be seen. It has
  // to run before each case, since a request leaves its marks and its port behind.
  void Unmark() {
    for (ServerLink* entry : {c, d, noHost}) {
      entry->lastConnectTime = kEarlierAttempt;
      entry->connectRequested = false;
    }
    // Only c.test's port is compared after each case, so only that one is restored; the 7003 given
    // to nohost.test stays.
    c->port = 6000;
  }

  std::unique_ptr<ClosingLink> bLink;
  std::unique_ptr<CapturingConnection> aliceConn, louConn, eveConn, wallyConn;
  ServerLink *b = nullptr, *c = nullptr, *d = nullptr, *noHost = nullptr;
};

// A std::string, so that a literal with the nick can be put in front with +. The leading blank
// separates the two.
const std::string kNotOperator = " :Permission Denied- You're not an IRC operator";

TEST_F(ConnectCommandTest, ChecksReadsAndMarksTheRequest) {
  struct Case {
    const char* what;
    const char* from;
    // The arguments alone, as the handler gets them, without the word CONNECT.
    const char* text;
    Lines toSender;  // for a sender of b.test: what goes back over the link
    Lines toLink;    // for a local sender: what is passed on to b.test
    Lines toWallops;
    bool marked;  // c.test: connect requested, last attempt forgotten
    int port;     // c.test's port afterwards
  };
  // The arguments are the server to link, a port and the server that is to do it. In "b.test 0
  // c.test" the first is linked and the last is not, so they change places, yet the line passed on
  // keeps the order typed. In "irc.test 7002 c.test" the swap leaves this server as the one to
  // act, so c.test is marked here with port 7002. With "c.test 70000" the port is dropped and 6000
  // stays. A request passed on marks nothing here.
  const Case cases[] = {
      {"not an operator", "eve", "c.test", {":irc.test 481 eve" + kNotOperator}, {}, {}, false, 6000},
      {"no server", "alice", "", {":irc.test 461 alice CONNECT :Not enough parameters"}, {}, {}, false, 6000},
      {"blanks only", "alice", "   ", {":irc.test 461 alice CONNECT :Not enough parameters"}, {}, {}, false, 6000},
      {"not listed",
       "alice",
       "x.test",
       {":irc.test NOTICE alice :Connect: Host x.test not listed in configuration"},
       {},
       {},
       false,
       6000},
      {"already linked directly",
       "alice",
       "b.test",
       {":irc.test NOTICE alice :*** Notice -- *@b.test[b.example] is already connected."},
       {},
       {},
       false,
       6000},
      {"already linked behind b.test, though also configured here",
       "alice",
       "d.test",
       {":irc.test NOTICE alice :*** Notice -- *@d.test[d.example] is already connected."},
       {},
       {},
       false,
       6000},
      {"marked", "alice", "c.test", {":irc.test NOTICE alice :*** Notice -- Connecting to *@c.test[c.example]."}, {},
       {}, true, 6000},
      {"a new port sticks", "alice", "c.test 7000",
       {":irc.test NOTICE alice :*** Notice -- Connecting to *@c.test[c.example]."}, {}, {}, true, 7000},
      {"port 0 keeps the port", "alice", "c.test 0",
       {":irc.test NOTICE alice :*** Notice -- Connecting to *@c.test[c.example]."}, {}, {}, true, 6000},
      {"a port beyond 65535 counts as none", "alice", "c.test 70000",
       {":irc.test NOTICE alice :*** Notice -- Connecting to *@c.test[c.example]."}, {}, {}, true, 6000},
      {"port after a colon", "alice", "c.test :7001",
       {":irc.test NOTICE alice :*** Notice -- Connecting to *@c.test[c.example]."}, {}, {}, true, 7001},
      {"a word that is not a number names the remote server", "alice", "c.test b.test 7000", {},
       {":alice CONNECT c.test b.test 7000"}, {}, false, 6000},
      {"the remote server named first is swapped back", "alice", "b.test 0 c.test", {},
       {":alice CONNECT b.test 0 c.test"}, {}, false, 6000},
      {"this server named first is swapped back", "alice", "irc.test 7002 c.test",
       {":irc.test NOTICE alice :*** Notice -- Connecting to *@c.test[c.example]."}, {}, {}, true, 7002},
      {"no swap when the remote is this server", "alice", "c.test 0 irc.test",
       {":irc.test NOTICE alice :*** Notice -- Connecting to *@c.test[c.example]."}, {}, {}, true, 6000},
      {"an unknown remote server", "alice", "c.test 0 zz.test", {":irc.test 402 alice c.test :No such server"}, {},
       {}, false, 6000},
      {"already linked, asked of another server", "alice", "d.test 0 b.test",
       {":irc.test NOTICE alice :*** Notice -- *@d.test[d.example] is already connected."}, {}, {}, false, 6000},
      {"a remote request needs a global operator", "lou", "c.test 0 b.test", {":irc.test 481 lou" + kNotOperator},
       {}, {}, false, 6000},
      {"no host", "alice", "nohost.test 7003",
       {":irc.test NOTICE alice :*** Notice -- Cannot connect to server nohost.test. irc.test has no hostname "
        "information for nohost.test"},
       {},
       {},
       false,
       6000},
      {"an operator of b.test asks us", "rob", "c.test 7004 irc.test", {}, {},
       {":irc.test WALLOPS :Remote CONNECT c.test 7004 from rob"}, true, 7004},
      {"an operator of b.test is told what is linked", "rob", "b.test 0 irc.test",
       {":irc.test NOTICE rob :*** Notice -- *@b.test[b.example] is already connected."}, {}, {}, false, 6000},
      {"a user of b.test who is no operator", "ron", "c.test 0 irc.test", {":irc.test 481 ron" + kNotOperator}, {},
       {}, false, 6000},
      {"b.test itself names no user", "b.test", "c.test 0 irc.test", {}, {}, {}, false, 6000},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Unmark();
    // Lines left over from the setup or an earlier case would be compared with this case's
    // expectations, so the clients and the link are emptied first.
    TakeAll();
    bLink->Take();
    const std::string from = test.from;
    const bool remote = from == "rob" || from == "ron" || from == "b.test";
    IrcConnection& via = Via(test.from);
    // The handler returns 0 for refused requests too, so the outcome shows only in the lines sent
    // and the marks left.
    EXPECT_EQ(Run(via, &IrcConnection::OnConnectCommand, test.text), 0);
    // The cast relies on Via returning nothing but CapturingConnection objects. For rob this also
    // shows that a request carried out here sends no notice back over the link.
    EXPECT_EQ(static_cast<CapturingConnection&>(via).Take(), test.toSender);
    // For a remote sender the link is the sender's own connection, and the Take above has already
    // emptied it.
    if (!remote) {
      EXPECT_EQ(bLink->Take(), test.toLink);
    }
    EXPECT_EQ(wallyConn->Take(), test.toWallops);
    EXPECT_EQ(c->connectRequested, test.marked);
    // A time of 0 counts as never tried, so the entry need not wait for its connect frequency to
    // pass.
    EXPECT_EQ(c->lastConnectTime, test.marked ? 0 : kEarlierAttempt);
    EXPECT_EQ(c->port, test.port);
    // d.test is named in some cases but is linked behind b.test, so its unlinked entry must never
    // be marked.
    EXPECT_FALSE(d->connectRequested);
    EXPECT_EQ(d->lastConnectTime, kEarlierAttempt);
  }
}

TEST_F(ConnectCommandTest, AnEntryWithoutHostIsNotRequestedButTriesAgainAtOnce) {
  Unmark();
  // The port is stored before the missing host stops the request, so 7003 stays although nothing
  // is dialled. The attempt time is cleared as well, and only connectRequested keeps its old
  // value.
  Run(*aliceConn, &IrcConnection::OnConnectCommand, "nohost.test 7003");
  EXPECT_FALSE(noHost->connectRequested);
  EXPECT_EQ(noHost->lastConnectTime, 0);
  EXPECT_EQ(noHost->port, 7003);
}

TEST_F(ConnectCommandTest, DropLinkClosesOnlyALinkedDirectLink) {
  struct Case {
    const char* what;
    const char* name;
    Lines toAlice;
    int closes;
  };
  // A leading @ is taken off before the look-up, so "@b.test" finds b.test and "@" leaves an empty
  // name, which gets no answer. A listed server that is not linked is answered with 462, an
  // unlisted one with 402.
  const Case cases[] = {
      {"no name", "", {}, 0},
      {"an @ alone is no name", "@", {}, 0},
      {"not configured", "x.test", {":irc.test 402 alice x.test :No such server"}, 0},
      {"only behind a link", "zz.test", {":irc.test 402 alice zz.test :No such server"}, 0},
      {"not linked", "c.test", {":irc.test 462 alice :You may not reregister"}, 0},
      {"linked", "@b.test", {}, 1},
  };
  // Makes zz.test a known server without a link of its own here; it gets the same 402 as a name
  // nobody knows.
  AddServerBehind(b, "zz.test");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // The counter adds up over the cases, so it starts again from 0 for each one.
    bLink->closes = 0;
    EXPECT_EQ(Run(*aliceConn, &IrcConnection::OnDropLink, test.name), 0);
    EXPECT_EQ(aliceConn->Take(), test.toAlice);
    // The expected 0 matters as much as the 1: a name that is refused must not close the link to
    // b.test.
    EXPECT_EQ(bLink->closes, test.closes);
  }
}

}  // namespace
