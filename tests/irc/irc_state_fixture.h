// The IRC state of this process for in-process tests: a known configuration,
// empty user and room tables, and, for tests that need one, an IRC server
// that is never started but whose connection registry holds capturing
// connections and linked peers. Everything is cleared after each test.
// Tests reach the state's parts through here where they can, so that a
// rename of them is followed in one place.
//
//   class KickTest : public IrcStateTest {
//    protected:
//     void SetUp() override {
//       IrcStateTest::SetUp();
//       UseServer();                          // before any connection
//       aliceConn = OpenClient();
//       peerConn = OpenLink("peer.test");
//       alice = AddUser("alice", {.via = aliceConn.get()});  // alice!ualice@host.example
//       rob = AddUser("rob", {.via = peerConn.get()});       // remote, on peer.test
//       room = AddRoom("#room", {alice, rob});
//     }
//     std::unique_ptr<CapturingConnection> aliceConn, peerConn;
//     IrcUser *alice, *rob;
//     IrcChannel* room;
//   };
//
// Handlers take the IRC state lock themselves; a test that works on the
// records directly holds it through `guard` (guard.Acquire() in SetUp) and
// lets Run give it up around each handler.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "registry_fixture.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/thread_context.h"
#include "tests/irc/capturing_connection.h"

// How AddUser makes a user; every field has a default.
struct NewUser {
  // The client or link connection the user came from: the user takes its
  // id and server, and is remote when it is a link. A local user's client
  // connection takes the user's nick; a link lists a remote user's nick.
  IrcConnection* via = nullptr;
  // Without via: the connection id the user is known by (no object).
  int connectionId = 0;
  // Remote even when via is not a link.
  bool remote = false;
  std::optional<std::string> userName{};    // "u" + nick
  std::optional<std::string> host{};        // "host.example"
  std::optional<std::string> serverName{};  // the link's name for a user of a link, else this server's
  std::optional<std::string> realName{};    // "Real " + nick
  bool registered = true;
  // Leaves user name, host, real name and server name as a new record has
  // them, as for a user whose USER line the parser has not seen.
  bool bare = false;
};

class IrcStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetConfig();
    guard.Acquire();
    UserTable().Init();
    ChanTable().Init();
    guard.Release();
  }
  void TearDown() override {
    if (guard.GetCount() == 0) guard.Acquire();
    ChanTable().Clear();
    UserTable().Clear();
    IrcConfig& config = theIrcConfig();
    for (auto& link : config.serverLinks) link->DeleteChildren();
    config.serverLinks.clear();
    config.whowasHistory.clear();
    {
      std::lock_guard<std::mutex> admins(config.adminsLock);
      config.adminsOnline.clear();
    }
    ResetConfig();
    while (guard.GetCount() > 0) guard.Release();
    SetLogSink(nullptr);
    if (server != nullptr) {
      for (int id : openedIds) server->connections.RemoveKey(id);
    }
    opened.clear();
    openedIds.clear();
    tlsCurrentServer = nullptr;
    server.reset();
    registry.reset();
  }

  // The values every in-process test starts from; loading a server's
  // configuration (UseServer) would otherwise leave its own.
  static void ResetConfig() {
    IrcConfig& config = theIrcConfig();
    config.serverName = "irc.test";
    config.netStyle = 0;
    config.audit = false;
    config.specialEvent = false;
    config.hideHostNames = false;
    config.agentNick.clear();
  }
  // What a connection's line parser needs to take lines: a loaded
  // configuration, no ping cookie to answer, no flood control.
  static void AcceptLines() {
    IrcConfig& config = theIrcConfig();
    config.loaded = true;
    config.noSpoof = false;
    config.floodControl = false;
    config.floodInterval = 2;
    config.floodMaxPenalties = 5;
    config.pingFrequency = 90;
  }

  // Makes an IRC server (on a throw-away registry) the current one, so
  // that connections opened afterwards get ids of it, as accepted ones do.
  // Call it before holding the lock: the server takes it while it loads.
  void UseServer() {
    registry.emplace();
    server = std::make_unique<IrcServer>("IRC");
    tlsCurrentServer = server.get();
    ResetConfig();
  }

  // A client connection, in the server's registry when there is one.
  std::unique_ptr<CapturingConnection> OpenClient() {
    auto c = std::make_unique<CapturingConnection>();
    if (server != nullptr) server->connections.SetAt(c->GetConnectionId(), c.get());
    opened.push_back(c.get());
    openedIds.push_back(c->GetConnectionId());
    return c;
  }
  // A connection to the linked peer name (version "" keeps the default).
  std::unique_ptr<CapturingConnection> OpenLink(const std::string& name, const std::string& version = "") {
    auto c = OpenClient();
    AddLink(*c, name, version);
    return c;
  }
  // Makes connection the registered link of a configured, linked peer.
  static ServerLink* AddLink(IrcConnection& connection, const std::string& name, const std::string& version = "") {
    auto link = std::make_unique<ServerLink>(name, 1, "peer");
    link->state = kLinkLinked;
    link->connectionId = connection.GetConnectionId();
    link->server = dynamic_cast<IrcServer*>(tlsCurrentServer);
    if (!version.empty()) link->version = version;
    ServerLink* raw = link.get();
    connection.serverLink = raw;
    connection.registered = true;
    theIrcConfig().serverLinks.push_back(std::move(link));
    return raw;
  }

  // A server behind parent, as the handshake records one; owned by the
  // parent's child list.
  ServerLink* AddServerBehind(ServerLink* parent, const std::string& name) {
    auto* record = new ServerLink(name, parent->hops + 1, name + " desc");
    record->state = kLinkLinked;
    record->connectionId = parent->connectionId;
    record->server = server.get();
    record->throughLink = parent->throughLink != nullptr ? parent->throughLink : parent;
    record->uplink = parent;
    record->uplinkName = parent->name;
    parent->children.push_back(record);
    return record;
  }

  // A user in the user table (see NewUser); owned by the table.
  IrcUser* AddUser(const std::string& nick, const NewUser& how = {}) {
    guard.Acquire();
    IrcUser* user = how.via != nullptr ? new IrcUser(nick, &UserTable(), how.via)
                                        : new IrcUser(nick, &UserTable(), how.connectionId, how.remote);
    if (how.remote) user->remote = true;
    ServerLink* link = how.via != nullptr ? how.via->serverLink : nullptr;
    if (!how.bare) {
      user->userName = how.userName.value_or("u" + nick);
      user->SetHost(how.host.value_or("host.example"));
      user->realName = how.realName.value_or("Real " + nick);
      if (how.serverName) {
        user->serverName = *how.serverName;
      } else if (link != nullptr) {
        user->serverName = link->name;
      } else if (!user->remote) {
        user->serverName = theIrcConfig().serverName;
      }
    }
    user->registered = how.registered;
    if (link != nullptr) {
      link->nicks.push_back(nick);
    } else if (how.via != nullptr) {
      how.via->nick = nick;
    }
    guard.Release();
    return user;
  }
  // A room of this server (if any) with members added in order, so that
  // the first is its operator.
  IrcChannel* AddRoom(const std::string& name, std::initializer_list<IrcUser*> members = {}) {
    guard.Acquire();
    auto* room = new IrcChannel(name, &ChanTable(), server.get());
    for (IrcUser* user : members) EXPECT_TRUE(room->AddMember(user->nick, "")) << user->nick << " in " << name;
    guard.Release();
    return room;
  }

  // Empties both tables within a test, for its next case.
  void ResetTables() {
    guard.Acquire();
    ChanTable().Clear();
    UserTable().Clear();
    ChanTable().Init();
    UserTable().Init();
    for (auto& link : theIrcConfig().serverLinks) link->nicks.clear();
    guard.Release();
  }
  // Throws away what every connection opened here received so far (all of
  // them must still exist).
  void TakeAll() {
    for (CapturingConnection* c : opened) c->Take();
  }

  // Runs a handler on text as the worker does: without the lock, so the
  // test's hold of it is given up meanwhile.
  template <class Handler>
  int Run(IrcConnection& connection, Handler handler, const std::string& text) {
    std::string line = text;
    const int held = guard.GetCount();
    for (int i = 0; i < held; ++i) guard.Release();
    const int result = (connection.*handler)(line);
    for (int i = 0; i < held; ++i) guard.Acquire();
    return result;
  }

  // The test's hold of the IRC state lock (the user table's), as a handler
  // holds it; counted, so helpers may take it again while it is held.
  TableLockGuard guard{&UserTable(), kLockExclusive};
  std::optional<TempRegistry> registry;
  std::unique_ptr<IrcServer> server;

 private:
  std::vector<CapturingConnection*> opened;
  std::vector<int> openedIds;
};
