// SERVICES SET on a registered nickname (record and key at once) and on a
// registered room (its key, then the reload and what it sends).
#include "irc/registered_nick.h"
#include "tests/services/agent_fixture.h"

namespace {

// Sets up one registered nickname, alice, and one managed room, #room, then drives the agent's SET
// methods directly. Tests check three things: the lines sent, the objects in memory and the
// registry values. alice has an auto-op entry for the room; rob has no entry and starts without
// operator rights.
class SetCommandTest : public AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    UseServer();
    aliceConn = OpenClient();
    robConn = OpenClient();
    // The user gets a raw pointer, while the fixture's unique_ptr member keeps owning the
    // connection.
    alice = AddUser("alice", {.via = aliceConn.get()});
    rob = AddUser("rob", {.via = robConn.get()});
    theIrcConfig().useRegisteredNicks = true;
    guard.Acquire();
    // RN1 ties this record to the key ChatNicks\RN1, which NickValue() reads. The two must name
    // the same entry for the record and key checks to be about one nickname.
    record = new RegisteredNick("alice", "old", "", "RN1", &theIrcConfig().GetRegisteredNickTable(), 1, 1);
    ReleaseState();
    // The room key and the auto-op entry have to be written before LoadChannels(), which is what
    // makes #room known to the agent. The value 1000 comes back at the end of the expected MODE
    // lines.
    AddRoomKey("RC1", {{"ChatUid", "#room"},
                       {"ChatMode", "+tn"},
                       {"ChatAopPass", "aop"},
                       {"ChatSopPass", "sop"},
                       {"ChatChanTime", DWORD(1000)},
                       {"ChatJoinTime", DWORD(1000)}});
    AddAutoOp("RC1", "AO1", "alice", "ualice", "host.example", 1);
    agent->LoadChannels();
    // No join takes place in this set-up, so the flag is set by hand.
    agent->FindChannel("#room")->agentInRoom = true;
    As(alice);
  }
  // Switches who the agent believes is asking, by nick and by full nick!user@host mask. Rights
  // held on the IrcUser itself, such as isAdmin, are not touched and must be set separately.
  void As(IrcUser* user) {
    agent->senderNick = agent->replyNick = user->nick;
    agent->senderMask = user->nick + "!" + user->userName + "@" + user->host;
  }
  // Passes a local copy, so whatever the agent does to the text cannot reach the caller's string.
  void SetNick(const std::string& nick, const std::string& item, const std::string& text) {
    std::string value = text;
    agent->SetNickItem(nick, item, value);
  }
  void SetRoom(const std::string& room, const std::string& item, const std::string& text) {
    std::string value = text;
    agent->SetChannelItem(room, item, value);
  }
  // Reads the registry rather than the record. An empty optional means the value was not written,
  // which differs from a value stored as an empty string.
  std::optional<std::string> NickValue(const std::string& name) {
    return registry->GetString(TempRegistry::ConfigPath("ChatNicks\\RN1"), name);
  }
  std::optional<std::string> RoomValue(const std::string& name) { return registry->GetString(RoomPath("RC1"), name); }

  std::unique_ptr<CapturingConnection> aliceConn, robConn;
  IrcUser *alice, *rob;
  RegisteredNick* record = nullptr;
};

TEST_F(SetCommandTest, NickItemsGoToRecordAndKey) {
  struct Case {
    std::string item, value, valueName, stored;
    // A pointer to member lets one loop check a different field of the record for each item.
    const std::string RegisteredNick::*field;
    Lines answers;
  };
  // Item names match in any letter case. One leading colon is dropped from the value and no more:
  // ":a b c" is stored as "a b c", and "::two colons" as ":two colons". Password is the one item
  // here that answers with two lines.
  const Case cases[] = {
      {"Password",
       ":a b c",
       "ChatPasswd",
       "a b c",
       &RegisteredNick::password,
       {"PRIVMSG alice :Password for alice changed", "PRIVMSG alice :password for alice changed"}},
      {"Name",
       "Alice Example",
       "ChatRealName",
       "Alice Example",
       &RegisteredNick::realName,
       {"PRIVMSG alice :name for alice changed"}},
      {"EMAIL",
       "a@example.net",
       "ChatEmail",
       "a@example.net",
       &RegisteredNick::email,
       {"PRIVMSG alice :email for alice changed"}},
      {"url",
       "http://example.net/",
       "ChatURL",
       "http://example.net/",
       &RegisteredNick::url,
       {"PRIVMSG alice :url for alice changed"}},
      {"Info",
       "::two colons",
       "ChatInfo",
       ":two colons",
       &RegisteredNick::info,
       {"PRIVMSG alice :info for alice changed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    SetNick("alice", c.item, c.value);
    EXPECT_EQ(agent->Take(), c.answers);
    EXPECT_EQ(record->*c.field, c.stored);
    EXPECT_EQ(NickValue(c.valueName), c.stored);
  }
}

// Owning the nickname is not enough for these two items: alice is refused on her own record, while
// rob, who does not hold it, succeeds once he is an administrator.
TEST_F(SetCommandTest, FlagsNeedAnAdministrator) {
  SetNick("alice", "IRCOP", "yes");
  EXPECT_EQ(agent->Take(),
            (Lines{"PRIVMSG alice :To set this user's IRCOP status, you must currently be a Server Administrator"}));
  SetNick("alice", "admin", "yes");
  EXPECT_EQ(agent->Take(),
            (Lines{"PRIVMSG alice :To set this user's ADMIN status, you must currently be a Server Administrator"}));
  EXPECT_FALSE(record->ircOp);

  rob->isOperator = rob->isAdmin = true;
  As(rob);
  const std::string path = TempRegistry::ConfigPath("ChatNicks\\RN1");
  SetNick("alice", "IRCOP", "yes");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG rob :ircop for alice changed"}));
  EXPECT_TRUE(record->ircOp);
  EXPECT_EQ(registry->GetDword(path, "ChatIRCOp"), DWORD(1));
  // "yes" and "On" store 1, but "1" does not count as on: it is accepted and turns the flag set
  // above back to 0.
  SetNick("alice", "IRCOP", "1");
  agent->Take();
  EXPECT_EQ(registry->GetDword(path, "ChatIRCOp"), DWORD(0));
  SetNick("alice", "Admin", "On");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG rob :admin for alice changed"}));
  EXPECT_EQ(registry->GetDword(path, "ChatAdmin"), DWORD(1));
}

TEST_F(SetCommandTest, NickRefusalsChangeNothing) {
  SetNick("zed", "INFO", "x");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Nickname zed is not registered"}));
  SetNick("alice", "COLOR", "red");
  const Lines unknown = agent->Take();
  // The refusal names the item in lower case and is followed by the SET help. Only its first line
  // is checked, so the length is left open.
  ASSERT_GE(unknown.size(), 2u);
  EXPECT_EQ(unknown[0], "PRIVMSG alice :Item color unknown. PASS EMAIL URL INFO IRCOP or ADMIN is accepted");
  EXPECT_EQ(unknown[1], "PRIVMSG alice :SET      - Sets values on registered channels and nicknames");

  As(rob);
  // rob is registered as neither the holder of this nick nor an administrator at this point.
  SetNick("alice", "INFO", "x");
  EXPECT_EQ(
      agent->Take(),
      (Lines{"PRIVMSG rob :To modify this nickname, you must currently be alice (or be a server administrator)"}));
  // The holder of the nick without proof of owning it: in conflict, or
  // where nicknames are not enforced and not identified.
  As(alice);
  alice->nickConflict = true;
  SetNick("alice", "INFO", "x");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Cannot issue SET command -- you have not identified yourself"}));
  alice->nickConflict = false;
  // The conflict is cleared first, so this refusal comes from the other cause alone: nicknames not
  // enforced and alice not identified.
  theIrcConfig().useRegisteredNicks = false;
  SetNick("alice", "INFO", "x");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :Cannot issue SET command -- you have not identified yourself"}));
  // Must be checked before the accepted SET below, which does write INFO.
  EXPECT_EQ(record->info, "");
  EXPECT_FALSE(NickValue("ChatInfo").has_value());

  // Enforcement is still off, so identifying is what makes the difference.
  alice->identified = true;
  SetNick("alice", "INFO", "x");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :info for alice changed"}));
}

TEST_F(SetCommandTest, RoomItemsAreStoredReportedAndSent) {
  // Drops whatever the set-up produced, so that the next Take() holds only the answer to SET.
  agent->Take();
  SetRoom("#room", "GREETING", ":one<br>two<BR>three<Br>");
  EXPECT_EQ(agent->Take(),
            (Lines{"PRIVMSG alice :alice set GREETING on #room: one<br>two<BR>three<Br>",
                   "PRIVMSG #SERVICES-DIAGNOSTICS :alice set GREETING on #room: one<br>two<BR>three<Br>"}));
  // "<br>" and "<BR>" each become a CR LF pair, but the mixed-case "<Br>" stays as text. The
  // report above shows the greeting before this conversion, with only the leading colon gone.
  EXPECT_EQ(RoomValue("ChatGreeting"), "one\r\ntwo\r\nthree<Br>");

  // The k mode is given without a key, and "x" is filled in, so "+tnk" is reported and stored as
  // "+tnk x". The reload then sends two MODE lines: the first clears the other modes, the second
  // sets the stored ones.
  SetRoom("#room", "MODE", "+tnk");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :alice set MODE on #room: +tnk x",
                                  "PRIVMSG #SERVICES-DIAGNOSTICS :alice set MODE on #room: +tnk x",
                                  "MODE #room :+r-nmtilpska x 1000", "MODE #room :+tnk x 1000"}));
  EXPECT_EQ(RoomValue("ChatMode"), "+tnk x");

  SetRoom("#room", "AOPPASS", "newpw");
  // Passwords are masked in both reports, though the key holds the plain text.
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :alice set AOPPASS on #room: ***",
                                  "PRIVMSG #SERVICES-DIAGNOSTICS :alice set AOPPASS on #room: ***"}));
  EXPECT_EQ(RoomValue("ChatAopPass"), "newpw");
  // Looked up again after the reload, to show that the loaded room has the new password too and
  // not just the key.
  EXPECT_EQ(agent->FindChannel("#room")->aopPassword, "newpw");

  // Empty passwords never clash.
  SetRoom("#room", "AOPPASS", "");
  // The AOP password is already empty here, so both are now equal; the rule against equal
  // passwords does not apply to empty ones.
  SetRoom("#room", "SOPPASS", "");
  agent->Take();
  EXPECT_EQ(RoomValue("ChatSopPass"), "");
}

TEST_F(SetCommandTest, RoomRefusalsWriteNothing) {
  agent->Take();
  SetRoom("#other", "TOPIC", "x");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :This service is not currently managing #other"}));
  // alice may change this room's modes, as "+tnk" shows in the test above, but r needs an
  // administrator. The whole change is refused, so t and n are not stored either.
  SetRoom("#room", "MODE", "+tnr");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :You must be an administrator on irc.test to set +/- r"}));
  // "aop" is the AOP password the set-up gave this room.
  SetRoom("#room", "SOPPASS", "aop");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG alice :SOP Password cannot be the same as the AOP Password"}));
  EXPECT_EQ(RoomValue("ChatMode"), "+tn");
  EXPECT_EQ(RoomValue("ChatSopPass"), "sop");

  As(rob);
  SetRoom("#room", "TOPIC", "x");
  EXPECT_EQ(agent->Take(), (Lines{"PRIVMSG rob :You must have SOP privileges in order to perform this action",
                                  "PRIVMSG rob :You should join the channel and IDENTIFY, or contact a server "
                                  "administrator"}));
  // The set-up writes no ChatTopic, so its absence proves that the refused call stored nothing.
  EXPECT_FALSE(RoomValue("ChatTopic").has_value());
}

// An administrator without an entry or the room's password acts by that
// authority alone, which the operators are told of.
TEST_F(SetCommandTest, AnAdministratorsRoomChangeIsAnnounced) {
  agent->Take();
  rob->isOperator = rob->isAdmin = true;
  As(rob);
  SetRoom("#room", "TOPIC", "hello there");
  const Lines lines = agent->Take();
  ASSERT_EQ(lines.size(), 4u);
  // The operators are told before the change is reported to rob and the diagnostics room.
  EXPECT_EQ(lines[0], "WALLOPS :AdminOper rob used SERVICES SET #room TOPIC hello there");
  EXPECT_EQ(lines[1], "PRIVMSG rob :rob set TOPIC on #room: hello there");
  EXPECT_EQ(lines[2], "PRIVMSG #SERVICES-DIAGNOSTICS :rob set TOPIC on #room: hello there");
  // rfind with position 0 tests for a prefix; the rest of the line is not compared.
  EXPECT_EQ(lines[3].rfind("TOPIC #room Warden 1000 ", 0), 0u);
  EXPECT_EQ(RoomValue("ChatTopic"), "hello there");

  SetRoom("#room", "SOPPASS", "secret");
  // The mask covers the WALLOPS line as well, so the password is not shown to operators either.
  EXPECT_EQ(agent->Take(), (Lines{"WALLOPS :AdminOper rob used SERVICES SET #room SOPPASS ***",
                                  "PRIVMSG rob :rob set SOPPASS on #room: ***",
                                  "PRIVMSG #SERVICES-DIAGNOSTICS :rob set SOPPASS on #room: ***"}));
}

}  // namespace
