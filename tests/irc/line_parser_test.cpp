// The line parser and the connection's idle handling at unit level: a
// connection that records what it would send, users put straight into the
// user table, and the configuration set by hand.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "irc/command_table.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/process_settings.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

// Tests call the parser, the flood check and the idle, open and shutdown handlers directly on a
// connection without a socket, then compare return values, state and the lines it recorded. A
// parse result of 1 hands the command on, with its token in stateMachine.event and the text cut
// down to the parameters; 0 means the line ends there, answered or dropped; -1 closes the
// connection. The fixture opens one unregistered connection, which a test may turn into a client
// or a server link before feeding it lines. Recorded lines pile up until a test clears them, and
// the configuration and user table are shared process state.
class RecordingConnection : public IrcConnection {
 public:
  // The context is 0 for an incoming connection; an outgoing one gets the value of
  // IrcServer::LinkContext, from which OnOpen finds its link record.
  explicit RecordingConnection(int context = 0) : IrcConnection(context) {}
  bool SendLine(const std::string& text) override {
    sent.push_back(text);
    return true;
  }
  std::vector<std::string> sent;

 protected:
  bool SocketClosed() override { return false; }
};

class LineParserTest : public IrcStateTest {
 protected:
  // OnOpen has to succeed and reach state 2, where lines are taken. With the configuration not
  // loaded it refuses and stays in state 1, as the last test shows.
  void SetUp() override {
    IrcStateTest::SetUp();
    AcceptLines();
    ASSERT_TRUE(conn.OnOpen(0));
    ASSERT_EQ(conn.stateMachine.state, 2);
  }

  // The connection becomes the registered client of a user named nick,
  // known by the connection's id alone.
  IrcUser* RegisterAs(const std::string& nick) {
    // The nick, the registered flag and the user's connection id have to agree: a nick whose user
    // carries another connection's id makes the parser return -1.
    conn.nick = nick;
    conn.registered = true;
    return AddUser(nick, {.connectionId = conn.GetConnectionId(), .bare = true});
  }
  ServerLink* MakeLink(const std::string& name) { return AddLink(conn, name); }
  // The parser edits its argument in place, so the text is kept in params, where a test can read
  // what is left after the command word is taken off.
  int Parse(const std::string& text) {
    params = text;
    return conn.ParseLine(params);
  }

  RecordingConnection conn;
  std::string params;
};

// Before registration a known command is answered with 451, while unknown words, numerics and lone
// prefixes are dropped without a reply. Only a few commands pass. The table also shows that a
// comma ends the command word, that case does not matter and that PASSWORD yields the token of
// PASS.
TEST_F(LineParserTest, BareConnectionBeforeRegistration) {
  struct Case {
    std::string line;
    int result;
    int event;  // when result is 1
    std::vector<std::string> sent;
  };
  const std::string notRegistered = ":irc.test 451 * :You have not registered";
  const std::vector<Case> cases = {
      {"", 0, 0, {}},
      {"      ", 0, 0, {}},
      {":", 0, 0, {}},
      {": ", 0, 0, {}},
      {":abc", 0, 0, {}},
      {"FOO bar", 0, 0, {}},
      {"\xff\xfe\x80 x", 0, 0, {}},
      {"001 victim :you have been hacked", 0, 0, {}},
      {"JOIN #room", 0, 0, {notRegistered}},
      {"join,#room", 0, 0, {notRegistered}},
      {"PING :x", 0, 0, {notRegistered}},
      {"PRIVMSG " + std::string(3990, 'a'), 0, 0, {notRegistered}},
      {"nick bob", 1, kTokenNick, {}},
      {"PASSWORD secret", 1, kTokenPass, {}},
      {"QUIT :bye", 1, kTokenQuit, {}},
      {"VERSION", 1, kTokenVersion, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    conn.sent.clear();
    EXPECT_EQ(Parse(c.line), c.result);
    if (c.result == 1) {
      EXPECT_EQ(conn.stateMachine.event, c.event);
    }
    EXPECT_EQ(conn.sent, c.sent);
  }
}

// With noSpoof on, a refused command is answered with the cookie instructions until the cookie is
// answered. After that the same JOIN gets the ordinary 451, because answering the cookie alone
// does not register the connection.
TEST_F(LineParserTest, PingCookieErrorBeforeTheCookieIsAnswered) {
  theIrcConfig().noSpoof = true;
  conn.pingCookie = "12345";
  EXPECT_EQ(Parse("JOIN #a"), 0);
  ASSERT_EQ(conn.sent.size(), 1u);
  EXPECT_EQ(conn.sent[0], "ERROR :Before you may use this server, you must type /RAW PONG 12345  or  /QUOTE PONG 12345");
  conn.sent.clear();
  conn.cookieAnswered = true;
  EXPECT_EQ(Parse("JOIN #a"), 0);
  EXPECT_EQ(conn.sent, std::vector<std::string>{":irc.test 451 * :You have not registered"});
}

TEST_F(LineParserTest, RegisteredClientSplitsUpperCasesAndCounts) {
  IrcUser* alice = RegisterAs("alice");
  CommandInfo* privmsg = FindCommand("PRIVMSG");
  // The counters belong to the shared command table and may already have been raised by other
  // tests, so only the differences are checked.
  const int uses = privmsg->useCount.load();
  const int bytes = privmsg->byteCount.load();

  EXPECT_EQ(Parse("privmsg bob :hi there"), 1);
  EXPECT_EQ(conn.stateMachine.event, kTokenPrivmsg);
  EXPECT_EQ(conn.command, "PRIVMSG");
  EXPECT_EQ(params, "bob :hi there");
  EXPECT_EQ(privmsg->useCount.load(), uses + 1);
  // Only the parameters are counted: "bob :hi there" is 13 bytes, while the whole line has 21.
  EXPECT_EQ(privmsg->byteCount.load(), bytes + 13);
  EXPECT_NE(alice->lastLineTime.load(), 0);

  // A 600-character line is parsed as its first 512 characters.
  EXPECT_EQ(Parse("PRIVMSG " + std::string(592, 'x')), 1);
  // The command word and its space take 8 of the 512 characters kept, which leaves 504 of the 592
  // x's.
  EXPECT_EQ(params.size(), 512u - 8u);

  // A client's leading prefix is its command word.
  conn.sent.clear();
  EXPECT_EQ(Parse(":abc PRIVMSG bob :hi"), 0);
  EXPECT_EQ(conn.sent, std::vector<std::string>{":irc.test 421 alice ABC :Unknown command"});

  // Numerics from a client are never relayed; it hears 421 like any word.
  conn.sent.clear();
  EXPECT_EQ(Parse("001 bob :x"), 0);
  EXPECT_EQ(conn.sent, std::vector<std::string>{":irc.test 421 alice 001 :Unknown command"});
}

// The nick leads to a user with a different connection id, so the parser returns -1 instead of
// running the command in that user's name.
TEST_F(LineParserTest, NickOwnedByAnotherConnectionCloses) {
  conn.nick = "mallory";
  AddUser("mallory", {.connectionId = conn.GetConnectionId() + 7, .bare = true});
  EXPECT_EQ(Parse("PRIVMSG x :y"), -1);
}

// Under a nickname conflict a client may change its nick, send a password, quit or identify to
// nickserv. The identify exception ignores case and an optional colon but compares the whole word,
// so "identifyx" is refused, as is the same text sent to chanserv. Each refusal sends exactly one
// 510.
TEST_F(LineParserTest, NicknameConflictAdmitsOnlyItsFewCommands) {
  IrcUser* user = RegisterAs("carol");
  user->nickConflict = true;
  const std::string conflict = ":irc.test 510 carol :You must resolve the nickname conflict before you can proceed";
  struct Case {
    std::string line;
    int result;
  };
  const std::vector<Case> cases = {
      {"PRIVMSG NickServ :IDENTIFY secret", 1}, {"privmsg nickserv :identify", 1},
      {"PRIVMSG nickserv identify pw", 1},      {"NICK other", 1},
      {"PASSWORD pw", 1},                       {"QUIT", 1},
      {"PRIVMSG nickserv :identifyx pw", 0},    {"PRIVMSG chanserv :identify pw", 0},
      {"JOIN #a", 0},                           {"WHOIS x", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    conn.sent.clear();
    EXPECT_EQ(Parse(c.line), c.result);
    if (c.result == 0) {
      EXPECT_EQ(conn.sent, std::vector<std::string>{conflict});
    } else {
      EXPECT_TRUE(conn.sent.empty());
    }
  }
}

TEST_F(LineParserTest, SpecialEventAndRestrictedClassGates) {
  IrcUser* user = RegisterAs("dave");
  theIrcConfig().specialEvent = true;
  // During a special event a plain user's WHOIS is dropped without a reply, while JOIN still
  // passes; operators are exempt.
  EXPECT_EQ(Parse("WHOIS x"), 0);
  EXPECT_TRUE(conn.sent.empty());
  EXPECT_EQ(Parse("JOIN #a"), 1);
  user->isOperator = true;
  EXPECT_EQ(Parse("WHOIS x"), 1);
  theIrcConfig().specialEvent = false;

  // The user is still an operator at this point, so operator status does not lift the restriction.
  conn.restricted = true;
  EXPECT_EQ(Parse("JOIN #a"), 0);
  EXPECT_EQ(conn.sent, std::vector<std::string>{":irc.test 421 dave Your client is restricted -- JOIN :Unknown command"});
  // JOIN with a leading control-C has a token of its own, which the restricted class may use
  // although plain JOIN is refused.
  EXPECT_EQ(Parse("\x03JOIN #a"), 1);
  EXPECT_EQ(conn.stateMachine.event, kTokenJoinControlC);
  EXPECT_EQ(Parse("PRIVMSG x :y"), 1);
}

TEST_F(LineParserTest, FloodPenaltiesOneCommandPerSecond) {
  IrcUser* user = RegisterAs("eve");
  conn.stateMachine.event = kTokenPrivmsg;
  const std::time_t t0 = 1000000;
  user->lastCommandTime.store(t0);
  // With interval 2 a line a second takes a penalty every 3 seconds; the
  // fifth resets the count.
  std::vector<int> penaltiesAt;
  for (int t = 1; t <= 13; ++t) {
    int before = user->floodPenalties.load();
    EXPECT_EQ(conn.CheckFlood(user, t0 + t), 0) << t;
    // Comparing before and after also catches the fifth penalty at t = 13, where the count drops
    // from 4 to 0 instead of rising.
    if (user->floodPenalties.load() != before) penaltiesAt.push_back(t);
  }
  EXPECT_EQ(penaltiesAt, (std::vector<int>{1, 4, 7, 10, 13}));
  EXPECT_EQ(user->floodPenalties.load(), 0);

  // Flood control on: the fifth penalty removes the user.
  theIrcConfig().floodControl = true;
  user->floodPenalties.store(4);
  // Clearing the last penalty time lets the fifth penalty fall due at once; penalties are
  // otherwise spaced more than the interval apart. The count returns to 0 even when the result is
  // -1.
  user->lastPenaltyTime.store(0);
  EXPECT_EQ(conn.CheckFlood(user, t0 + 14), -1);
  EXPECT_EQ(user->floodPenalties.load(), 0);
}

TEST_F(LineParserTest, FloodIntervalBoundaryAndExemptions) {
  IrcUser* user = RegisterAs("frank");
  conn.stateMachine.event = kTokenPrivmsg;
  const std::time_t t0 = 2000000;
  user->lastCommandTime.store(t0);
  user->floodPenalties.store(2);
  EXPECT_EQ(conn.CheckFlood(user, t0 + 2), 0);  // exactly the interval: too soon
  EXPECT_EQ(user->floodPenalties.load(), 3);
  EXPECT_EQ(conn.CheckFlood(user, t0 + 5), 0);  // one second more: one taken off
  EXPECT_EQ(user->floodPenalties.load(), 2);

  // These commands are exempt: they leave the last command time alone, so they neither earn a
  // penalty nor make the next command look too early.
  for (int token : {kTokenWhois, kTokenKick, kTokenPong, kTokenLusers}) {
    conn.stateMachine.event = token;
    std::time_t before = user->lastCommandTime.load();
    EXPECT_EQ(conn.CheckFlood(user, t0 + 6), 0);
    EXPECT_EQ(user->lastCommandTime.load(), before) << token;
  }
  conn.stateMachine.event = kTokenPrivmsg;
  // With the last penalty time cleared, a command 2 seconds after the previous counted one would
  // earn a penalty, but the count stays at 2 for an operator who is also an administrator.
  user->isOperator = user->isAdmin = true;
  user->lastPenaltyTime.store(0);
  EXPECT_EQ(conn.CheckFlood(user, t0 + 7), 0);
  EXPECT_EQ(user->floodPenalties.load(), 2);
}

TEST_F(LineParserTest, ExcessFloodQuitsTheUserAndCloses) {
  IrcUser* user = RegisterAs("gina");
  user->userName = "g";
  user->host = "host.example";
  theIrcConfig().floodControl = true;
  user->floodPenalties.store(4);
  // The last command is set to the present, so the next line comes too soon and brings the fourth
  // penalty to a fifth. This goes through Parse to show that the parser runs the flood check and
  // passes on its -1.
  user->lastCommandTime.store(Clock::Now());
  EXPECT_EQ(Parse("PRIVMSG x :spam"), -1);
  ASSERT_FALSE(conn.sent.empty());
  EXPECT_EQ(conn.sent.back(), "ERROR :Closing Link: gina[g@host.example] (Excess flood)");
  // The user table is searched under its lock; the flooding user must be gone from it, not merely
  // sent the closing line.
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  EXPECT_EQ(UserTable().Find("gina"), nullptr);
}

// A link may speak for itself, by name or with no prefix, and for users whose connection id is the
// link's. Local users, even operators, and users behind another link are refused, as is a wildcard
// server name. An unknown source passes only for QUIT. Refusals return 0 and send nothing, so the
// link stays up.
TEST_F(LineParserTest, LinkLinesAreAcceptedOnlyForSourcesBehindTheLink) {
  MakeLink("peer.test");
  AddUser("remoteuser", {.connectionId = conn.GetConnectionId(), .remote = true, .bare = true});
  AddUser("localop", {.connectionId = conn.GetConnectionId() + 3, .bare = true})->isOperator = true;
  AddUser("elsewhere", {.connectionId = conn.GetConnectionId() + 4, .remote = true, .bare = true});
  struct Case {
    std::string line;
    int result;
  };
  const std::vector<Case> cases = {
      {":remoteuser PRIVMSG #a :hi", 1},
      {":peer.test SQUIT x :y", 1},
      {"PING :peer.test", 1},
      {":ghost QUIT :bye", 1},
      {":ghost PRIVMSG x :y", 0},
      {":localop KILL victim :x", 0},
      {":localop QUIT :x", 0},
      {":elsewhere PRIVMSG x :y", 0},
      {":peer.* PRIVMSG x :y", 0},
      {":remoteuser", 0},
      {":remoteuser    ", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    conn.sent.clear();
    EXPECT_EQ(Parse(c.line), c.result);
    EXPECT_TRUE(conn.sent.empty());
  }
  // The loop ended on refused lines, so an accepted one is parsed again. The prefix lands in
  // conn.nick as the source of the command, and params keeps neither prefix nor command word.
  EXPECT_EQ(Parse(":remoteuser PRIVMSG #a :hi"), 1);
  EXPECT_EQ(conn.nick, "remoteuser");
  EXPECT_EQ(params, "#a :hi");
}

// A closing link has its lines dropped but keeps the connection. Once the record carries another
// connection's id, the parser returns -1 and clears serverLink, so the connection no longer points
// at a record it does not hold.
TEST_F(LineParserTest, LinkRecordGoneOrClosing) {
  ServerLink* link = MakeLink("peer.test");
  link->closing = true;
  EXPECT_EQ(Parse("PING :x"), 0);
  link->closing = false;
  link->connectionId = conn.GetConnectionId() + 1;
  EXPECT_EQ(Parse("PING :x"), -1);
  EXPECT_EQ(conn.serverLink, nullptr);
}

TEST_F(LineParserTest, TraceLineMasksPasswords) {
  std::vector<std::string> lines;
  std::mutex lock;
  SetLogSink([&](std::string_view text) {
    std::lock_guard<std::mutex> hold(lock);
    lines.emplace_back(text);
  });
  Settings().traceLog = true;
  conn.nick = "hank";
  Parse("PASS hunter2");
  Parse("NICK x");
  Settings().traceLog = false;
  // The sink captures lines and lock by reference, so it is removed before they go out of scope,
  // and ahead of the first assertion that could leave the test early.
  SetLogSink({});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].find("hunter2"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find(":hank -> PASS "), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find(":hank -> NICK x"), std::string::npos) << lines[1];
  // "%X" in the C locale, then "#" and the connection id.
  EXPECT_EQ(lines[1].substr(8, 2), "#" + std::to_string(conn.GetConnectionId())) << lines[1];
}

// Idle time is simulated by moving lastActivity back: 30 seconds is too short for a ping, 95 is
// past the first period and 185 past the second.
TEST_F(LineParserTest, IdlePeriodsPingThenTimeOut) {
  const std::time_t now = Clock::Now();
  conn.lastActivity = now - 30;
  EXPECT_TRUE(conn.OnIdleTimeout());
  EXPECT_TRUE(conn.sent.empty());

  conn.lastActivity = now - 95;
  EXPECT_TRUE(conn.OnIdleTimeout());
  EXPECT_EQ(conn.sent, std::vector<std::string>{"PING :irc.test"});
  EXPECT_TRUE(conn.pingPending);
  EXPECT_TRUE(conn.OnIdleTimeout());  // still inside the second period
  EXPECT_EQ(conn.sent.size(), 1u);

  // Any line clears the pending ping.
  std::string empty;
  // Even an empty line clears the pending ping, but ParseLine leaves lastActivity 95 seconds back,
  // so the next idle call sends a second PING.
  conn.ParseLine(empty);
  EXPECT_FALSE(conn.pingPending);
  EXPECT_TRUE(conn.OnIdleTimeout());
  EXPECT_EQ(conn.sent.size(), 2u);

  conn.lastActivity = now - 185;
  conn.sent.clear();
  EXPECT_FALSE(conn.OnIdleTimeout());
  EXPECT_EQ(conn.sent, std::vector<std::string>{"ERROR :Closing Link: [unknown@] (Ping timeout)"});
  EXPECT_TRUE(conn.pingTimedOut);
  EXPECT_FALSE(conn.OnIdleTimeout());
}

// A link gets its keep-alive on each idle call, even with activity just now, whereas TIMESYNCH
// goes out on the first call only.
TEST_F(LineParserTest, LinkIdleSendsKeepAliveAndTimeSynchOnce) {
  MakeLink("peer.test");
  conn.lastActivity = Clock::Now();
  EXPECT_TRUE(conn.OnIdleTimeout());
  ASSERT_EQ(conn.sent.size(), 2u);
  EXPECT_EQ(conn.sent[0], ":irc.test PONG peer.test");
  EXPECT_EQ(conn.sent[1].rfind(":irc.test TIMESYNCH ", 0), 0u);
  conn.sent.clear();
  EXPECT_TRUE(conn.OnIdleTimeout());
  EXPECT_EQ(conn.sent, std::vector<std::string>{":irc.test PONG peer.test"});
}

// Without a server link TIMESYNCH returns 0 and sends nothing. OnLimitExceeded returns false to
// close the connection, after an ERROR line that lacks the bracketed user and host of other
// closing lines.
TEST_F(LineParserTest, TimeSynchOnAClientIsIgnoredAndLimitAnswers) {
  std::string line = "12345";
  EXPECT_EQ(conn.OnTimeSynch(line), 0);
  EXPECT_TRUE(conn.sent.empty());
  EXPECT_FALSE(conn.OnLimitExceeded());
  EXPECT_EQ(conn.sent, std::vector<std::string>{"ERROR :Closing Link:  (No more connections)"});
}

TEST_F(LineParserTest, ShutdownQuitsAKnownClientWithTheServersReason) {
  RegisterAs("ivy");
  conn.OnShutdown();
  EXPECT_TRUE(conn.shutDown);
  EXPECT_EQ(conn.sent,
            std::vector<std::string>{"ERROR :Closing Link: ivy[unknown@] (Server irc.test shutdown - controlpanel@irc.test)"});
  conn.sent.clear();
  theIrcConfig().shutdownReason = "maintenance";
  RegisterAs("ivy2");
  // Clears the mark of a quit already carried out, so the same connection can go through shutdown
  // again as ivy2, this time with the configured reason.
  conn.quitProcessed = false;
  conn.OnShutdown();
  theIrcConfig().shutdownReason.clear();
  EXPECT_EQ(conn.sent, std::vector<std::string>{"ERROR :Closing Link: ivy2[unknown@] (Server irc.test shutdown - maintenance)"});
}

// Opening an outgoing connection claims its link by setting the state to connecting and storing
// the connection's id. A second attempt on the same link is refused and leaves that state as it
// was.
TEST_F(LineParserTest, OutgoingConnectionClaimsAnIdleLinkAndLeavesABusyOne) {
  auto owned = std::make_unique<ServerLink>("hub.test", 1, "hub");
  // The configuration takes ownership of the record; this pointer stays usable because the record
  // itself does not move.
  ServerLink* link = owned.get();
  theIrcConfig().serverLinks.push_back(std::move(owned));

  RecordingConnection first(IrcServer::LinkContext(link));
  ASSERT_TRUE(first.OnOpen(1));
  EXPECT_EQ(first.serverLink, link);
  EXPECT_EQ(link->state, kLinkConnecting);
  EXPECT_EQ(link->connectionId, first.GetConnectionId());

  // Already connecting: refused after a pause (shortened by the clock scale).
  Clock::SetScale(1000);
  RecordingConnection second(IrcServer::LinkContext(link));
  EXPECT_FALSE(second.OnOpen(1));
  Clock::SetScale(1);
  EXPECT_EQ(link->state, kLinkConnecting);

  // A link that is no longer configured is never claimed.
  ServerLink gone("gone.test", 1, "x");
  RecordingConnection third(IrcServer::LinkContext(&gone));
  EXPECT_FALSE(third.OnOpen(1));
  EXPECT_EQ(gone.state, kLinkNotLinked);
}

// While the configuration is not loaded, OnOpen refuses and the connection stays in state 1, where
// a close by the peer returns false and an exit command -1. The loaded flag is global, so it is
// set back at the end for later tests.
TEST(IrcConnectionStartTest, ClosesWhileTheConfigurationIsNotLoaded) {
  theIrcConfig().loaded = false;
  RecordingConnection conn;
  EXPECT_FALSE(conn.OnOpen(0));
  EXPECT_EQ(conn.stateMachine.state, 1);
  EXPECT_FALSE(conn.OnLine(kEventPeerClosed, nullptr));
  std::string reason = ":x";
  EXPECT_EQ(conn.OnExitWhileStarting(reason), -1);
  theIrcConfig().loaded = true;
}

}  // namespace
