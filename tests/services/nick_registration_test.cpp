// SERVICES REGISTER and DROP of a nickname: the refusals, the record in the
// table and the key the registry keeps of it.
#include <functional>

#include "irc/registered_nick.h"
#include "tests/services/agent_fixture.h"

namespace {

// Calls RegisterNick and DropNick directly and checks each result where it shows: in the answer
// line, in the table's record and in the key under ChatNicks, which the record's keyName ties to
// it. SetUp signs alice on at this server and rob behind a link to peer.test, because some rules
// ask where a user is. As chooses who is asking; later calls keep that requester until it is
// called again. The nicksRegistered count of a user carries over from call to call, up to a limit
// of 3.
class NickRegistrationTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    UseServer();
    aliceConn = OpenClient();
    peerConn = OpenLink("peer.test");
    alice = AddUser("alice", {.via = aliceConn.get()});
    rob = AddUser("rob", {.via = peerConn.get()});
    // Starts from settings that allow registration, so a test takes away only what it is about.
    IrcConfig& config = theIrcConfig();
    config.maxRegisteredNicks = 1000;
    config.allowUserNickRegistration = true;
    config.useRegisteredNicks = true;
    As(alice);
    ReleaseState();
  }
  void As(IrcUser* user) {
    agent->senderNick = agent->replyNick = user->nick;
    agent->senderMask = user->nick + "!" + user->userName + "@" + user->host;
  }
  static void MakeAdmin(IrcUser* user) { user->isOperator = user->isAdmin = true; }
  // Null when the nickname is not registered. The pointer belongs to the table and is dead once
  // the nickname is dropped, so tests copy the keyName they need beforehand.
  RegisteredNick* Record(const std::string& nick) {
    return static_cast<RegisteredNick*>(theIrcConfig().GetRegisteredNickTable().Find(nick));
  }
  static std::string NickPath(const std::string& key) { return TempRegistry::ConfigPath("ChatNicks\\" + key); }

  // The users were given bare pointers to these connections, so the fixture holds them for as long
  // as the test runs.
  std::unique_ptr<CapturingConnection> aliceConn, peerConn;
  IrcUser *alice, *rob;
};

TEST_F(NickRegistrationTest, RegisterWritesTheRecordAndItsMask) {
  struct Case {
    std::string nick, mask, hostmask, user, host;
  };
  // Alice registers bob and carol as well as her own nick, which only an administrator may do.
  MakeAdmin(alice);
  // The mask *@* would match everybody and is treated like no mask: no hostmask in the answer, no
  // subkey and an empty list. Carol's mask is split at the @ into user fred and host 10.0.0.7.
  for (const Case& c : {Case{"alice", "", "", "", ""}, Case{"bob", "*@*", "", "", ""},
                        Case{"carol", "fred@10.0.0.7", "fred@10.0.0.7", "fred", "10.0.0.7"}}) {
    SCOPED_TRACE(c.nick);
    // The password contains a space, which must survive both in the answer and in the registry.
    agent->RegisterNick(c.nick, "pw " + c.nick, c.mask, 0);
    EXPECT_EQ(agent->Take(),
              (Lines{"PRIVMSG alice :You have successfully registered nickname: " + c.nick + "  with password: pw " +
                     c.nick + (c.hostmask.empty() ? "" : "   Hostmask: " + c.hostmask)}));
    const RegisteredNick* record = Record(c.nick);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->originator, "alice!ualice@host.example");
    EXPECT_EQ(record->keyName.rfind("RN", 0), 0u);
    const std::string path = NickPath(record->keyName);
    EXPECT_EQ(registry->GetString(path, "ChatUid"), c.nick);
    EXPECT_EQ(registry->GetString(path, "ChatPasswd"), "pw " + c.nick);
    EXPECT_EQ(registry->GetString(path, "ChatOriginator"), "alice!ualice@host.example");
    EXPECT_EQ(registry->GetDword(path, "ChatCreateTime"), DWORD(record->created));
    EXPECT_EQ(registry->GetDword(path, "ChatLastUsed"), DWORD(record->lastUsed));
    EXPECT_FALSE(registry->ValueExists(path, "ChatConfigTime"));
    if (c.hostmask.empty()) {
      EXPECT_FALSE(registry->KeyExists(path + "\\ChatNicksHosts"));
      EXPECT_TRUE(record->hostMasks.empty());
      continue;
    }
    const auto hosts = registry->SubKeys(path + "\\ChatNicksHosts");
    ASSERT_EQ(hosts.size(), 1u);
    EXPECT_EQ(hosts[0].rfind("NH", 0), 0u);
    EXPECT_EQ(registry->GetString(path + "\\ChatNicksHosts\\" + hosts[0], "ChatUserid"), c.user);
    EXPECT_EQ(registry->GetString(path + "\\ChatNicksHosts\\" + hosts[0], "ChatHostName"), c.host);
    ASSERT_EQ(record->hostMasks.size(), 1u);
  }
  // Registrations by an administrator are counted too.
  EXPECT_EQ(alice->nicksRegistered, 3);
  // Made within the same millisecond, each record still has a key of its own.
  EXPECT_EQ(registry->SubKeys(TempRegistry::ConfigPath("ChatNicks")).size(), 3u);
}

// The last argument is the creation time, where the other tests pass 0 for the present. A given
// time must arrive unchanged in the record and in its key.
TEST_F(NickRegistrationTest, AGivenCreationTimeReplacesNow) {
  agent->RegisterNick("alice", "pw", "", 12345);
  agent->Take();
  ASSERT_NE(Record("alice"), nullptr);
  EXPECT_EQ(Record("alice")->created, 12345);
  EXPECT_EQ(registry->GetDword(NickPath(Record("alice")->keyName), "ChatCreateTime"), DWORD(12345));
}

// Each refusal answers one line and registers nothing; the cases are in the
// order the checks run, each one passing all the earlier ones.
TEST_F(NickRegistrationTest, RefusalsAnswerOneLineAndChangeNothing) {
  // The prepare function runs after the common reset and while the state is held, so it can change
  // users, settings and the table directly.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string nick, password, answer;
  };
  const std::string prefix = "PRIVMSG alice :";
  // The guest row makes alice an administrator because the check for another user's nickname would
  // otherwise refuse first. The first row does so to show that the table's limit spares nobody.
  const Case cases[] = {
      {"table full, also for an administrator", [&] { MakeAdmin(alice), theIrcConfig().maxRegisteredNicks = 0; },
       "alice", "pw", "Maximum number of registered nicknames reached"},
      {"three since signing on", [&] { alice->nicksRegistered = 3; }, "alice", "pw",
       "You may only register 3 nicknames. Please drop one if you wish to register another"},
      {"another user's free nickname", [] {}, "bob", "pw",
       "You cannot register nickname: bob. You must first change your nickname to bob (or be a server "
       "administrator on irc.test)"},
      {"already registered",
       [&] { new RegisteredNick("ALICE", "x", "", "RN1", &theIrcConfig().GetRegisteredNickTable(), 1, 1); }, "alice",
       "pw", "Nickname alice already registered"},
      {"guest prefix in any case", [&] { MakeAdmin(alice); }, "gUeSt42", "pw",
       "May not register a nickname that begins with \"guest\""},
      {"no password", [] {}, "alice", "",
       "must specify a password to register nickname alice (example: /services register alice lanternfig)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row starts from an empty table and a plain alice. Deleting an entry takes it out of
    // the table, which is what lets the loop below end.
    guard.Acquire();
    while (HashEntry* entry = theIrcConfig().GetRegisteredNickTable().GetHead()) delete entry;
    alice->isOperator = alice->isAdmin = false;
    alice->nicksRegistered = 0;
    theIrcConfig().maxRegisteredNicks = 1000;
    c.prepare();
    // Counted after prepare, since the "already registered" row adds a record itself and must stay
    // at 1, not 0.
    const int before = theIrcConfig().GetRegisteredNickTable().GetCount();
    ReleaseState();
    agent->RegisterNick(c.nick, c.password, "", 0);
    EXPECT_EQ(agent->Take(), (Lines{prefix + c.answer}));
    EXPECT_EQ(theIrcConfig().GetRegisteredNickTable().GetCount(), before);
    // This holds for that row too: its record was put into the table only and has no key.
    EXPECT_TRUE(registry->SubKeys(TempRegistry::ConfigPath("ChatNicks")).empty());
  }
  // Four letters are no guest prefix.
  MakeAdmin(alice);
  agent->RegisterNick("gues", "pw", "", 0);
  EXPECT_NE(Record("gues"), nullptr);
}

// Where only administrators may register, only one signed on here may.
TEST_F(NickRegistrationTest, OnlyLocalAdministratorsWhenUsersMayNot) {
  theIrcConfig().allowUserNickRegistration = false;
  // Rob has the administrator flags but is signed on at peer.test, so he is still refused. The
  // refusal is a server reply sent over his link, not a message from the agent, whose own lines
  // stay empty.
  MakeAdmin(rob);
  As(rob);
  agent->RegisterNick("rob", "pw", "", 0);
  EXPECT_TRUE(agent->Take().empty());
  EXPECT_EQ(peerConn->Take(), (std::vector<std::string>{":irc.test 488 rob rob :Can't register this nickname. This "
                                                        "server allows only Administrators to register nicknames"}));
  EXPECT_EQ(Record("rob"), nullptr);

  // The same flags are enough for alice, who is signed on here.
  MakeAdmin(alice);
  As(alice);
  agent->RegisterNick("alice", "pw", "", 0);
  EXPECT_NE(Record("alice"), nullptr);
}

TEST_F(NickRegistrationTest, DropRemovesRecordKeyAndMasks) {
  // With two already counted, this registration reaches the limit of 3. The drop brings the count
  // back to 2, and without that the last registration of the test would be refused.
  alice->nicksRegistered = 2;
  agent->RegisterNick("alice", "pw", "fred@10.0.0.7", 0);
  ASSERT_NE(Record("alice"), nullptr);
  const std::string path = NickPath(Record("alice")->keyName);
  EXPECT_EQ(alice->nicksRegistered, 3);
  agent->Take();

  // The nickname is found in any case, and the answer repeats the spelling that was asked for.
  agent->DropNick("ALICE");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Nickname ALICE has been dropped"}));
  EXPECT_EQ(Record("alice"), nullptr);
  // The key had a hostmask below it, so the removal has to take the whole subtree.
  EXPECT_FALSE(registry->KeyExists(path));
  EXPECT_EQ(alice->nicksRegistered, 2);
  // The drop made room for one more.
  agent->RegisterNick("alice", "pw", "", 0);
  EXPECT_NE(Record("alice"), nullptr);
}

TEST_F(NickRegistrationTest, DropNeedsTheOwnerOrAnAdministrator) {
  agent->RegisterNick("alice", "pw", "", 0);
  agent->Take();
  const std::string refusal =
      "PRIVMSG alice :You cannot drop alice unless your nickname is alice (or you are a server administrator on "
      "irc.test)";
  // In conflict over the nick, or holding it where nicknames are not
  // enforced and without having identified: no proof of owning it.
  alice->nickConflict = true;
  agent->DropNick("alice");
  EXPECT_EQ(agent->Take(), (Lines{refusal}));
  alice->nickConflict = false;
  // Without enforcement anyone may be using the nick, so merely holding it proves nothing until
  // the user has identified.
  theIrcConfig().useRegisteredNicks = false;
  agent->DropNick("alice");
  EXPECT_EQ(agent->Take(), (Lines{refusal}));
  // Alice would now pass, so the next refusal is due to rob alone, who neither holds the nick nor
  // is an administrator yet.
  alice->identified = true;
  As(rob);
  agent->DropNick("alice");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG rob :You cannot drop alice unless your nickname is alice (or you are a "
                                  "server administrator on irc.test)"}));
  ASSERT_NE(Record("alice"), nullptr);

  // An administrator (here one signed on elsewhere) may drop anyone's.
  MakeAdmin(rob);
  // Rob registered nothing himself, and dropping alice's nickname must not push his count below
  // zero.
  rob->nicksRegistered = 0;
  agent->DropNick("alice");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG rob :Nickname alice has been dropped"}));
  EXPECT_EQ(Record("alice"), nullptr);
  EXPECT_EQ(rob->nicksRegistered, 0);
}

TEST_F(NickRegistrationTest, DropOfAnUnregisteredNick) {
  // Alice holds the nick and may drop it, so what fails here is the lookup of the record, not the
  // permission.
  agent->DropNick("alice");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Drop failed. Nickname alice is not registered on this server"}));
}

TEST_F(NickRegistrationTest, AnUnknownRequesterGetsNoAnswer) {
  // No user called ghost was added, so the agent finds no requester: both commands end without a
  // line, and nothing is registered.
  agent->senderNick = agent->replyNick = "ghost";
  agent->RegisterNick("ghost", "pw", "", 0);
  agent->DropNick("ghost");
  EXPECT_TRUE(agent->Take().empty());
  EXPECT_EQ(Record("ghost"), nullptr);
}

}  // namespace
