// The user-mode engine through a server with two links: what each letter
// needs, which flags and counters it moves, and which lines reach the user,
// the one who asked and the links, in order.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "irc/irc_config.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "registry_fixture.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/thread_context.h"
#include "tests/irc/capturing_connection.h"

namespace {

using Lines = std::vector<std::string>;

// Who asks for the change.
enum class Asker { kSelf, kNobody, kPeerServer, kLocalOperator };

// Runs IrcUser::SetModes in process, without sockets: two ordinary connections and two linked
// peers are capturing objects entered in the server's connection table. The fixture owns the
// connections, the table holds bare pointers to them, and the configuration owns the ServerLink
// objects.
class UserModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server = std::make_unique<IrcServer>("IRC");
    // The configuration is not part of the IrcServer object: TearDown still writes to it after the
    // server is gone. What is set here would therefore outlast the test unless it is undone. The
    // name becomes the prefix of numeric replies such as ":irc.test 221".
    theIrcConfig().serverName = "irc.test";
    tlsCurrentServer = server.get();
    for (auto* c : {&client, &other, &linkA, &linkB}) {
      *c = std::make_unique<CapturingConnection>();
      server->connections.SetAt((*c)->GetConnectionId(), c->get());
    }
    for (CapturingConnection* c : {linkA.get(), linkB.get()}) {
      auto link = std::make_unique<ServerLink>(c == linkA.get() ? "a.test" : "b.test", 1, "peer");
      link->state = kLinkLinked;
      link->connectionId = c->GetConnectionId();
      // The bare pointer is taken before the link is moved into serverLinks. Moving a unique_ptr
      // leaves the object where it is, so this pointer holds until TearDown clears that list.
      c->serverLink = link.get();
      c->registered = true;
      theIrcConfig().serverLinks.push_back(std::move(link));
    }
  }
  void TearDown() override {
    {
      // The inner block ends the guard's life before the server is destroyed; only the clearing of
      // the shared tables happens under it.
      TableLockGuard guard(&UserTable(), kLockExclusive);
      guard.Acquire();
      UserTable().Clear();
      theIrcConfig().serverLinks.clear();
    }
    // The table must drop its bare pointers while the connections still exist; the unique_ptr
    // members destroy them only with the fixture, after TearDown.
    for (CapturingConnection* c : {client.get(), other.get(), linkA.get(), linkB.get()})
      server->connections.RemoveKey(c->GetConnectionId());
    tlsCurrentServer = nullptr;
    server.reset();
    // The last case of the table leaves style 1 behind, which a later test in the same process
    // would otherwise inherit.
    theIrcConfig().netStyle = 0;
  }

  // Everything the four connections received, each line marked with its
  // connection, in connection order.
  Lines TakeAll() {
    // Lines are grouped by connection, not by time of sending. A comparison thus proves the order
    // within one connection, but not whether the client or a link was served first.
    Lines all;
    const std::pair<const char*, CapturingConnection*> named[] = {
        {"client", client.get()}, {"other", other.get()}, {"linkA", linkA.get()}, {"linkB", linkB.get()}};
    for (const auto& [name, c] : named)
      for (const std::string& line : c->Take()) all.push_back(std::string(name) + "> " + line);
    return all;
  }

  TempRegistry registry;
  std::unique_ptr<IrcServer> server;
  // client: alice when she is local; other: a local operator; linkA: the
  // link remote users and the peer's server user come from.
  std::unique_ptr<CapturingConnection> client, other, linkA, linkB;
};

TEST_F(UserModesTest, LettersSignsAndWhoMaySetThem) {
  // One round on a fresh alice: before prepares her, modes goes to SetModes, lines is the complete
  // expected output of all four connections, and after checks flags and counters. An empty lines
  // means that nobody may receive anything.
  struct Case {
    const char* what;
    int style;
    // True puts alice behind linkA. Her accepted changes are then expected on linkB alone, since
    // they are not sent back the way they came; for a local alice both links are expected to hear
    // them.
    bool remoteTarget;
    Asker asker;
    // Writes flags directly, so no counter moves with them. That is why "-i" on a prepared
    // invisible alice expects invisibleUsers to be -1: it started at 0 and only the removal was
    // counted.
    std::function<void(IrcUser&)> before;
    std::string modes;
    Lines lines;
    std::function<bool(const IrcUser&, const IrcServer&)> after;
  };
  // For cases whose outcome is judged by the lines alone.
  const auto any = [](const IrcUser&, const IrcServer&) { return true; };
  const auto none = [](IrcUser&) {};
  const Case cases[] = {
      {"a sign with nothing after it, and a sign repeated", 0, false, Asker::kSelf, none, "++i-",
       {"client> :alice MODE alice :+i", "linkA> :alice MODE alice :+i", "linkB> :alice MODE alice :+i"},
       [](const IrcUser& u, const IrcServer& s) { return u.invisible && s.invisibleUsers == 1; }},
      {"a letter set and cleared in one word", 0, false, Asker::kSelf, none, "+i-i",
       {"client> :alice MODE alice :+i-i", "linkA> :alice MODE alice :+i-i", "linkB> :alice MODE alice :+i-i"},
       [](const IrcUser& u, const IrcServer& s) { return !u.invisible && s.invisibleUsers == 0; }},
      {"-i counts down", 0, false, Asker::kSelf, [](IrcUser& u) { u.invisible = true; }, "-i",
       {"client> :alice MODE alice :-i", "linkA> :alice MODE alice :-i", "linkB> :alice MODE alice :-i"},
       [](const IrcUser& u, const IrcServer& s) { return !u.invisible && s.invisibleUsers == -1; }},
      {"a leading blank leaves no word: the modes are listed", 0, false, Asker::kSelf,
       [](IrcUser& u) { u.wallops = true; }, " +i", {"client> :irc.test 221 alice +w"},
       [](const IrcUser& u, const IrcServer&) { return !u.invisible; }},
      {"a colon alone lists the modes", 0, false, Asker::kSelf, none, ":", {"client> :irc.test 221 alice +"}, any},
      {"a local-only change does not reach the links", 2, false, Asker::kSelf, none, "+c",
       {"client> :alice MODE alice :+c"}, [](const IrcUser& u, const IrcServer&) { return u.connectionNotices; }},
      {"O is echoed as given", 0, false, Asker::kSelf, [](IrcUser& u) { u.isOperator = true; }, "+O",
       {"client> :alice MODE alice :+O", "linkA> :alice MODE alice :+O", "linkB> :alice MODE alice :+O"}, any},
      {"-O takes administrator mode too", 0, false, Asker::kSelf,
       [](IrcUser& u) { u.isOperator = u.isAdmin = true; }, "-O",
       {"client> :alice MODE alice :-O", "linkA> :alice MODE alice :-O", "linkB> :alice MODE alice :-O"},
       [](const IrcUser& u, const IrcServer& s) { return !u.isOperator && !u.isAdmin && s.operatorCount == -1; }},
      {"-o on a user who is no operator", 0, false, Asker::kSelf, none, "-o", {}, any},
      {"a remote user's server makes it an operator", 0, true, Asker::kPeerServer, none, "+o",
       {"linkB> :alice MODE alice :+o"},
       [](const IrcUser& u, const IrcServer& s) { return u.isOperator && s.operatorCount == 1; }},
      {"a remote operator takes A without mayBeAdmin", 0, true, Asker::kPeerServer,
       [](IrcUser& u) { u.isOperator = true; }, "+A-a+a", {"linkB> :alice MODE alice :+A-a+a"},
       [](const IrcUser& u, const IrcServer&) { return u.isAdmin && theIrcConfig().IsAdminOnline("alice"); }},
      {"a remote user who is no operator takes a too", 0, true, Asker::kPeerServer, none, "+a",
       {"linkB> :alice MODE alice :+a"}, [](const IrcUser& u, const IrcServer&) { return u.isAdmin; }},
      {"a local operator keeps a without mayBeAdmin", 0, false, Asker::kSelf,
       [](IrcUser& u) { u.isOperator = u.isAdmin = true; }, "-a", {},
       [](const IrcUser& u, const IrcServer&) { return u.isAdmin; }},
      {"-a", 0, false, Asker::kSelf,
       [](IrcUser& u) {
         // mayBeAdmin makes the difference from the preceding case, where the same "-a" leaves the
         // flag set and sends nothing.
         u.isOperator = u.isAdmin = u.mayBeAdmin = true;
         // Setting isAdmin by hand does not enter the nick in the configuration's record, so it is
         // entered here; otherwise the check that "-a" removes it would prove nothing.
         theIrcConfig().SetAdminOnline("alice", true);
       },
       "-a", {"client> :alice MODE alice :-a", "linkA> :alice MODE alice :-a", "linkB> :alice MODE alice :-a"},
       [](const IrcUser& u, const IrcServer&) { return !u.isAdmin && !theIrcConfig().IsAdminOnline("alice"); }},
      {"an operator gives h to another user", 2, false, Asker::kLocalOperator, none, "+h",
       {"client> :alice MODE alice :+h", "linkA> :alice MODE alice :+h", "linkB> :alice MODE alice :+h"},
       [](const IrcUser& u, const IrcServer&) { return u.helpOp; }},
      {"an operator takes h without asking", 2, false, Asker::kSelf, [](IrcUser& u) { u.isOperator = true; }, "+h",
       {"client> :alice MODE alice :+h", "linkA> :alice MODE alice :+h", "linkB> :alice MODE alice :+h"},
       [](const IrcUser& u, const IrcServer&) { return u.helpOp; }},
      {"the server alone gives no h", 2, false, Asker::kNobody, none, "+h", {},
       [](const IrcUser& u, const IrcServer&) { return !u.helpOp; }},
      {"h on a remote user", 2, true, Asker::kPeerServer, none, "+h", {"linkB> :alice MODE alice :+h"},
       [](const IrcUser& u, const IrcServer&) { return u.helpOp; }},
      {"anybody drops h", 2, false, Asker::kSelf, [](IrcUser& u) { u.helpOp = true; }, "-h",
       {"client> :alice MODE alice :-h", "linkA> :alice MODE alice :-h", "linkB> :alice MODE alice :-h"},
       [](const IrcUser& u, const IrcServer&) { return !u.helpOp; }},
      {"B needs style 0", 2, true, Asker::kPeerServer, none, "+B", {"linkA> :irc.test 501 svc :Unknown MODE flag"},
       [](const IrcUser& u, const IrcServer&) { return !u.serviceAgent; }},
      {"b from a peer, echoed as given", 0, true, Asker::kPeerServer, [](IrcUser& u) { u.invisible = true; }, "+b",
       {"linkB> :alice MODE alice :+b"},
       [](const IrcUser& u, const IrcServer& s) {
         // Becoming an agent moves alice from one count to another: agents go from 0 to 1, while
         // global users and, because she was invisible, invisible users go from 0 to -1.
         return u.serviceAgent && s.serviceAgentCount == 1 && s.globalUsers == -1 && s.invisibleUsers == -1;
       }},
      {"an agent that is one already", 0, true, Asker::kPeerServer, [](IrcUser& u) { u.serviceAgent = true; }, "+B",
       {}, [](const IrcUser& u, const IrcServer& s) { return u.serviceAgent && s.serviceAgentCount == 0; }},
      {"an agent drops B by itself and is counted as a user again", 0, true, Asker::kNobody,
       [](IrcUser& u) { u.serviceAgent = u.invisible = true; }, "-B", {},
       [](const IrcUser& u, const IrcServer& s) {
         // The mirror image: the agent count falls to -1, and both user counts rise to 1 because
         // she is still invisible.
         return !u.serviceAgent && s.serviceAgentCount == -1 && s.globalUsers == 1 && s.invisibleUsers == 1;
       }},
      {"refusals go to the one who asked, in letter order", 1, false, Asker::kLocalOperator, none, "+cxi",
       {"client> :alice MODE alice :+i", "other> :irc.test 501 oper :Unknown MODE flag",
        "other> :irc.test 501 oper :Unknown MODE flag", "linkA> :alice MODE alice :+i",
        "linkB> :alice MODE alice :+i"},
       [](const IrcUser& u, const IrcServer&) { return u.invisible && !u.connectionNotices; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Taken anew for each case and held until the end of the loop body, so creating the users,
    // changing modes and deleting them all happen under the exclusive lock.
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    theIrcConfig().netStyle = c.style;
    // All cases share one server, and the checks compare absolute values, so each round must start
    // from zero.
    for (auto* counter : {&server->invisibleUsers, &server->operatorCount, &server->serviceAgentCount,
                          &server->globalUsers, &server->localUsers})
      counter->store(0);
    // The connection passed here is what makes alice local or remote.
    auto* alice = new IrcUser("alice", &UserTable(), c.remoteTarget ? linkA.get() : client.get());
    alice->registered = true;
    // Stays null for kNobody, which stands for a change made without any asking user.
    IrcUser* asker = nullptr;
    if (c.asker == Asker::kSelf) {
      asker = alice;
    } else if (c.asker == Asker::kPeerServer) {
      // Sitting on linkA, svc gets its refusals there, as in "linkA> :irc.test 501 svc :Unknown
      // MODE flag".
      asker = new IrcUser("svc", &UserTable(), linkA.get());
      asker->serverName = "a.test";
    } else if (c.asker == Asker::kLocalOperator) {
      // A connection of its own keeps replies to the asker apart from the echo to alice: "+cxi" in
      // style 1 gives two 501 lines on other and "+i" on client.
      asker = new IrcUser("oper", &UserTable(), other.get());
      asker->isOperator = true;
    }
    c.before(*alice);
    alice->SetModes(c.modes, asker);
    // These checks do not abort the test, so a failing case still reaches the deletions below and
    // the remaining cases run.
    EXPECT_EQ(TakeAll(), c.lines);
    EXPECT_TRUE(c.after(*alice, *server));
    // With kSelf both pointers name the same object, which must be deleted once only; with kNobody
    // this deletes null, which does nothing.
    if (asker != alice) delete asker;
    delete alice;
    // The record is kept by nick outside the user object, so a case such as "+A-a+a" would
    // otherwise leave the next alice listed as an administrator.
    theIrcConfig().SetAdminOnline("alice", false);
  }
}

}  // namespace
