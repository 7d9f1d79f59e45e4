// User records: user names, hosts, user modes, nick changes, silence masks,
// the server's counters and the WHOWAS history with nick chasing.
#include "irc/irc_user.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "registry_fixture.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/thread_context.h"
#include "tests/irc/irc_state_fixture.h"

namespace {

using Lines = std::vector<std::string>;

// Every test runs as a command handler would: the IRC state lock held.
class IrcUserTest : public IrcStateTest {
 protected:
  // The lock is taken last, once the base fixture is set up. Tests of this class can therefore
  // call the user's methods directly, whereas each test of IrcServerUserTest takes a guard of its
  // own.
  void SetUp() override {
    IrcStateTest::SetUp();
    guard.Acquire();
  }
};

// The cut to 11 characters comes before the filter: the @ in "abcdefghijk@" is the twelfth
// character, so it is gone before it could be reported. Style 0 lets ~ and bytes such as \xe9
// pass, while style 2 turns "ab~c%d" into "abcd" and reports "~%". Names of remote users are
// stored as they arrive.
TEST_F(IrcUserTest, UserNamesAreCutThenFilteredByNetworkStyle) {
  struct Case {
    int style;
    bool remote;
    std::string given;
    std::string kept;
    std::string invalid;  // empty: no 455
  };
  const Case cases[] = {
      {0, false, "a@b c", "abc", "@ "},
      {0, false, "x~y.z_\xe9", "x~y.z_\xe9", ""},
      {0, false, "abcdefghijk@", "abcdefghijk", ""},  // the @ lies beyond 11 characters
      {2, false, "Ab_1.-z", "Ab_1.-z", ""},
      {2, false, "ab~c%d", "abcd", "~%"},
      {0, true, "a@b c", "a@b c", ""},
      {2, true, "ab~c", "ab~c", ""},
  };
  for (const Case& c : cases) {
    theIrcConfig().netStyle = c.style;
    CapturingConnection conn;
    IrcUser* user = AddUser("alice", {.via = &conn, .remote = c.remote});
    user->SetUserName(c.given);
    EXPECT_EQ(user->userName, c.kept) << c.given;
    const Lines lines = conn.Take();
    if (c.invalid.empty()) {
      EXPECT_TRUE(lines.empty()) << c.given;
    } else {
      // An ASSERT, because the next check indexes lines[0]. The two cases that get here are
      // shorter than 11 characters, so the name quoted in the 455 is also the name that was
      // filtered.
      ASSERT_EQ(lines.size(), 1u) << c.given;
      EXPECT_EQ(lines[0], ":irc.test 455 alice Your username " + c.given + " contained the invalid character(s) " +
                              c.invalid + " and has been changed to " + c.kept +
                              ". Please use only the characters 0-9 a-z A-Z _ - or . in your username. Your "
                              "username is the part before the @ in your email address.");
    }
    // conn lives for one round only and the next round adds another alice, so the user has to go
    // before either happens.
    delete user;
  }
}

TEST_F(IrcUserTest, HostsAndWhatOthersSee) {
  IrcUser* user = AddUser("alice", {.userName = "u"});
  user->SetHost("dial-7.isp.example");
  // SetHost works out the mask whether or not hosts are hidden; the setting only decides which of
  // the two GetDisplayHost returns. The first label becomes five X whatever its length.
  EXPECT_EQ(user->maskedHost, "XXXXX.isp.example");
  EXPECT_EQ(user->GetDisplayHost(), "dial-7.isp.example");
  theIrcConfig().hideHostNames = true;
  EXPECT_EQ(user->GetDisplayHost(), "XXXXX.isp.example");
  user->SetHost("10.20.30.40");
  EXPECT_EQ(user->GetDisplayHost(), "10.20.30.999");
  // With just two labels there is nothing to hide: the mask equals the host, even though hiding is
  // still on.
  user->SetHost("example.net");
  EXPECT_EQ(user->GetDisplayHost(), "example.net");

  // 30 in total: the 5 letters of "alice" counted twice, 1 for "u", 11 for "example.net" and a
  // fixed 8.
  EXPECT_EQ(user->GetPrefixLength(), 2 * 5 + 1 + 11 + 8);
  user->joinedChannels = {"#Room", "&local"};
  // Channel names compare without regard to case: "#Room" is stored and "#room" finds it.
  EXPECT_TRUE(user->IsInChannel("#room"));
  EXPECT_FALSE(user->IsInChannel("#other"));
  EXPECT_EQ(&user->GetNickRef(), &user->nick);
}

// Each case prepares a fresh alice with before, lets her change her own modes, and then checks the
// exact replies in order and the flags. An error numeric is sent while the letters are read and
// the echo follows at the end, so ":+iw-x more" gives the 501 for x first and then "+iw", with no
// trace of the failed "-x".
TEST_F(IrcUserTest, UserModes) {
  struct Case {
    const char* what;
    int style;
    std::function<void(IrcUser&)> before;
    std::string modes;
    Lines replies;
    std::function<bool(const IrcUser&)> after;
  };
  const Case cases[] = {
      {"empty lists the set modes", 0, [](IrcUser& u) { u.invisible = u.wallops = u.isOperator = true; }, "",
       {":irc.test 221 alice +oiw"}, [](const IrcUser& u) { return u.isOperator; }},
      {"+o on oneself does nothing, silently", 0, [](IrcUser&) {}, "+o", {},
       [](const IrcUser& u) { return !u.isOperator; }},
      {"-o clears administrator mode too", 0,
       [](IrcUser& u) {
         // The administrator flag and the entry in the online list are two separate things; -o has
         // to clear both, although the echo names o alone.
         u.isOperator = u.isAdmin = true;
         theIrcConfig().SetAdminOnline("alice", true);
       },
       "-o", {":alice MODE alice :-o"},
       [](const IrcUser& u) { return !u.isOperator && !u.isAdmin && !theIrcConfig().IsAdminOnline("alice"); }},
      {"+o on an operator counts as a change", 0, [](IrcUser& u) { u.isOperator = true; }, "+o",
       {":alice MODE alice :+o"}, [](const IrcUser& u) { return u.isOperator; }},
      {"c and g need level 2", 1, [](IrcUser&) {}, "+cg",
       {":irc.test 501 alice :Unknown MODE flag", ":irc.test 501 alice :Unknown MODE flag"},
       [](const IrcUser& u) { return !u.connectionNotices && !u.globops; }},
      {"c and g in style 2", 2, [](IrcUser&) {}, "+cg", {":alice MODE alice :+cg"},
       [](const IrcUser& u) { return u.connectionNotices && u.globops; }},
      {"signs follow the direction", 0, [](IrcUser& u) { u.invisible = true; }, "+s-i", {":alice MODE alice :+s-i"},
       [](const IrcUser& u) { return u.serverNotices && !u.invisible; }},
      {"only the first word, without its colon", 0, [](IrcUser&) {}, ":+iw-x more", {
         ":irc.test 501 alice :Unknown MODE flag", ":alice MODE alice :+iw"},
       [](const IrcUser& u) { return u.invisible && u.wallops; }},
      {"unchanged flags are not echoed", 0, [](IrcUser& u) { u.invisible = true; }, "+i", {},
       [](const IrcUser& u) { return u.invisible; }},
      {"h is unknown below level 2", 1, [](IrcUser&) {}, "+h", {":irc.test 472 alice h :is unknown mode char to me"},
       [](const IrcUser& u) { return !u.helpOp; }},
      {"h needs an operator", 2, [](IrcUser&) {}, "+h",
       {":irc.test 481 alice :Permission Denied- You're not an IRC operator"},
       [](const IrcUser& u) { return !u.helpOp; }},
      {"a needs mayBeAdmin", 0, [](IrcUser& u) { u.isOperator = true; }, "+a", {},
       [](const IrcUser& u) { return !u.isAdmin; }},
      {"a for an operator that may be admin", 0, [](IrcUser& u) { u.isOperator = u.mayBeAdmin = true; }, "+a",
       {":alice MODE alice :+a"}, [](const IrcUser& u) { return u.isAdmin && theIrcConfig().IsAdminOnline("alice"); }},
      {"a needs style 0", 2, [](IrcUser& u) { u.isOperator = u.mayBeAdmin = true; }, "+a",
       {":irc.test 501 alice :Unknown MODE flag"}, [](const IrcUser& u) { return !u.isAdmin; }},
      {"b from a local user", 0, [](IrcUser&) {}, "+b", {":irc.test 501 alice :Unknown MODE flag"},
       [](const IrcUser& u) { return !u.serviceAgent; }},
      {"unknown letters", 0, [](IrcUser&) {}, "+z", {":irc.test 501 alice :Unknown MODE flag"},
       [](const IrcUser&) { return true; }},
  };
  for (const Case& c : cases) {
    theIrcConfig().netStyle = c.style;
    CapturingConnection conn;
    IrcUser* user = AddUser("alice", {.via = &conn});
    c.before(*user);
    // Passing the user as its own source makes this a request by alice herself, which is why +o is
    // ignored and errors are answered.
    user->SetModes(c.modes, user);
    EXPECT_EQ(conn.Take(), c.replies) << c.what;
    EXPECT_TRUE(c.after(*user)) << c.what;
    delete user;
    // The online list belongs to the configuration and outlives the user, so an entry left by one
    // case must not leak into the next, which uses the same nick.
    theIrcConfig().SetAdminOnline("alice", false);
  }
  // Other servers are not told of s, c and g set with a plus. The signs stay even when no letter
  // is left behind them, so "+s-i" becomes "+-i" and "+s" a bare "+".
  EXPECT_EQ(ModeChangesForLinks("+s-i"), "+-i");
  EXPECT_EQ(ModeChangesForLinks("+s"), "+");
  EXPECT_EQ(ModeChangesForLinks("+scgi-s"), "+i-s");
}

TEST_F(IrcUserTest, ModeLettersAndChangesWithoutASource) {
  CapturingConnection conn;
  IrcUser* user = AddUser("alice", {.via = &conn});
  user->isOperator = user->invisible = user->wallops = user->serverNotices = true;
  user->globops = user->isAdmin = user->connectionNotices = user->helpOp = true;
  // The letters come in a fixed order, not the order in which the flags were set, and without the
  // plus sign that the 221 reply puts in front.
  EXPECT_EQ(user->GetModeLetters(), "oiwsgach");
  // The server's own changes are applied without replies or echoes.
  user->SetModes("-iw+z", nullptr);
  // One sign covers the letters up to the next sign, so "-iw" clears both. The unknown z after it
  // neither stops the change nor draws a 501, as there is no source to answer.
  EXPECT_FALSE(user->invisible);
  EXPECT_FALSE(user->wallops);
  EXPECT_TRUE(conn.Take().empty());
}

TEST_F(IrcUserTest, ServiceAgentModeFromALinkClearsTheConflict) {
  auto peer = std::make_unique<ServerLink>("peer.test", 1, "peer");
  peer->state = kLinkLinked;
  // The raw pointer is taken before the link moves into the configuration, since peer is null
  // after that move.
  ServerLink* link = peer.get();
  theIrcConfig().serverLinks.push_back(std::move(peer));
  IrcUser* source = AddUser("peer-services", {.remote = true});
  source->serverName = "peer.test";
  IrcUser* agent = AddUser("NickServ", {.remote = true});
  agent->nickConflict = true;
  agent->nickConflictPassword = "secret";
  theIrcConfig().AddNickEnforcement("NickServ", "secret", false);

  // The source's server name matches the linked peer, and that link then remembers the agent's
  // nick as its services nick. The mode also ends the nick conflict: flag, password and pending
  // enforcement all go.
  agent->SetModes("+B", source);
  EXPECT_TRUE(agent->serviceAgent);
  EXPECT_FALSE(agent->nickConflict);
  EXPECT_TRUE(agent->nickConflictPassword.empty());
  EXPECT_EQ(link->servicesNick, "NickServ");
  // False means there was no entry left to remove, so +B had already taken it out.
  EXPECT_FALSE(theIrcConfig().RemoveNickEnforcement("NickServ"));
  // Remote users may be given operator and administrator mode by their server.
  agent->SetModes("+oa", source);
  EXPECT_TRUE(agent->isOperator && agent->isAdmin);
  EXPECT_TRUE(theIrcConfig().IsAdminOnline("NickServ"));
  delete agent;
  EXPECT_FALSE(theIrcConfig().IsAdminOnline("NickServ"));
}

TEST_F(IrcUserTest, SilenceMasksMatchTheRealHost) {
  // Hiding is switched on so that bob's real and displayed hosts differ; only then can the test
  // tell which one the masks are matched against.
  theIrcConfig().hideHostNames = true;
  IrcUser* alice = AddUser("alice");
  IrcUser* bob = AddUser("bob");
  bob->SetHost("dial-7.isp.example");
  EXPECT_FALSE(alice->IsSilencing(bob));
  alice->silenceMasks.emplace_back("*!*@dial-7.*");
  EXPECT_TRUE(alice->IsSilencing(bob));
  EXPECT_FALSE(alice->IsSilencing(nullptr));
  bob->isOperator = true;
  // Being an operator does not lift the silence; being an administrator does.
  EXPECT_TRUE(alice->IsSilencing(bob));
  bob->isAdmin = true;
  EXPECT_FALSE(alice->IsSilencing(bob));
  alice->silenceMasks.front().Set("*!*@XXXXX.*");
  // Administrator mode must be off again here, or the exemption would give the same false and hide
  // that the displayed host does not match.
  bob->isAdmin = false;
  EXPECT_FALSE(alice->IsSilencing(bob));
}

TEST_F(IrcUserTest, ServersWithoutServicesOnTheWay) {
  auto direct = std::make_unique<ServerLink>("hub.test", 1, "hub");
  direct->state = kLinkLinked;
  direct->providesServices = true;
  // leaf is held by plain pointers only, so the owning list of links does not free it; hence the
  // DeleteChildren call on the hub at the end.
  auto* leaf = new ServerLink("leaf.test", 2, "leaf");
  leaf->state = kLinkLinked;
  leaf->providesServices = true;
  leaf->uplink = direct.get();
  leaf->throughLink = direct.get();
  direct->children.push_back(leaf);
  ServerLink* hub = direct.get();
  theIrcConfig().serverLinks.push_back(std::move(direct));

  IrcUser* user = AddUser("remote", {.remote = true});
  user->serverName = "leaf.test";
  EXPECT_FALSE(user->IsServerWithoutServices());
  hub->providesServices = false;
  // The leaf still provides services itself, but the hub on the way to it no longer does, and that
  // is enough. A server name that matches no link counts as false.
  EXPECT_TRUE(user->IsServerWithoutServices());
  user->serverName = "unknown.test";
  EXPECT_FALSE(user->IsServerWithoutServices());
  hub->DeleteChildren();
}

TEST_F(IrcUserTest, NickChanges) {
  std::vector<std::string> renames;
  IrcUser::channelRenameHook = [&](IrcUser& user, const std::string& channel, const std::string& newNick,
                                   PrefixedMessage* message) {
    // The hook runs while user.nick is still the old nick, so "alice" is recorded beside "carol".
    // For the hidden notice room it gets a null message, recorded as "-".
    renames.push_back(user.nick + " " + channel + " " + newNick + (message != nullptr ? " +" : " -"));
  };
  CapturingConnection conn;
  IrcUser* user = AddUser("alice", {.via = &conn, .userName = "u"});
  user->isOperator = user->isAdmin = true;
  theIrcConfig().SetAdminOnline("alice", true);
  user->joinedChannels = {"#room", "~srvrmsgs"};

  ASSERT_TRUE(user->ChangeNick("carol"));
  EXPECT_EQ(user->nick, "carol");
  // The table entry moves to the new key, and lookups ignore case.
  EXPECT_EQ(UserTable().Find("CAROL"), user);
  EXPECT_EQ(UserTable().Find("alice"), nullptr);
  EXPECT_EQ(conn.Take(), Lines{":alice!u@host.example NICK :carol"});
  EXPECT_EQ(renames, (std::vector<std::string>{"alice #room carol +", "alice ~srvrmsgs carol -"}));
  EXPECT_TRUE(theIrcConfig().IsAdminOnline("carol"));
  EXPECT_FALSE(theIrcConfig().IsAdminOnline("alice"));

  // A change of case alone keeps the entry and shows the new case.
  ASSERT_TRUE(user->ChangeNick("Carol"));
  EXPECT_EQ(UserTable().Find("carol"), user);
  EXPECT_EQ(user->GetName(), "Carol");
  EXPECT_EQ(conn.Take(), Lines{":carol!u@host.example NICK :Carol"});

  // A nick that is taken is refused and nothing changes.
  AddUser("dave");
  // "DAVE" clashes with dave because case is ignored, while "Carol" above was allowed since the
  // only holder was the user itself.
  EXPECT_FALSE(user->ChangeNick("DAVE"));
  EXPECT_EQ(user->nick, "Carol");
  EXPECT_TRUE(conn.Take().empty());

  // A provisional nick is renamed silently.
  user->provisionalNick = true;
  ASSERT_TRUE(user->ChangeNick("erin"));
  EXPECT_TRUE(conn.Take().empty());
  // The hook is static and captures the local renames by reference, so it must not stay set after
  // the test returns.
  IrcUser::channelRenameHook = nullptr;
}

class IrcServerUserTest : public IrcStateTest {
 protected:
  // The server is put in place before the connections are opened; a user built on one of them
  // takes its server and its connection id from it, and counts as remote when the connection is a
  // link.
  void SetUp() override {
    IrcStateTest::SetUp();
    UseServer();
    client = OpenClient();
    linkA = OpenLink("a.test");
    linkB = OpenLink("b.test");
  }

  std::unique_ptr<CapturingConnection> client, linkA, linkB;
};

TEST_F(IrcServerUserTest, RepliesAndEchoesTravelByConnectionId) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  auto* local = new IrcUser("alice", &UserTable(), client.get());
  local->userName = "u";
  local->SetHost("host.example");
  local->registered = true;
  auto* remote = new IrcUser("bob", &UserTable(), linkA.get());
  ASSERT_EQ(local->server, server.get());
  EXPECT_FALSE(local->remote);
  EXPECT_TRUE(remote->remote);
  EXPECT_EQ(remote->connectionId, linkA->GetConnectionId());

  SendNumericReply(local, 221, "+");
  SendNumericError(remote, 401, "x");
  EXPECT_EQ(client->Take(), Lines{":irc.test 221 alice +"});
  EXPECT_EQ(linkA->Take(), Lines{":irc.test 401 bob x :No such nick/channel"});

  // The local echo has the user's own prefix; the other links get the
  // change without s, with its sign.
  local->invisible = true;
  local->SetModes("+s-i", local);
  EXPECT_EQ(client->Take(), Lines{":alice MODE alice :+s-i"});
  EXPECT_EQ(linkA->Take(), Lines{":alice MODE alice :+-i"});
  EXPECT_EQ(linkB->Take(), Lines{":alice MODE alice :+-i"});
  // s is already on from the change before, so nothing changes: the links get no line, and neither
  // does alice, whose next line is the NICK.
  local->SetModes("+s", local);
  EXPECT_TRUE(linkA->Take().empty());

  // A nick change: the full prefix to the user, the old nick alone to the
  // links, never back to the link a remote user came from.
  ASSERT_TRUE(local->ChangeNick("carol"));
  EXPECT_EQ(client->Take(), Lines{":alice!u@host.example NICK :carol"});
  EXPECT_EQ(linkA->Take(), Lines{":alice NICK :carol"});
  EXPECT_EQ(linkB->Take(), Lines{":alice NICK :carol"});
  remote->registered = true;
  ASSERT_TRUE(remote->ChangeNick("dave"));
  EXPECT_TRUE(linkA->Take().empty());
  EXPECT_EQ(linkB->Take(), Lines{":bob NICK :dave"});
  EXPECT_TRUE(client->Take().empty());
}

TEST_F(IrcServerUserTest, CountersFollowTheUsersLife) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  // The counters are preset by hand because constructing a user does not raise them; only mode
  // changes and deletion move them below.
  server->globalUsers = 3;
  server->localUsers = 2;
  server->invisibleUsers = 0;
  server->operatorCount = 1;
  server->serviceAgentCount = 0;

  auto* local = new IrcUser("alice", &UserTable(), client.get());
  local->registered = true;
  local->SetModes("+i", local);
  EXPECT_EQ(server->invisibleUsers.load(), 1);
  // The flag is set directly and so bypasses the counter; the preset operatorCount of 1 stands for
  // this operator, and -o brings it to 0.
  local->isOperator = true;
  local->SetModes("-o", local);
  EXPECT_EQ(server->operatorCount.load(), 0);
  delete local;
  EXPECT_EQ(server->globalUsers.load(), 2);
  EXPECT_EQ(server->localUsers.load(), 1);
  EXPECT_EQ(server->invisibleUsers.load(), 0);

  // A remote user that becomes a service agent is counted as an agent only.
  auto* source = new IrcUser("svc", &UserTable(), linkA.get());
  source->serverName = "a.test";
  auto* remote = new IrcUser("agent", &UserTable(), linkA.get());
  remote->registered = true;
  // o raises the operators to 1; B raises the agents to 1 and takes the user out of globalUsers,
  // from 2 to 1. Deleting it later lowers agents and operators but leaves globalUsers at 1, so it
  // is not subtracted twice.
  remote->SetModes("+oB", source);
  EXPECT_EQ(server->serviceAgentCount.load(), 1);
  EXPECT_EQ(server->globalUsers.load(), 1);
  EXPECT_EQ(server->operatorCount.load(), 1);
  delete remote;
  EXPECT_EQ(server->serviceAgentCount.load(), 0);
  EXPECT_EQ(server->globalUsers.load(), 1);
  EXPECT_EQ(server->localUsers.load(), 1);
  EXPECT_EQ(server->operatorCount.load(), 0);
}

// ---------------------------------------------------------------- WHOWAS

TEST_F(IrcUserTest, WhowasRecordsAreCutToTheirFields) {
  IrcUser* user = AddUser("newnick");
  user->userName = "u";
  user->realName = std::string(100, 'r');
  user->SetHost(std::string(100, 'h'));
  // The explicit length 13 (8 + 1 + 4) keeps the zero byte and the tail in the string; without it
  // the constructor would stop at the zero byte, and the test could not show that the record does.
  user->serverName = std::string("irc.test\0tail", 13);
  AddWhowasEntryAt("oldnick", *user, 1000);
  AddWhowasEntryAt("newnick", *user, 1001);
  auto& history = theIrcConfig().whowasHistory;
  ASSERT_EQ(history.size(), 2u);
  // New records go to the front, so the oldest is at the back. nick comes from the user as it is
  // now, previousNick from the argument.
  const WhowasEntry& oldest = *history.back();
  EXPECT_STREQ(oldest.previousNick, "oldnick");
  EXPECT_STREQ(oldest.nick, "newnick");
  EXPECT_STREQ(oldest.userName, "u");
  EXPECT_EQ(std::string(oldest.realName), std::string(39, 'r'));
  EXPECT_EQ(std::string(oldest.host), std::string(63, 'h'));
  EXPECT_STREQ(oldest.serverName, "irc.test");
  EXPECT_EQ(oldest.time, 1000);
  EXPECT_STREQ(history.front()->previousNick, "newnick");
}

TEST_F(IrcUserTest, WhowasKeepsADayAndAtMost5000Records) {
  IrcUser* user = AddUser("x");
  const std::time_t now = 10 * 86400;
  // The limit is a full 25 hours: a record of 90000 seconds is dropped, one of 89940 seconds
  // stays.
  AddWhowasEntryAt("aged25h", *user, now - 25 * 3600);
  AddWhowasEntryAt("aged24h59", *user, now - 24 * 3600 - 59 * 60);
  AddWhowasEntryAt("fresh", *user, now);
  auto& history = theIrcConfig().whowasHistory;
  ASSERT_EQ(history.size(), 2u);
  EXPECT_STREQ(history.back()->previousNick, "aged24h59");

  history.clear();
  // All records carry the same time, so none expires and only the count can push one out: adding
  // "newest" drops n0 and leaves n1 as the oldest.
  for (std::size_t i = 0; i < kWhowasLimit; ++i) AddWhowasEntryAt("n" + std::to_string(i), *user, now);
  ASSERT_EQ(history.size(), kWhowasLimit);
  const WhowasEntry* oldest = history.back().get();
  AddWhowasEntryAt("newest", *user, now);
  EXPECT_EQ(history.size(), kWhowasLimit);
  EXPECT_STREQ(history.back()->previousNick, "n1");
  // The oldest record's storage is the one reused.
  EXPECT_EQ(history.front().get(), oldest);
  EXPECT_STREQ(history.front()->previousNick, "newest");
}

TEST_F(IrcUserTest, NickChasingFollowsTheHistory) {
  IrcUser* user = AddUser("c");
  // Sets the nick directly instead of through ChangeNick, so the user table keeps its entry under
  // "c" throughout; AddWhowasEntry reads the new nick from the user.
  auto record = [&](const std::string& from, const std::string& to) {
    user->nick = to;
    AddWhowasEntry(from, *user);
  };
  record("a", "b");
  record("b", "c");
  user->nick = "c";
  // FindNewNick takes a single step, from a to b. FindUserChasing goes on from b to c, where it
  // meets a user; a second argument of 1 does not get it that far.
  EXPECT_EQ(FindNewNick("A"), "b");
  EXPECT_EQ(FindNewNick("zed"), "");
  EXPECT_EQ(FindUserChasing("a", 9999), user);
  EXPECT_EQ(FindUserChasing("a", 1), nullptr);
  EXPECT_EQ(FindUserChasing("zed", 9999), nullptr);
  // The newest record for a nick wins.
  record("a", "q");
  user->nick = "c";
  EXPECT_EQ(FindNewNick("a"), "q");
  // q is held by nobody, and the chase does not fall back on the older record that would still
  // lead through b to c.
  EXPECT_EQ(FindUserChasing("a", 9999), nullptr);
  // A loop among nicks nobody holds ends.
  record("x", "y");
  record("y", "x");
  EXPECT_EQ(FindUserChasing("x", 9999), nullptr);
}

}  // namespace
