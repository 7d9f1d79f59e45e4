// The agent's tick: nickname enforcement, the hourly expiry of rooms and
// nicknames, the reload of changed rooms and the orderly stop.
#include "irc/access_entries.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "platform/local_time.h"
#include "runtime/clock.h"
#include "tests/services/agent_fixture.h"

namespace {

// Runs the agent's periodic work against a temporary registry and the shared server state, and
// compares the lines it sends, collected with Take, with the exact lines expected. A test calls
// either one step, EnforceNicknames or ExpireNicknames, or the whole tick through OnIdleTimeout.
// Nothing sleeps: the tests move stored times such as lastWarning, lastUsed and nextHourlyRun
// instead. Whatever a test sets up in the shared tables or the registry comes first, then
// ReleaseState, and only then the first call into the agent.
constexpr std::time_t kDay = 86400;

class AgentTickTest : public AgentTest {
 protected:
  // Returns the entry as the table holds it, so that a test can age it or read its counter later.
  // The pointer is good only while the entry stays in the table; enforcement takes it out when it
  // ends.
  NickEnforcement* Enforce(const std::string& nick, const std::string& password, bool skip = false) {
    guard.Acquire();
    theIrcConfig().AddNickEnforcement(nick, password, skip);
    auto* entry = static_cast<NickEnforcement*>(theIrcConfig().GetNickEnforcementTable().Find(nick));
    ReleaseState();
    return entry;
  }
  // Lets the last warning lie further back than the warning interval.
  void Age(NickEnforcement* entry) {
    guard.Acquire();
    // The countdown falls by 20 seconds with each warning, so 21 puts the last one just past a
    // full step.
    entry->lastWarning -= 21;
    ReleaseState();
  }
  int Entries() {
    guard.Acquire();
    const int count = theIrcConfig().GetNickEnforcementTable().GetCount();
    ReleaseState();
    return count;
  }
};

TEST_F(AgentTickTest, WarningsThenKill) {
  IrcUser* carol = AddUser("carol");
  guard.Acquire();
  // Enforcement acts only on a user still in conflict over the nick. Without this flag the entry
  // would end silently, as it does for "proven" in the next test.
  carol->nickConflict = true;
  ReleaseState();
  NickEnforcement* entry = Enforce("carol", "pw");
  const std::string text = "seconds to change your nick or provide the password before you are disconnected";
  agent->EnforceNicknames();
  EXPECT_EQ(agent->Take(), (Lines{"Notice carol :You have 60 " + text}));
  agent->EnforceNicknames();  // not due yet
  EXPECT_TRUE(agent->Take().empty());
  Age(entry);
  agent->EnforceNicknames();
  EXPECT_EQ(agent->Take(), (Lines{"Notice carol :You have 40 " + text}));
  Age(entry);
  agent->EnforceNicknames();
  EXPECT_EQ(agent->Take(), (Lines{"Notice carol :You have 20 " + text}));
  agent->EnforceNicknames();  // the kill needs no interval
  EXPECT_EQ(agent->Take(), (Lines{"KILL carol :Nickname Enforcement"}));
  // The kill also ends the entry, so a later tick has nothing left to do for carol.
  EXPECT_EQ(Entries(), 0);
}

// Four entries, four outcomes: "proven" is no longer in conflict and "gone" was never added as a
// user, so both end without a line; "skipper" passes over its first warning; "open" has no
// password, so its text does not offer one.
TEST_F(AgentTickTest, EntriesEndSilentlyOrSkipOrShorten) {
  IrcUser* proven = AddUser("proven");
  IrcUser* skipper = AddUser("skipper");
  IrcUser* open = AddUser("open");
  guard.Acquire();
  skipper->nickConflict = open->nickConflict = true;
  proven->nickConflict = false;  // gave the password meanwhile
  ReleaseState();
  Enforce("proven", "pw");
  Enforce("gone", "pw");
  NickEnforcement* skipped = Enforce("skipper", "pw", true);
  Enforce("open", "");
  EXPECT_EQ(Entries(), 4);
  agent->EnforceNicknames();
  EXPECT_EQ(agent->Take(),
            (Lines{"Notice open :You have 60 seconds to change your nick before you are disconnected"}));
  // "open" and "skipper" remain.
  EXPECT_EQ(Entries(), 2);
  // The skipped warning is the first due one; the next due tick warns.
  agent->EnforceNicknames();
  // Nothing was aged here, yet the warning is due at once, so a skipped warning does not start the
  // interval. "open" stays silent because it was warned a moment ago.
  EXPECT_EQ(agent->Take(), (Lines{"Notice skipper :You have 60 seconds to change your nick or provide the password "
                                  "before you are disconnected"}));
  // The skip used up no warning: the text still began at 60, and two are left for 40 and 20.
  EXPECT_EQ(skipped->warningsLeft, 2);
}

TEST_F(AgentTickTest, StopSequence) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}, {"ChatChanTime", DWORD(5000)}, {"ChatJoinTime", DWORD(5000)}});
  AddRoomKey("RC2", {{"ChatUid", "#idle"}});
  ReleaseState();
  agent->LoadChannels();
  // Only a room the agent sits in is released on stopping. #idle keeps the flag unset and must not
  // appear in the lines below.
  agent->GetChannels().front()->agentInRoom = true;
  agent->RequestStop();
  // The first tick after RequestStop sends the release lines and still returns true, as an
  // ordinary tick does. Only the following one returns false, with nothing more to send.
  EXPECT_TRUE(agent->OnIdleTimeout());
  EXPECT_EQ(agent->Take(), (Lines{"MODE #room :-r 5000"}));
  EXPECT_FALSE(agent->OnIdleTimeout());
  EXPECT_TRUE(agent->Take().empty());
}

TEST_F(AgentTickTest, TickReloadsOnANewStampAndReportsACollision) {
  AddRoomKey("RC1", {{"ChatUid", "#room"}});
  ASSERT_TRUE(registry->SetDword(TempRegistry::ConfigPath(), "ChatConfigTime", 1000));
  ReleaseState();
  // An hour ahead, so that the hourly run and its CLEANDEAD stay out of the expected lines.
  agent->nextHourlyRun = Clock::Now() + 3600;
  EXPECT_TRUE(agent->OnIdleTimeout());
  EXPECT_EQ(agent->Take(), (Lines{"PONG irc.test", "CHANINFO #room"}));
  EXPECT_EQ(agent->loadedConfigTime, 1000);

  // The new key alone is not noticed: the stamp is still 1000, so the next tick asks about #room
  // only. Raising it to 1001 makes the tick after that load #later.
  AddRoomKey("RC2", {{"ChatUid", "#later"}});
  ReleaseState();
  agent->OnIdleTimeout();
  EXPECT_EQ(agent->Take(), (Lines{"PONG irc.test", "CHANINFO #room"}));
  ASSERT_TRUE(registry->SetDword(TempRegistry::ConfigPath(), "ChatConfigTime", 1001));
  agent->configuredNick = "Warden";
  agent->nickCollision = true;
  agent->OnIdleTimeout();
  EXPECT_EQ(agent->Take(), (Lines{"PONG irc.test", "CHANINFO #room,#later",
                                  "PRIVMSG #SERVICES-DIAGNOSTICS :Services nickname Warden was already in use... "
                                  "services on irc.test is using generated nick Warden"}));
}

// A room goes only when both its registration and its last join lie beyond the limit of 7 days.
// #old has 20 and 8 days and is dropped; #young was last joined 10 days ago but registered only 3
// days ago, so it stays.
TEST_F(AgentTickTest, HourlyRunExpiresOldRooms) {
  const std::time_t now = Clock::Now();
  ASSERT_TRUE(registry->SetDword(TempRegistry::ConfigPath("ChatChans"), "ChatChanExpDays", 7));
  AddRoomKey("RC1", {{"ChatUid", "#old"}, {"ChatChanTime", DWORD(now - 20 * kDay)},
                     {"ChatJoinTime", DWORD(now - 8 * kDay)}});
  // Gives the expiring room an access entry, so the drop has to remove more than a bare key.
  AddAutoOp("RC1", "AO1", "x", "", "", 0);
  AddRoomKey("RC2", {{"ChatUid", "#young"}, {"ChatChanTime", DWORD(now - 3 * kDay)},
                     {"ChatJoinTime", DWORD(now - 10 * kDay)}});
  ReleaseState();
  agent->LoadChannels();
  // Being in the rooms keeps CHANINFO queries out of the tick and makes the drop send its MODE and
  // PART.
  for (auto& room : agent->GetChannels()) room->agentInRoom = true;
  agent->nextHourlyRun = now - 1;
  agent->loadedConfigTime = 1;
  agent->OnIdleTimeout();
  const std::string lastJoin = platform::FormatLocalTime(now - 8 * kDay, "%m/%d/%y %H:%M");
  EXPECT_EQ(agent->Take(),
            (Lines{"PONG irc.test", "CLEANDEAD",
                   "PRIVMSG #SERVICES-DIAGNOSTICS :Warden dropped #old - Has not been joined since " + lastJoin,
                   "MODE #old -ar " + Format("%d", int(now - 20 * kDay)),
                   "PART #old " + Format("%d", int(now - 20 * kDay))}));
  EXPECT_FALSE(registry->KeyExists(RoomPath("RC1")));
  EXPECT_TRUE(registry->KeyExists(RoomPath("RC2")));
  ASSERT_EQ(agent->GetChannels().size(), 1u);
  // The run sets its next time about an hour ahead; the bound is a little looser than 3600.
  EXPECT_GT(agent->nextHourlyRun, now + 3500);
}

// The limit is 10 days since the last use: "stale" at 11 days goes, "fresh" at 9 stays. "later"
// was also last used 11 days ago, but its creation 5 days ago protects it.
TEST_F(AgentTickTest, NicknamesExpireByLastUse) {
  const std::time_t now = Clock::Now();
  const std::string nicks = TempRegistry::ConfigPath("ChatNicks");
  ASSERT_TRUE(registry->SetDword(nicks, "ChatExpiration", 10));
  for (const char* key : {"RN1", "RN2", "RN3", "RN4"}) {
    ASSERT_TRUE(registry->SetString(nicks + "\\" + key, "ChatUid", key));
    // A key below each nickname, so that removing RN2 must take its subkeys along.
    ASSERT_TRUE(registry->SetString(nicks + "\\" + key + "\\ChatNicksHosts\\NH1", "ChatUserid", "u"));
  }
  guard.Acquire();
  HashTable& table = theIrcConfig().GetRegisteredNickTable();
  new RegisteredNick("ancient", "p", "", "RN1", &table, 100, 100);      // before 1997: refreshed
  new RegisteredNick("stale", "p", "", "RN2", &table, now - 20 * kDay, now - 11 * kDay);
  new RegisteredNick("fresh", "p", "", "RN3", &table, now - 20 * kDay, now - 9 * kDay);
  new RegisteredNick("later", "p", "", "RN4", &table, now - 5 * kDay, now - 11 * kDay);  // made after its last use
  ReleaseState();
  agent->ExpireNicknames();
  guard.Acquire();
  EXPECT_EQ(table.Find("stale"), nullptr);
  ASSERT_NE(table.Find("ancient"), nullptr);
  EXPECT_GE(static_cast<RegisteredNick*>(table.Find("ancient"))->lastUsed, now);
  EXPECT_NE(table.Find("fresh"), nullptr);
  EXPECT_NE(table.Find("later"), nullptr);
  ReleaseState();
  EXPECT_FALSE(registry->KeyExists(nicks + "\\RN2"));
  EXPECT_TRUE(registry->KeyExists(nicks + "\\RN3"));
  // The test never wrote this value, so its presence shows that the refreshed time reached the
  // registry as well as the record.
  EXPECT_TRUE(registry->GetDword(nicks + "\\RN1", "ChatLastUsed").has_value());

  // Zero turns expiry off: even 100 days without use no longer remove "fresh".
  ASSERT_TRUE(registry->SetDword(nicks, "ChatExpiration", 0));
  guard.Acquire();
  static_cast<RegisteredNick*>(table.Find("fresh"))->lastUsed = now - 100 * kDay;
  ReleaseState();
  agent->ExpireNicknames();
  guard.Acquire();
  EXPECT_NE(table.Find("fresh"), nullptr);
  ReleaseState();
}

}  // namespace
