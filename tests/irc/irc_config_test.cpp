/*
 * Exercises the IRC server's configuration object and the types around it: defaults, name and
 * domain matching, the administrator list, nick enforcement, server links, sound list chunks and
 * key name checks. The config tests start from a freshly built IrcConfig and set its public fields
 * directly instead of loading a configuration, so each expectation depends only on the lines above
 * it in the same test. The exception is the user table, which is reached through a global accessor
 * and locked by the nick enforcement test.
 */
#include "irc/irc_config.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "irc/irc_tables.h"

namespace {

TEST(IrcConfigTest, DefaultsAndBuiltInClasses) {
  IrcConfig config;
  EXPECT_EQ(config.port, 6667);
  EXPECT_EQ(config.clientCount, 5);
  EXPECT_EQ(config.pingFrequency, 90);
  EXPECT_TRUE(config.noSpoof);
  EXPECT_EQ(config.floodInterval, 2);
  EXPECT_EQ(config.floodMaxPenalties, 5);
  EXPECT_EQ(config.userMaxChannels, 12);
  EXPECT_EQ(config.maxRegisteredNicks, 1000);
  EXPECT_EQ(config.maxRegisteredRooms, 100);
  EXPECT_TRUE(config.multipleClients);
  EXPECT_TRUE(config.allowDynamicRooms);
  EXPECT_EQ(config.maxShuns, 40);
  EXPECT_EQ(config.maxSilences, 20);
  EXPECT_EQ(config.unmanagedHours, 6);
  EXPECT_EQ(config.maxTimeSynch, 5);
  EXPECT_FALSE(config.loaded);
  EXPECT_EQ(config.loadCount, 0);
  EXPECT_EQ(config.netStyle, 0);
  EXPECT_EQ(config.registeredNicks.GetSize(), 2053);
  EXPECT_EQ(config.nickEnforcement.GetSize(), 523);

  EXPECT_EQ(config.agentClass.name, "BOTCLIDEF");
  // The expected password is read back from the config instead of being a literal, because agent
  // passwords are drawn at random.
  EXPECT_EQ(config.agentClass.password, config.GetAgentPassword());
  EXPECT_EQ(config.agentClass.pingSeconds, 180);
  EXPECT_EQ(config.agentClass.GetHostMask(), "*");
  EXPECT_EQ(config.defaultClass.name, "Z_DEFAULT");
  EXPECT_EQ(config.defaultClass.password, "*");
  EXPECT_EQ(config.defaultClass.pingSeconds, 90);
  EXPECT_TRUE(config.defaultClass.multipleClients);
  EXPECT_FALSE(config.defaultClass.sendMotd);
}

TEST(IrcConfigTest, AgentPasswordIsANonNegativeDecimalThatDiffersPerDraw) {
  // The set drops repeats, so its size counts distinct passwords. The check below needs at least
  // 19 of 20, which tolerates a single chance repeat.
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string password = DrawAgentPassword();
    ASSERT_FALSE(password.empty());
    // Finding no character outside the digits also rules out a minus sign, so a negative draw
    // would fail here.
    EXPECT_EQ(password.find_first_not_of("0123456789"), std::string::npos) << password;
    seen.insert(password);
  }
  // 20 draws of 31 random bits: a repeat would mean the source is not random.
  EXPECT_GT(seen.size(), 18u);
}

TEST(IrcConfigTest, NetStyleLevelsAndNickLimits) {
  IrcConfig config;
  // Rows are styles and columns are levels. The levels are not cumulative: style 3 allows levels 1
  // and 3 but not 2, so a simple comparison of level against style cannot replace the table.
  const bool expected[5][5] = {
      // level:  0      1      2      3      4
      {true, true, true, true, false},     // style 0
      {false, true, false, false, false},  // style 1
      {false, true, true, true, false},    // style 2
      {false, true, false, true, false},   // style 3
      {false, false, false, false, true},  // style 4: only its own level
  };
  for (int style = 0; style < 5; ++style) {
    config.netStyle = style;
    for (int level = 0; level < 5; ++level)
      EXPECT_EQ(config.NetStyleAllows(level), expected[style][level]) << style << "/" << level;
    EXPECT_EQ(config.GetNickLengthLimit(), style == 1 ? 9 : 30);
  }
}

TEST(IrcConfigTest, ServicesIsReservedOnlyInStyleZero) {
  IrcConfig config;
  std::string comment = "untouched";
  for (const char* nick : {"services", "Services", "SERVICES"}) {
    // The built-in reservation ignores case and leaves the caller's comment alone; only a match in
    // the reservedNicks list writes to it.
    EXPECT_TRUE(config.IsReservedNick(nick, comment));
    EXPECT_EQ(comment, "untouched");
  }
  // Outside style 0 the name is an ordinary nick, and with the list still empty nothing else
  // reserves it.
  config.netStyle = 2;
  EXPECT_FALSE(config.IsReservedNick("Services", comment));
  config.reservedNicks.push_back(std::make_unique<ReservedNick>("staff only", "serv*"));
  // This mask matches every nick, so order decides: "SERVICES" fits both entries and reports
  // "staff only", while "anyone" falls through to "second".
  config.reservedNicks.push_back(std::make_unique<ReservedNick>("second", "*"));
  EXPECT_TRUE(config.IsReservedNick("SERVICES", comment));
  EXPECT_EQ(comment, "staff only");
  EXPECT_TRUE(config.IsReservedNick("anyone", comment));
  EXPECT_EQ(comment, "second");
}

TEST(IrcConfigTest, FindReservedWordTakesTheFirstMatch) {
  IrcConfig config;
  config.reservedWords.push_back(std::make_unique<ReservedWord>("*darn*", "d**n", ""));
  // "darn" matches both entries, but the search stops at the first, so the substitution is "d**n"
  // and not "other".
  config.reservedWords.push_back(std::make_unique<ReservedWord>("darn", "other", ""));
  ASSERT_NE(config.FindReservedWord("DARNED"), nullptr);
  EXPECT_EQ(config.FindReservedWord("darn")->substitution, "d**n");
  EXPECT_EQ(config.FindReservedWord("fine"), nullptr);
}

TEST(IrcConfigTest, OwnDomainNeedsThreeLabelsAndNoLeadingDigit) {
  IrcConfig config;
  config.hostName = "irc.example.net";
  EXPECT_TRUE(config.IsOwnDomain("dial.pool.example.net"));
  EXPECT_TRUE(config.IsOwnDomain("a.EXAMPLE.net"));
  // The derived pattern needs a dot before "example", so the bare domain does not match its own
  // mask.
  EXPECT_FALSE(config.IsOwnDomain("example.net"));
  // The mask comes from hostName with its first label replaced by a star. Since hostName is
  // assigned directly, the mask is read only after IsOwnDomain has run.
  EXPECT_EQ(config.ownDomainMask.GetPattern(), "*.example.net");

  // One host starts with a digit, one has two labels and one has a single label. None yields a
  // mask, and an empty mask must match nothing.
  for (const char* host : {"10.1.2.3", "example.net", "localhost"}) {
    IrcConfig other;
    other.hostName = host;
    EXPECT_FALSE(other.IsOwnDomain("a.b.example.net")) << host;
    EXPECT_TRUE(other.ownDomainMask.IsEmpty()) << host;
  }
}

TEST(IrcConfigTest, AdministratorListIsExactAndKeepsOneOfEach) {
  IrcConfig config;
  config.SetAdminOnline("Alice", true);
  config.SetAdminOnline("Alice", true);
  config.SetAdminOnline("Bob", true);
  EXPECT_EQ(config.GetAdminsOnline(), (std::vector<std::string>{"Alice", "Bob"}));
  EXPECT_TRUE(config.IsAdminOnline("Alice"));
  // Unlike the nick lookups, this list compares case exactly.
  EXPECT_FALSE(config.IsAdminOnline("alice"));
  config.RenameAdminOnline("Bob", "Robert");
  config.SetAdminOnline("Alice", false);
  // Taking off a name that is not on the list changes nothing.
  config.SetAdminOnline("Nobody", false);
  EXPECT_EQ(config.GetAdminsOnline(), (std::vector<std::string>{"Robert"}));
}

TEST(IrcConfigTest, NickEnforcementKeepsTheFirstEntry) {
  IrcConfig config;
  TableLockGuard guard(&UserTable(), 3);
  guard.Acquire();
  EXPECT_TRUE(config.AddNickEnforcement("Alice", "pw", true));
  auto* first = static_cast<NickEnforcement*>(config.nickEnforcement.Find("alice"));
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->skipNextWarning);
  EXPECT_FALSE(first->noPassword);
  // Marks the stored entry, so the lookup after the refused second add can tell that it was
  // neither replaced nor reset.
  first->warningsLeft = 1;
  EXPECT_FALSE(config.AddNickEnforcement("ALICE", "other", false));
  EXPECT_EQ(static_cast<NickEnforcement*>(config.nickEnforcement.Find("alice"))->warningsLeft, 1);

  EXPECT_TRUE(config.AddNickEnforcement("Bob", "", true));  // no password: the other form
  auto* bob = static_cast<NickEnforcement*>(config.nickEnforcement.Find("bob"));
  EXPECT_TRUE(bob->noPassword);
  // With an empty password the third argument has no effect on this flag, although true was
  // passed.
  EXPECT_FALSE(bob->skipNextWarning);

  EXPECT_TRUE(config.RemoveNickEnforcement("BOB"));
  EXPECT_FALSE(config.RemoveNickEnforcement("bob"));
  EXPECT_EQ(config.nickEnforcement.GetCount(), 1);
}

TEST(IrcConfigTest, FindServerSearchesEveryLinkDepthFirst) {
  IrcConfig config;
  auto hub = std::make_unique<ServerLink>("hub.example.net", 0, "");
  hub->state = kLinkLinked;
  // The children list holds raw pointers, so the leaf is allocated with new and belongs to the
  // hub's tree until Clear deletes it.
  auto* leaf = new ServerLink("leaf.example.net", 2, "behind the hub");
  leaf->state = kLinkLinked;
  leaf->throughLink = hub.get();
  leaf->uplink = hub.get();
  hub->children.push_back(leaf);
  // The move empties the local hub pointer, so the leaf's throughLink and uplink have to be set
  // before it.
  config.serverLinks.push_back(std::move(hub));
  config.serverLinks.push_back(std::make_unique<ServerLink>("idle.example.org", 0, ""));

  EXPECT_EQ(config.FindServer("LEAF.example.net", kScopeAny, kAnyLinkState), leaf);
  EXPECT_EQ(config.FindServer("leaf.example.net", kScopeDirect, kAnyLinkState), nullptr);
  EXPECT_EQ(config.FindServer("*.example.net", kScopeBehind, kLinkLinked), leaf);
  // Hub and leaf both fit this mask; the hub is returned because a link is tested before the
  // servers behind it.
  EXPECT_EQ(config.FindServer("*.example.net", kScopeAny, kLinkLinked)->name, "hub.example.net");
  // The name matches the idle link, but the state filter excludes it because it was never set to
  // linked.
  EXPECT_EQ(config.FindServer("*.org", kScopeAny, kLinkLinked), nullptr);
  EXPECT_EQ(config.FindServer("*.org", kScopeDirect, kLinkNotLinked)->name, "idle.example.org");

  int count = 0;
  const HostMask all("*");
  // Counts the link itself plus the servers behind it, here hub and leaf. The idle link is a
  // separate top-level entry and is not visited.
  config.serverLinks.front()->CountMatching(&all, &count);
  EXPECT_EQ(count, 2);
  // Clear deletes the servers behind a link with it (the sanitizer build
  // reports a leak otherwise).
  config.Clear();
  EXPECT_TRUE(config.serverLinks.empty());
}

TEST(IrcConfigTest, ServerDescriptionCarriesTheServicesMarker) {
  IrcConfig config;
  config.description = "Test server";
  // The marker is appended even when no services nick is set; the nick simply follows it when
  // there is one.
  EXPECT_EQ(config.GetServerDescription(), "Test server#%N~");
  config.servicesNick = "NickServ";
  EXPECT_EQ(config.GetServerDescription(), "Test server#%N~NickServ");
}

TEST(ServerLinkTest, ResetKeepsTheConfiguredValues) {
  ServerLink link("peer.example.net", 0, "");
  link.host = "10.0.0.9";
  link.port = 7000;
  link.passwordIn = "in";
  link.connectFrequency = 120;
  link.state = kLinkLinked;
  // The current name can differ from the one given to the constructor, and Reset must bring the
  // constructor's name back.
  link.name = "renamed";
  link.deleteOnRemoval = true;
  link.nicks.push_back("alice");
  link.Reset();
  EXPECT_EQ(link.state, kLinkNotLinked);
  EXPECT_EQ(link.name, "peer.example.net");
  EXPECT_FALSE(link.deleteOnRemoval);
  EXPECT_TRUE(link.nicks.empty());
  EXPECT_EQ(link.host, "10.0.0.9");
  EXPECT_EQ(link.port, 7000);
  EXPECT_EQ(link.passwordIn, "in");
  EXPECT_EQ(link.connectFrequency, 120);
}

TEST(SoundListTest, ChunksTakeAuNamesAndBareNames) {
  // The .au ending is removed whatever its case and a name without a dot is kept as it is.
  // "readme.txt" has another ending, and "x.y.au" still contains a dot once the ending is gone, so
  // both are dropped.
  EXPECT_EQ(IrcConfig::BuildSoundChunks({"Bell.AU", "drum.au", "readme.txt", "x.y.au", "gong"}),
            (std::vector<std::string>{"Bell,drum,gong"}));
  EXPECT_TRUE(IrcConfig::BuildSoundChunks({}).empty());

  // A chunk is closed before a name once it is longer than 412 characters.
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) names.push_back(Format("sound%02d", i));
  const std::vector<std::string> chunks = IrcConfig::BuildSoundChunks(names);
  ASSERT_GT(chunks.size(), 1u);
  std::string joined;
  for (const std::string& chunk : chunks) {
    // A chunk of exactly 412 characters may still take a comma and one more 7-character name. Here
    // n names take 8n - 1 characters: 51 give 407, so another is added, and 52 give 415, which
    // closes the chunk. The other 48 names form a second chunk of 383.
    EXPECT_LE(chunk.size(), 412u + 1 + 7);
    if (!joined.empty()) joined += ',';
    joined += chunk;
  }
  // Rejoining the chunks with commas must give the full list: 100 names of 7 characters plus 99
  // commas is 799, so no name is lost or repeated at a chunk border.
  EXPECT_EQ(joined.size(), 100u * 8 - 1);
  EXPECT_GT(chunks.front().size(), 412u);
}

TEST(KeyNameTest, OnlySingleKeyNamesAreSafe) {
  // Dots, stars and at signs are accepted, so host masks can serve as key names. Both kinds of
  // slash, control characters such as a newline, and empty names are refused.
  EXPECT_TRUE(IsSafeKeyName("bob@10.0.*"));
  EXPECT_TRUE(IsSafeKeyName("RN17000000001234"));
  EXPECT_FALSE(IsSafeKeyName(""));
  EXPECT_FALSE(IsSafeKeyName("a\\..\\..\\IRC"));
  EXPECT_FALSE(IsSafeKeyName("a/b"));
  EXPECT_FALSE(IsSafeKeyName(std::string("a\nb")));
  // Shows that there is a length limit below 2000 characters, without fixing its exact value.
  EXPECT_FALSE(IsSafeKeyName(std::string(2000, 'x')));
}

}  // namespace
