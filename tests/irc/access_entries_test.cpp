/*
 * Checks the entries that decide who may connect, become an operator or use a nick or word, by
 * matching wildcard patterns against a user's names, host and address. Two fixed users serve most
 * tests: one whose host name differs from its address, one whose host is the address itself.
 * Matching has side effects, since K-lines, client classes and operator passwords count their
 * successful uses, so the order of the expectations matters wherever a count is read.
 */
#include "irc/access_entries.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>

namespace {

// The fields of a user that the access entries look at.
struct TestUser {
  std::string nick;
  std::string userName;
  std::string host;
  std::string address;
};

const TestUser kResolved{"Bob", "bobby", "dial-7.isp.example", "10.0.3.4"};
const TestUser kUnresolved{"Eve", "eve", "10.1.2.3", "10.1.2.3"};

TEST(KLineTest, SplitsTheSpecIntoLowerCasedUserAndHost) {
  // The text is split at the @ and lower-cased for matching, while userHost keeps the spelling
  // that was given.
  KLine line("Bob@10.0.*", "flooding");
  EXPECT_EQ(line.user, "bob");
  EXPECT_EQ(line.host, "10.0.*");
  EXPECT_EQ(line.maskText, "*!bob@10.0.*");
  EXPECT_EQ(line.reason, "flooding");
  EXPECT_EQ(line.userHost, "Bob@10.0.*");
  EXPECT_EQ(line.hitCount.load(), 0);
  EXPECT_FALSE(line.networkWide);

  // Without an @ the whole text is the host and the user becomes "*"; an empty half, as in "@",
  // also becomes "*".
  KLine hostOnly("evil.host", "");
  EXPECT_EQ(hostOnly.user, "*");
  EXPECT_EQ(hostOnly.host, "evil.host");
  EXPECT_EQ(hostOnly.maskText, "*!*@evil.host");

  KLine empty("@", "");
  EXPECT_EQ(empty.maskText, "*!*@*");
}

TEST(KLineTest, NumericHostsAreMatchedAgainstTheAddress) {
  // The host name dial-7.isp.example does not fit 10.0.*, so the match can only come from the
  // address. Passing a pointer counts a hit just as a reference does.
  KLine numeric("Bobby@10.0.*", "");
  EXPECT_TRUE(numeric.Matches(kResolved));  // its address is 10.0.3.4
  EXPECT_EQ(numeric.hitCount.load(), 1);
  EXPECT_TRUE(numeric.Matches(&kResolved));
  EXPECT_EQ(numeric.hitCount.load(), 2);

  KLine byName("*@*.isp.example", "");
  EXPECT_TRUE(byName.Matches(kResolved));
  EXPECT_FALSE(byName.Matches(kUnresolved));
  // Two users were tried and one matched: a failed match leaves the count alone.
  EXPECT_EQ(byName.hitCount.load(), 1);

  // A name pattern never looks at the numeric address.
  KLine nameLooksLikeAddress("*@*.3.4", "");
  EXPECT_FALSE(nameLooksLikeAddress.Matches(kResolved));
}

TEST(ClientClassTest, ConstructionTrimsAndDefaultsTheMasks) {
  // A blank mask turns into "*". Leading white space is dropped and the case lowered, but the two
  // trailing spaces stay part of the host mask.
  ClientClass cls("Web", "  ", "pw", "\t*.Example.NET  ", false, 120);
  EXPECT_EQ(cls.userMask.GetPattern(), "*");
  EXPECT_EQ(cls.GetHostMask(), "*.example.net  ");
  EXPECT_EQ(cls.pingSeconds, 120);
  EXPECT_FALSE(cls.multipleClients);
  EXPECT_FALSE(cls.sendMotd || cls.sendLusers || cls.sendWelcome || cls.webOnly);
  EXPECT_EQ(cls.useCount.load(), 0);
}

TEST(ClientClassTest, FirstMatchingClassWinsAndCountsTheUse) {
  // Both classes admit anyone, so list order alone decides: A takes both lookups and B is never
  // counted.
  std::list<std::unique_ptr<ClientClass>> classes;
  classes.push_back(std::make_unique<ClientClass>("A", "*", "", "*", true, 90));
  classes.push_back(std::make_unique<ClientClass>("B", "*", "", "*", true, 90));
  EXPECT_EQ(FindClientClass(classes, kResolved)->name, "A");
  EXPECT_EQ(FindClientClass(classes, kUnresolved)->name, "A");
  EXPECT_EQ(classes.front()->useCount.load(), 2);
  EXPECT_EQ(classes.back()->useCount.load(), 0);

  std::list<std::unique_ptr<ClientClass>> narrow;
  narrow.push_back(std::make_unique<ClientClass>("Local", "bob*", "", "10.0.*", true, 90));
  narrow.push_back(std::make_unique<ClientClass>("Isp", "*", "", "*.isp.example", true, 90));
  EXPECT_EQ(FindClientClass(narrow, kResolved)->name, "Local");  // address 10.0.3.4
  EXPECT_EQ(FindClientClass(narrow, kUnresolved), nullptr);
}

TEST(OperatorDefinitionTest, NameAnyCaseAndHostMasks) {
  OperatorDefinition open("Admin", "secret", true, true, 0);
  EXPECT_TRUE(open.Matches("admin", kResolved));  // no host masks: any host
  EXPECT_TRUE(open.Matches("ADMIN", &kUnresolved));
  EXPECT_FALSE(open.Matches("admins", kResolved));

  OperatorDefinition restricted("oper", "pw", false, false, 0);
  // One fitting mask is enough, but both of its halves must fit: mallory has the right host for
  // the first mask and is still refused.
  restricted.hostMasks.emplace_back("bobby@*.isp.example");
  restricted.hostMasks.emplace_back("eve@10.1.*");
  EXPECT_TRUE(restricted.Matches("oper", kResolved));
  EXPECT_TRUE(restricted.Matches("oper", kUnresolved));
  EXPECT_FALSE(restricted.Matches("oper", TestUser{"x", "mallory", "dial-7.isp.example", "10.0.3.4"}));

  std::list<std::unique_ptr<OperatorDefinition>> list;
  // Two definitions may share a name. The first is passed over because its host mask excludes the
  // user, and the search goes on to the second.
  list.push_back(std::make_unique<OperatorDefinition>("oper", "one", false, false, 0));
  list.back()->hostMasks.emplace_back("nobody@nowhere");
  list.push_back(std::make_unique<OperatorDefinition>("OPER", "two", false, false, 0));
  EXPECT_EQ(FindOperatorDefinition(list, "Oper", kResolved)->password, "two");
  EXPECT_EQ(FindOperatorDefinition(list, "other", kResolved), nullptr);
}

TEST(OperatorDefinitionTest, PasswordIsExactAndCountsUses) {
  // Case, a trailing space and an empty password each cause a refusal; the final count of 1 shows
  // that refusals are not counted.
  OperatorDefinition definition("oper", "Secret", false, false, 0);
  EXPECT_FALSE(definition.CheckPassword("secret"));
  EXPECT_FALSE(definition.CheckPassword("Secret "));
  EXPECT_FALSE(definition.CheckPassword(""));
  EXPECT_TRUE(definition.CheckPassword("Secret"));
  EXPECT_EQ(definition.useCount.load(), 1);
}

TEST(ReservedEntriesTest, PatternsMatchNicksAndWords) {
  ReservedNick nick("reserved for staff", "Oper*");
  EXPECT_TRUE(nick.Matches("operator"));
  EXPECT_FALSE(nick.Matches("xoper"));
  ReservedWord word("*Darn*", "d**n", "mild");
  EXPECT_TRUE(word.Matches("goDARNit"));
  EXPECT_EQ(word.substitution, "d**n");
}

TEST(NickEnforcementTest, StartsWithThreeWarningsAndLeavesItsTable) {
  HashTable table(523, true, false);
  table.Init();
  {
    // The constructor enters the object in the table and the destructor takes it out, so the entry
    // has to be deleted while the table is still alive.
    auto* entry = new NickEnforcement("Alice", "pw", &table);
    EXPECT_EQ(entry->warningsLeft, 3);
    EXPECT_EQ(entry->lastWarning, 0);
    EXPECT_EQ(entry->GetName(), "Alice");
    EXPECT_EQ(table.Find("ALICE"), entry);
    delete entry;
  }
  EXPECT_EQ(table.Find("alice"), nullptr);
  EXPECT_EQ(table.GetCount(), 0);
}

TEST(SecretEqualsTest, ComparesExactly) {
  EXPECT_TRUE(SecretEquals("", ""));
  EXPECT_TRUE(SecretEquals("abc", "abc"));
  // Covers a difference in the last character and, below, a prefix in either direction, so a
  // shorter text never passes for a longer one.
  EXPECT_FALSE(SecretEquals("abc", "abd"));
  EXPECT_FALSE(SecretEquals("abc", "abcd"));
  EXPECT_FALSE(SecretEquals("abcd", "abc"));
}

}  // namespace
