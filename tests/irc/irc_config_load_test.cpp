// Loading the IRC configuration from a seeded temporary registry.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/registered_nick.h"
#include "platform/registry_store.h"
#include "support/registry_fixture.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/server_registry.h"

namespace {

// Seeds a temporary registry with values, has IrcConfig read them through Load, LoadFromRegistry
// or CheckReload, and compares the resulting fields, lists, hook calls and log lines with what was
// seeded. Further tests build RegisteredNick records by hand and check what they write back to the
// registry. A reload depends on the root "ChatConfigTime", so a test edits values, raises that
// stamp and then calls CheckReload; the nickname list and its records have stamps of their own
// below it. The user table, its lock, the log sink and the server registry are process-wide, so
// tests release or reset what they put there.
std::string Cfg(const std::string& sub = "") { return TempRegistry::ConfigPath(sub); }

// Collects log lines for the test's lifetime.
class LogCapture {
 public:
  // The sink keeps a raw pointer to this object, so the object must stay at its address until the
  // destructor has taken the sink away again.
  LogCapture() {
    SetLogSink([this](std::string_view line) {
      // The same mutex guards the vector here and in Contains and Count, so a line logged from
      // another thread cannot move the strings while a search walks them.
      std::lock_guard<std::mutex> hold(lock_);
      // The view may point into a buffer that ends with the log call, so the text is copied into a
      // string of its own.
      lines_.emplace_back(line);
    });
  }
  // The destructor body runs before the members are destroyed, so the sink is gone before the
  // mutex and the vector it uses.
  ~LogCapture() { SetLogSink({}); }
  // Matches a case-sensitive part of a line, so a test can name the telling words without
  // repeating the full message.
  bool Contains(const std::string& text) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // Counts lines, not occurrences: a line that holds the text twice still adds one.
  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> hold(lock_);
    int count = 0;
    for (const std::string& line : lines_)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }

 private:
  // Mutable so that the const searches can lock it.
  mutable std::mutex lock_;
  std::vector<std::string> lines_;
};

// The user fields the kill-line pass reads and writes.
struct TestUser : HashEntry {
  // The host argument fills both host and address, so a mask such as 10.0.* finds the same text
  // whichever of the two the kill-line pass compares.
  TestUser(const std::string& nickName, const std::string& user, const std::string& hostName,
           int id, bool isRemote = false)
      : HashEntry(nickName, &UserTable()),
        nick(nickName),
        userName(user),
        host(hostName),
        address(hostName),
        connectionId(id),
        remote(isRemote) {}
  std::string nick;
  std::string userName;
  std::string host;
  std::string address;
  // Handed to the disconnect hook, which is how a test tells which user was closed.
  int connectionId;
  // A remote user is expected to be passed over by the kill lines even when its name and host
  // match.
  bool remote;
  bool kLined = false;
  std::string quitReason;
};

// The base class supplies the temporary registry and is constructed before the log member, so
// capturing starts once the base is ready and ends before the base is torn down.
class IrcConfigLoadTest : public RegistryTest {
 protected:
  // ASSERT_TRUE returns from this helper alone. When the write fails the test is marked as failed
  // but goes on running with the old stamp.
  void Stamp(DWORD time) { ASSERT_TRUE(registry.SetDword(Cfg(), "ChatConfigTime", time)); }

  // Runs a reload the way the housekeeping does.
  void Reload(IrcConfig& config) { config.CheckReload(); }

  // Writes one nickname record. The key name and the nickname are separate things, and the stamp
  // is the record's own, apart from the stamp of the list and of the root. The two fixed times lie
  // 100 seconds apart so that a mix-up of creation and last use shows.
  void SeedNick(const std::string& key, const std::string& nick, const std::string& password,
                DWORD stamp) {
    const std::string path = Cfg("ChatNicks\\" + key);
    registry.SetString(path, "ChatUid", nick);
    registry.SetString(path, "ChatPasswd", password);
    registry.SetDword(path, "ChatCreateTime", 1700000000);
    registry.SetDword(path, "ChatLastUsed", 1700000100);
    registry.SetDword(path, "ChatConfigTime", stamp);
  }

  // Seeds records numbered from zero, with 5 as the stamp of each. For i = 7 this gives key
  // RN00007, nickname User00007 and password pw7. The padding to five digits makes name order
  // equal to number order, which the checks on the first and last entry rely on.
  void SeedNicks(int count) {
    // One transaction spans the loop, so the records are committed together. With 10000 nicknames
    // that is 50000 values.
    registry::Transaction batch;
    ASSERT_TRUE(batch.IsActive());
    for (int i = 0; i < count; ++i) SeedNick(Format("RN%05d", i), Format("User%05d", i), Format("pw%d", i), 5);
    ASSERT_TRUE(batch.Commit());
  }

  // Gives null for an unknown nickname. The cast is unchecked and holds because the table contains
  // RegisteredNick entries; callers that dereference the result at once count on the record being
  // there.
  static RegisteredNick* Nick(IrcConfig& config, const std::string& nick) {
    return static_cast<RegisteredNick*>(config.registeredNicks.Find(nick));
  }

  LogCapture log;
};

// Starts from a registry without any chat values. The load has to create the keys that hold lists,
// yet leave alone the two keys that hold plain settings.
TEST_F(IrcConfigLoadTest, FreshRegistryCreatesTheListKeysAndRunsOnDefaults) {
  IrcConfig config;
  config.Load(nullptr);
  EXPECT_TRUE(config.loaded);
  EXPECT_EQ(config.loadCount, 1);
  for (const char* key : {"ChatOper", "ChatClient", "ChatKills", "ChatSecurity", "ChatSecurity\\ChatRnicks",
                          "ChatSecurity\\ChatRwords", "ChatChans", "ChatServers", "ChatHubServers", "ChatNicks"})
    EXPECT_TRUE(registry.KeyExists(Cfg(key))) << key;
  EXPECT_FALSE(registry.KeyExists(Cfg("ChatServer")));
  EXPECT_FALSE(registry.KeyExists(Cfg("IRC")));

  // The zeroed buffer and the size less one keep a terminator at the end even if the host name
  // fills the space.
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  // Without a configured name the server takes the machine's host name, cut to 64 characters.
  EXPECT_EQ(config.GetServerName(), std::string(host).substr(0, 64));
  EXPECT_EQ(config.pingFrequency, 90);
  EXPECT_EQ(config.port, 6667);
  EXPECT_TRUE(config.operators.empty());
  EXPECT_TRUE(config.clientClasses.empty());
  EXPECT_FALSE(config.useRegisteredNicks);  // no links configured
  EXPECT_TRUE(config.allowUserNickRegistration);
  // No stamp in the registry: the load's own time stands for it.
  EXPECT_GT(config.loadedConfigTime, 0);
  EXPECT_GT(config.motdTime, 0);
}

// Seeds a value in each section and reads them back from one load. Several values carry padding,
// mixed case or odd numbers on purpose, so the expectations also fix how the load normalises them.
TEST_F(IrcConfigLoadTest, RealisticConfigurationIsReadWhole) {
  // This stamp comes back as loadedConfigTime and as the configStamp of the links.
  Stamp(1800000000);
  registry.SetDword(Cfg("IRC"), "Only", 1);
  registry.SetString(Cfg("IRC"), "Hostname", "192.0.2.7");
  const std::string server = Cfg("ChatServer");
  registry.SetString(server, "ChatServerName", "irc.example.net");
  // Mixed case and trailing blanks are deliberate: hostName is expected as irc.example.net.
  registry.SetString(server, "ChatHostName", "IRC.Example.NET  ");
  registry.SetString(server, "ChatUid", "Example chat");
  registry.SetString(server, "ChatContact", "Admin Person");
  registry.SetString(server, "ChatEmail", "admin@example.net");
  registry.SetString(server, "ChatPath", "/srv/chat");
  registry.SetDword(server, "ChatNumClients", 250);
  registry.SetDword(server, "ChatPort", 6668);
  registry.SetDword(server, "ChatMaxTimeSynchTime", 9);
  registry.SetString(server, "ChatMotd", "Welcome!");
  registry.SetDword(server, "ChatMotdTime", 1750000000);

  registry.SetDword(Cfg("ChatClient"), "ChatPingFreq", 120);
  // Enumerated in case-insensitive name order: "A-local" before "b-web" before "Z-any".
  const std::string classA = Cfg("ChatClient\\A-local");
  registry.SetString(classA, "ChatUid", "*");
  // The trailing blanks must be gone from the host mask, or it would not equal 10.0.* below.
  registry.SetString(classA, "ChatHostName", "10.0.*  ");
  registry.SetString(classA, "ChatPasswd", "localpw");
  registry.SetDword(classA, "ChatMultipleClients", 0);
  registry.SetDword(classA, "ChatPingFreq", 60);
  // Switches off one of three sign-on messages. The other two have no value here and are expected
  // to stay on.
  registry.SetDword(classA, "ChatSignonSendMOTD", 0);
  const std::string classZ = Cfg("ChatClient\\Z-any");
  // This class has an empty user and no host value at all; its host mask is expected to become
  // "*". Class b-web, which lacks the user value, gets "*" as its user mask in the same way.
  registry.SetString(classZ, "ChatUid", "");
  registry.SetDword(classZ, "ChatMultipleClients", 1);
  registry.SetDword(classZ, "ChatPingFreq", 90);
  const std::string classB = Cfg("ChatClient\\b-web");
  registry.SetString(classB, "ChatHostName", "*.example.net");
  registry.SetDword(classB, "ChatWebOnly", 1);
  registry.SetDword(classB, "ChatMultipleClients", 1);
  registry.SetDword(classB, "ChatPingFreq", 30);

  registry.SetString(Cfg("ChatOper\\admin"), "ChatPasswd", "s3cret");
  registry.SetDword(Cfg("ChatOper\\admin"), "ChatAdmin", 1);
  registry.SetDword(Cfg("ChatOper\\admin"), "ChatScope", 1);
  // User and host are stored apart and joined in lower case: "Root" and "*.Example.net" become
  // root@*.example.net.
  registry.SetString(Cfg("ChatOper\\admin\\ChatOhosts\\OH1"), "ChatUid", "Root");
  registry.SetString(Cfg("ChatOper\\admin\\ChatOhosts\\OH1"), "ChatHostName", "*.Example.net");
  registry.SetString(Cfg("ChatOper\\admin\\ChatOhosts\\OH2"), "ChatUid", "root");
  registry.SetString(Cfg("ChatOper\\admin\\ChatOhosts\\OH2"), "ChatHostName", "10.0.0.*");
  registry.SetString(Cfg("ChatOper\\helper"), "ChatPasswd", "pw2");
  registry.SetDword(Cfg("ChatOper\\helper"), "ChatUMatch", 7);

  const std::string security = Cfg("ChatSecurity");
  registry.SetDword(security, "ChatFloodControl", 1);
  registry.SetDword(security, "ChatFloodInterval", 4);
  registry.SetDword(security, "ChatFloodMaxPenalties", 8);
  registry.SetDword(security, "ChatUserMaxChannels", 20);
  registry.SetDword(security, "ChatMultipleClients", 0);
  registry.SetDword(security, "ChatNoSpoof", 0);
  registry.SetDword(security, "ChatAudit", 1);
  registry.SetDword(security, "ChatHidingHostname", 1);

  registry.SetString(Cfg("ChatKills\\bob@10.0.*"), "ChatUid", "Bob");
  registry.SetString(Cfg("ChatKills\\bob@10.0.*"), "ChatHostName", "10.0.* ");
  registry.SetString(Cfg("ChatKills\\bob@10.0.*"), "ChatComment", "flooding");
  registry.SetDword(Cfg("ChatKills\\bob@10.0.*"), "ChatCreateTime", 1790000000);
  registry.SetString(Cfg("ChatKills\\evil"), "ChatHostName", "evil.host");
  registry.SetString(Cfg("ChatKills\\evil"), "ChatOriginator", "oper1");
  registry.SetString(Cfg("ChatKills\\net"), "ChatUid", "spam*");
  // The scope value makes this line network-wide, which moves it to the front of the list although
  // its key comes last by name.
  registry.SetDword(Cfg("ChatKills\\net"), "ChatScope", 1);

  // This key has no "ChatUid", so the key name itself serves as the pattern. The next one has the
  // value, and there "Guest?" is used instead of r2.
  registry.SetString(Cfg("ChatSecurity\\ChatRnicks\\Oper*"), "ChatComment", "staff only");
  registry.SetString(Cfg("ChatSecurity\\ChatRnicks\\r2"), "ChatUid", "Guest?");
  registry.SetString(Cfg("ChatSecurity\\ChatRwords\\w1"), "ChatUid", "Darn");
  // With the scope set, the word is also found inside longer ones, so "goddarnit" matches. The
  // word in w2 has no scope and matches only as a whole: "HECK" does, "heckle" does not.
  registry.SetDword(Cfg("ChatSecurity\\ChatRwords\\w1"), "ChatScope", 1);
  // The value is read under exactly this spelling; another one here would leave the substitution
  // unset.
  registry.SetString(Cfg("ChatSecurity\\ChatRwords\\w1"), "ChatSubsitition", "d**n");
  registry.SetString(Cfg("ChatSecurity\\ChatRwords\\w2"), "ChatUid", "heck");

  const std::string chans = Cfg("ChatChans");
  registry.SetString(chans, "ChatUid", "Agent");
  registry.SetDword(chans, "ChatAllowDynChan", 0);
  registry.SetDword(chans, "ChatChanShow0", 1);
  registry.SetDword(chans, "ChatAllowRegChan", 1);
  registry.SetDword(chans, "ChatAllowUsersReg", 1);
  registry.SetDword(chans, "ChatMaxReg", 50);

  const std::string link1 = Cfg("ChatServers\\Connection 1");
  // The trailing blank here, and the blank and tab after the two passwords, are expected to be
  // trimmed from the link's fields.
  registry.SetString(link1, "ChatServerName", "peer.example.org ");
  registry.SetString(link1, "ChatHostName", "10.9.9.9");
  registry.SetDword(link1, "ChatPort", 7000);
  registry.SetString(link1, "ChatPasswdIn", "in ");
  registry.SetString(link1, "ChatPasswdOut", "out\t");
  // The value in minutes wins over the one in seconds: 2 gives 2 * 60 = 120, and the 999 is not
  // used.
  registry.SetDword(link1, "ChatConnFreq", 2);
  registry.SetDword(link1, "ChatConnFreqSecs", 999);
  registry.SetDword(link1, "ChatPingFreq", 45);
  registry.SetDword(link1, "ChatLeaf", 1);
  const std::string link2 = Cfg("ChatServers\\Connection 2");
  registry.SetString(link2, "ChatHostName", "backup.example.org");
  // With no value in minutes the seconds apply, but 10 is expected to come out as 60.
  registry.SetDword(link2, "ChatConnFreqSecs", 10);
  registry.SetDword(link2, "ChatBackup", 1);
  // A disabled link must not reach the list. Three links and two hubs are seeded, so four entries
  // remain.
  const std::string link3 = Cfg("ChatServers\\Connection 3");
  registry.SetString(link3, "ChatServerName", "off.example.org");
  registry.SetDword(link3, "ChatDisabled", 1);
  // The hub keys reuse the names "Connection 1" and "Connection 2" under another parent. They
  // follow the plain links in the same list and are told apart by hub and hubSlot.
  registry.SetString(Cfg("ChatHubServers\\Connection 1"), "ChatServerName", "hub1.example.org");
  registry.SetString(Cfg("ChatHubServers\\Connection 2"), "ChatServerName", "hub2.example.org");

  // The nickname list's own stamp. It has the same number as the root stamp here but is read into
  // nickListConfigTime.
  registry.SetDword(Cfg("ChatNicks"), "ChatConfigTime", 1800000000);
  registry.SetDword(Cfg("ChatNicks"), "ChatMaxNicks", 20000);
  registry.SetDword(Cfg("ChatNicks"), "ChatAllowUsersReg", 0);
  registry.SetDword(Cfg("ChatNicks"), "ChatRegNickRequired", 1);
  SeedNicks(200);
  // Nickname host masks store the user part as "ChatUserid", whereas operators and kill lines use
  // "ChatUid". The second mask has an empty user and no host and is expected as *@*.
  registry.SetString(Cfg("ChatNicks\\RN00007\\ChatNicksHosts\\NH1"), "ChatUserid", "alice");
  registry.SetString(Cfg("ChatNicks\\RN00007\\ChatNicksHosts\\NH1"), "ChatHostName", "*.Example.org");
  registry.SetString(Cfg("ChatNicks\\RN00007\\ChatNicksHosts\\NH2"), "ChatUserid", "");

  // Starts at a number the load would not be expected to pass, so a hook that was never called is
  // told apart from a limit of 2.
  int rotationLimit = -1;
  int rotationResets = 0;
  IrcServerHooks hooks;
  // The hooks refer to these locals, which are declared before the configuration and so outlive
  // it.
  hooks.setRotationLimit = [&](int limit) { rotationLimit = limit; };
  // Counts calls that set the slot to zero and ignores other slots.
  hooks.setRotationSlot = [&](int slot) { rotationResets += slot == 0 ? 1 : 0; };
  IrcConfig config;
  config.Load(nullptr, hooks);

  EXPECT_EQ(config.loadedConfigTime, 1800000000);
  EXPECT_EQ(config.bindHost, "192.0.2.7");
  EXPECT_EQ(config.GetServerName(), "irc.example.net");
  EXPECT_EQ(config.hostName, "irc.example.net");
  EXPECT_EQ(config.description, "Example chat");
  EXPECT_EQ(config.contact, "Admin Person");
  EXPECT_EQ(config.email, "admin@example.net");
  EXPECT_EQ(config.path, "/srv/chat");
  EXPECT_EQ(config.clientCount, 250);
  EXPECT_EQ(config.port, 6668);
  EXPECT_EQ(config.maxTimeSynch, 9);
  EXPECT_EQ(config.motd, "Welcome!");
  EXPECT_EQ(config.motdTime, 1750000000);
  EXPECT_EQ(config.pingFrequency, 120);

  ASSERT_EQ(config.clientClasses.size(), 3u);
  auto cls = config.clientClasses.begin();
  EXPECT_EQ((*cls)->name, "A-local");
  EXPECT_EQ((*cls)->GetHostMask(), "10.0.*");
  EXPECT_EQ((*cls)->password, "localpw");
  EXPECT_FALSE((*cls)->multipleClients);
  EXPECT_EQ((*cls)->pingSeconds, 60);
  EXPECT_FALSE((*cls)->sendMotd);
  EXPECT_TRUE((*cls)->sendLusers);
  EXPECT_TRUE((*cls)->sendWelcome);
  ++cls;
  EXPECT_EQ((*cls)->name, "b-web");
  EXPECT_TRUE((*cls)->webOnly);
  EXPECT_EQ((*cls)->userMask.GetPattern(), "*");
  ++cls;
  EXPECT_EQ((*cls)->name, "Z-any");
  EXPECT_EQ((*cls)->GetHostMask(), "*");

  ASSERT_EQ(config.operators.size(), 2u);
  // Operators come in the name order of their keys, so "admin" is first and "helper" last.
  const OperatorDefinition& admin = *config.operators.front();
  EXPECT_EQ(admin.name, "admin");
  EXPECT_EQ(admin.password, "s3cret");
  EXPECT_TRUE(admin.admin);
  EXPECT_TRUE(admin.global);
  ASSERT_EQ(admin.hostMasks.size(), 2u);
  EXPECT_EQ(admin.hostMasks[0].GetPattern(), "root@*.example.net");
  EXPECT_EQ(admin.hostMasks[1].GetPattern(), "root@10.0.0.*");
  const OperatorDefinition& helper = *config.operators.back();
  EXPECT_EQ(helper.uMatch, 7);
  EXPECT_FALSE(helper.global);
  EXPECT_TRUE(helper.hostMasks.empty());

  EXPECT_TRUE(config.floodControl);
  EXPECT_EQ(config.floodInterval, 4);
  EXPECT_EQ(config.floodMaxPenalties, 8);
  EXPECT_EQ(config.userMaxChannels, 20);
  EXPECT_FALSE(config.multipleClients);
  EXPECT_FALSE(config.noSpoof);
  EXPECT_TRUE(config.audit);
  EXPECT_TRUE(config.hideHostNames);

  // Network-wide lines first; the others in enumeration order.
  ASSERT_EQ(config.kLines.size(), 3u);
  auto line = config.kLines.begin();
  EXPECT_EQ((*line)->maskText, "*!spam*@*");
  EXPECT_TRUE((*line)->networkWide);
  ++line;
  EXPECT_EQ((*line)->maskText, "*!bob@10.0.*");
  EXPECT_EQ((*line)->reason, "flooding");
  EXPECT_EQ((*line)->created, 1790000000);
  ++line;
  EXPECT_EQ((*line)->maskText, "*!*@evil.host");
  EXPECT_EQ((*line)->originator, "oper1");
  // No creation time was stored for this line, and unlike a nickname record it is not given one:
  // the field stays 0.
  EXPECT_EQ((*line)->created, 0);

  std::string comment;
  // Nickname patterns ignore case, so "Oper*" covers "OPERATOR". The comment of the matching entry
  // is handed back through the second argument.
  EXPECT_TRUE(config.IsReservedNick("OPERATOR", comment));
  EXPECT_EQ(comment, "staff only");
  EXPECT_TRUE(config.IsReservedNick("guest1", comment));
  // The "?" stands for exactly one character, so "guest1" is reserved and "guest12" is not.
  EXPECT_FALSE(config.IsReservedNick("guest12", comment));
  ASSERT_NE(config.FindReservedWord("goddarnit"), nullptr);
  EXPECT_EQ(config.FindReservedWord("goddarnit")->substitution, "d**n");
  EXPECT_EQ(config.FindReservedWord("heckle"), nullptr);
  EXPECT_NE(config.FindReservedWord("HECK"), nullptr);

  EXPECT_EQ(config.GetAgentNick(), "Agent");
  EXPECT_FALSE(config.allowDynamicRooms);
  EXPECT_TRUE(config.showEmptyRooms);
  EXPECT_TRUE(config.allowRegisteredRooms);
  EXPECT_TRUE(config.allowUserRegisteredRooms);
  EXPECT_EQ(config.maxRegisteredRooms, 50);

  ASSERT_EQ(config.serverLinks.size(), 4u);
  auto link = config.serverLinks.begin();
  EXPECT_EQ((*link)->name, "peer.example.org");
  EXPECT_EQ((*link)->host, "10.9.9.9");
  EXPECT_EQ((*link)->port, 7000);
  EXPECT_EQ((*link)->passwordIn, "in");
  EXPECT_EQ((*link)->passwordOut, "out");
  EXPECT_EQ((*link)->connectFrequency, 120);
  EXPECT_EQ((*link)->pingFrequency, 45);
  EXPECT_TRUE((*link)->leaf);
  EXPECT_FALSE((*link)->hub);
  // Slot 0 marks a link that is not a hub; the hubs are numbered from 1 in list order.
  EXPECT_EQ((*link)->hubSlot, 0);
  EXPECT_EQ((*link)->configStamp, 1800000000);
  ++link;
  EXPECT_EQ((*link)->name, "backup.example.org");  // no server name: the host name
  EXPECT_EQ((*link)->connectFrequency, 60);
  EXPECT_TRUE((*link)->backup);
  ++link;
  EXPECT_EQ((*link)->name, "hub1.example.org");
  EXPECT_TRUE((*link)->hub);
  EXPECT_EQ((*link)->hubSlot, 1);
  ++link;
  EXPECT_EQ((*link)->hubSlot, 2);
  // Equals the number of hub links.
  EXPECT_EQ(rotationLimit, 2);
  EXPECT_EQ(rotationResets, 2);
  // Even the search over any scope and any state must not find the disabled link.
  EXPECT_EQ(config.FindServer("off.example.org", kScopeAny, kAnyLinkState), nullptr);

  // Links are configured, so registered nicknames are on by default.
  EXPECT_TRUE(config.useRegisteredNicks);
  // The nickname list has no name of its own here; the services nick is the agent's name from
  // "ChatChans".
  EXPECT_EQ(config.GetServicesNick(), "Agent");
  EXPECT_EQ(config.maxRegisteredNicks, 20000);
  EXPECT_FALSE(config.allowUserNickRegistration);
  EXPECT_TRUE(config.regNickRequired);
  EXPECT_EQ(config.nickListConfigTime, 1800000000);
  EXPECT_EQ(config.registeredNicks.GetCount(), 200);
  // The lookup ignores case, while the record keeps the spelling it was stored with.
  RegisteredNick* alice = Nick(config, "user00007");
  ASSERT_NE(alice, nullptr);
  EXPECT_EQ(alice->nick, "User00007");
  EXPECT_EQ(alice->password, "pw7");
  EXPECT_EQ(alice->keyName, "RN00007");
  EXPECT_EQ(alice->created, 1700000000);
  EXPECT_EQ(alice->lastUsed, 1700000100);
  // The record's own stamp from SeedNicks, not the list's 1800000000.
  EXPECT_EQ(alice->configTime, 5);
  ASSERT_EQ(alice->hostMasks.size(), 2u);
  EXPECT_EQ(alice->hostMasks[0].GetPattern(), "alice@*.example.org");
  EXPECT_EQ(alice->hostMasks[1].GetPattern(), "*@*");
  EXPECT_EQ(config.registeredNicks.GetHead()->GetName(), "User00000");
}

// Checks that a large list arrives complete and still in key order from first to last.
TEST_F(IrcConfigLoadTest, TenThousandRegisteredNicknamesLoad) {
  Stamp(1);
  // No server links are seeded, so registered nicknames would be off by default and the switch has
  // to be set.
  registry.SetDword(Cfg("ChatNicks"), "ChatUseRegNicks", 1);
  registry.SetDword(Cfg("ChatNicks"), "ChatConfigTime", 1);
  SeedNicks(10000);
  IrcConfig config;
  config.Load(nullptr);
  ASSERT_EQ(config.registeredNicks.GetCount(), 10000);
  // The list of all entries is in key order.
  EXPECT_EQ(config.registeredNicks.GetHead()->GetName(), "User00000");
  RegisteredNick* last = Nick(config, "USER09999");
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->password, "pw9999");
  EXPECT_EQ(last->keyName, "RN09999");
  // The entry with the highest key has no successor, so nothing was added out of order or twice
  // behind it.
  EXPECT_EQ(last->GetListNext(), nullptr);
}

// Changes three records among 300: one with a new stamp, one without, and one deleted. The reload
// must take the first, ignore the second and drop the third.
TEST_F(IrcConfigLoadTest, ChangedRecordsAmongManyAreTheOnlyOnesReread) {
  Stamp(1);
  registry.SetDword(Cfg("ChatNicks"), "ChatUseRegNicks", 1);
  registry.SetDword(Cfg("ChatNicks"), "ChatConfigTime", 1);
  SeedNicks(300);
  IrcConfig config;
  config.Load(nullptr);
  ASSERT_EQ(config.registeredNicks.GetCount(), 300);

  registry.SetString(Cfg("ChatNicks\\RN00150"), "ChatPasswd", "rotated");
  // Raises the record's stamp from 5 to 6, which is what makes the new password count.
  registry.SetDword(Cfg("ChatNicks\\RN00150"), "ChatConfigTime", 6);
  // The stamp stays at 5, so the reload keeps pw151 although the stored password differs.
  registry.SetString(Cfg("ChatNicks\\RN00151"), "ChatPasswd", "unstamped");
  registry.DeleteKey(Cfg("ChatNicks\\RN00042"));
  // Two gates stand before the records: the list's stamp must change for a scan, and the root
  // stamp must grow for a reload to start at all.
  registry.SetDword(Cfg("ChatNicks"), "ChatConfigTime", 2);
  Stamp(2);
  config.CheckReload();
  EXPECT_EQ(config.registeredNicks.GetCount(), 299);
  EXPECT_EQ(Nick(config, "user00150")->password, "rotated");
  EXPECT_EQ(Nick(config, "user00151")->password, "pw151");
  EXPECT_EQ(Nick(config, "user00042"), nullptr);
}

// Walks one configuration through equal, older, newer and missing stamps, with loadCount showing
// whether a load really ran.
TEST_F(IrcConfigLoadTest, ReloadsOnlyWhenTheStampGrows) {
  Stamp(1000);
  registry.SetDword(Cfg("ChatSecurity"), "ChatFloodInterval", 7);
  registry.SetDword(Cfg("ChatSecurity"), "ChatAudit", 1);
  registry.SetString(Cfg("ChatServer"), "ChatServerName", "first.example.net");
  registry.SetDword(Cfg("ChatServer"), "ChatNetStyle", 2);
  IrcConfig config;
  config.Load(nullptr);
  EXPECT_EQ(config.floodInterval, 7);
  EXPECT_EQ(config.netStyle, 2);

  // The value changes but the stamp does not, so the reload has nothing to go by.
  registry.SetDword(Cfg("ChatSecurity"), "ChatFloodInterval", 9);
  Reload(config);
  EXPECT_EQ(config.floodInterval, 7);  // same stamp: nothing read
  EXPECT_EQ(config.loadCount, 1);
  Stamp(999);
  Reload(config);
  EXPECT_EQ(config.floodInterval, 7);  // an older stamp is no change either
  EXPECT_EQ(config.loadCount, 1);

  // The stamp is raised before the values are written, which does no harm here because nothing is
  // read until the reload below.
  Stamp(1001);
  registry.SetString(Cfg("ChatServer"), "ChatServerName", "second.example.net");
  registry.SetDword(Cfg("ChatServer"), "ChatNetStyle", 1);
  Reload(config);
  EXPECT_EQ(config.loadCount, 2);
  EXPECT_EQ(config.floodInterval, 9);
  EXPECT_EQ(config.loadedConfigTime, 1001);
  // Read at the first load only.
  EXPECT_EQ(config.GetServerName(), "first.example.net");
  EXPECT_EQ(config.netStyle, 2);

  // A missing value keeps the field, except the three reset by every load.
  registry.DeleteValue(Cfg("ChatSecurity"), "ChatFloodInterval");
  // Both values were present in the earlier loads. Their absence now separates a field that is
  // reset by each load from one that keeps what it had.
  registry.DeleteValue(Cfg("ChatSecurity"), "ChatAudit");
  Stamp(1002);
  Reload(config);
  // Back to the default of 2 instead of the 9 read before: this is one of the fields that each
  // load resets.
  EXPECT_EQ(config.floodInterval, 2);
  // The audit switch is not reset, so it stays on although its value is gone.
  EXPECT_TRUE(config.audit);

  // A missing stamp never reloads.
  registry.DeleteValue(Cfg(), "ChatConfigTime");
  registry.SetDword(Cfg("ChatSecurity"), "ChatFloodInterval", 3);
  Reload(config);
  // Still the loads for the stamps 1000, 1001 and 1002.
  EXPECT_EQ(config.loadCount, 3);

  // After Clear the next load is a first load again.
  config.Clear();
  Stamp(1003);
  // Loads directly, without the stamp comparison of CheckReload. The server name and net style
  // written at stamp 1001 take effect only now, because they are read on a first load.
  config.LoadFromRegistry();
  EXPECT_EQ(config.GetServerName(), "second.example.net");
  EXPECT_EQ(config.netStyle, 1);
}

// Readers take the IRC state lock shared, as every query does; a reload
// running meanwhile must never show them a list half rebuilt.
TEST_F(IrcConfigLoadTest, ReadersNeverSeeAHalfLoadedConfiguration) {
  {
    // The inner block ends the transaction before the configuration is loaded.
    registry::Transaction batch;
    // The 50 lines get the same mask, *!*@spam.example, so a reader can judge completeness by
    // counting matches, without knowing their order.
    for (int i = 0; i < 50; ++i) registry.SetString(Cfg(Format("ChatKills\\k%02d", i)), "ChatHostName", "spam.example");
    for (int i = 0; i < 5; ++i) registry.SetString(Cfg(Format("ChatClient\\C%d", i)), "ChatUid", "*");
    ASSERT_TRUE(batch.Commit());
  }
  Stamp(1);
  IrcConfig config;
  config.Load(nullptr);

  // Shared between the two threads without a lock, hence atomic.
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done.load()) {
      // A new guard in each round gives the lock back at the end of the round, so the reloading
      // thread gets its turn. The lock is taken by Acquire.
      TableLockGuard guard(&UserTable(), kLockShared);
      guard.Acquire();
      std::size_t lines = 0;
      for (const auto& line : config.kLines) lines += line->maskText == "*!*@spam.example" ? 1 : 0;
      // A reader that came between emptying and refilling would see fewer than 50 lines or 5
      // classes.
      if (lines != 50 || config.clientClasses.size() != 5) torn.fetch_add(1);
      reads.fetch_add(1);
    }
  });
  // Stamps 2 to 21 cause 20 reloads; with the first load that makes the 21 expected below.
  for (DWORD stamp = 2; stamp <= 21; ++stamp) {
    Stamp(stamp);
    config.CheckReload();
  }
  // Must be set before the join, or the reader would loop forever.
  done.store(true);
  reader.join();
  EXPECT_EQ(config.loadCount, 21);
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
}

// An operator with user and host directly in its key is converted by the load: the pair moves into
// a subkey of "ChatOhosts" and the old values disappear.
TEST_F(IrcConfigLoadTest, OldSingleHostOperatorIsMoved) {
  registry.SetString(Cfg("ChatOper\\bob"), "ChatPasswd", "pw");
  // The blanks around the name are expected to be trimmed, and the empty host below becomes "*",
  // so the operator's mask is bob@*.
  registry.SetString(Cfg("ChatOper\\bob"), "ChatUid", " bob ");
  registry.SetString(Cfg("ChatOper\\bob"), "ChatHostName", "");
  IrcConfig config;
  config.Load(nullptr);

  const std::vector<std::string> hosts = registry.SubKeys(Cfg("ChatOper\\bob\\ChatOhosts"));
  ASSERT_EQ(hosts.size(), 1u);
  EXPECT_EQ(hosts[0].substr(0, 2), "OH");
  // Searches from the third character on for anything but a digit, so the name must be "OH"
  // followed by digits.
  EXPECT_EQ(hosts[0].find_first_not_of("0123456789", 2), std::string::npos) << hosts[0];
  const std::string moved = Cfg("ChatOper\\bob\\ChatOhosts\\" + hosts[0]);
  EXPECT_EQ(registry.GetString(moved, "ChatUid"), "bob");
  EXPECT_EQ(registry.GetString(moved, "ChatHostName"), "*");
  // The old values have to go, or the next load would move the same entry again.
  EXPECT_FALSE(registry.ValueExists(Cfg("ChatOper\\bob"), "ChatUid"));
  EXPECT_FALSE(registry.ValueExists(Cfg("ChatOper\\bob"), "ChatHostName"));
  ASSERT_EQ(config.operators.size(), 1u);
  ASSERT_EQ(config.operators.front()->hostMasks.size(), 1u);
  EXPECT_EQ(config.operators.front()->hostMasks[0].GetPattern(), "bob@*");

  // A second old entry within the same second gets a key of its own.
  registry.SetString(Cfg("ChatOper\\bob"), "ChatUid", "robert");
  // Called directly because no stamp was ever written in this test, and CheckReload does nothing
  // without one.
  config.LoadFromRegistry();
  EXPECT_EQ(registry.SubKeys(Cfg("ChatOper\\bob\\ChatOhosts")).size(), 2u);
  EXPECT_EQ(config.operators.front()->hostMasks.size(), 2u);
}

// Kill lines are added while users are connected, and the reload must mark and disconnect the
// local ones that match.
TEST_F(IrcConfigLoadTest, KillLinesDisconnectMatchingLocalUsers) {
  Stamp(10);
  IrcServerHooks hooks;
  std::vector<int> closed;
  hooks.disconnect = [&](int id) { closed.push_back(id); };
  int userLockMode = 0;
  int chanLockMode = 0;
  // The lambda refers to the hooks object itself to reach the disconnect hook, so that object has
  // to live as long as the configuration may load.
  hooks.checkKillLines = [&](IrcConfig& loading) {
    // Mid-load: both tables are held exclusively by the loading thread.
    userLockMode = UserTable().GetLock()->HeldMode();
    chanLockMode = ChanTable().GetLock()->HeldMode();
    ApplyKillLines<TestUser>(loading, UserTable(), hooks.disconnect);
  };
  IrcConfig config;
  // This first load runs with no users and no kill lines, so it closes nobody. It also passes in
  // the hooks that the later CheckReload uses.
  config.Load(nullptr, hooks);
  {
    // The block releases the lock before CheckReload, which needs both tables for itself.
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    new TestUser("Alice", "alice", "10.0.0.5", 1);
    new TestUser("Bob", "bob", "evil.host", 2);
    new TestUser("Carol", "carol", "good.host", 3);
    // Has the same user and host as Bob and differs in being remote, so an untouched entry shows
    // that the remote flag decides.
    new TestUser("Remote", "bob", "evil.host", 4, true);
  }
  // Alice matches k2; Bob matches k1 and k3. The expected order 1, 2, 2 shows that the pass goes
  // user by user over the lines; going line by line would give 2, 1, 2.
  registry.SetString(Cfg("ChatKills\\k1"), "ChatHostName", "evil.host");
  registry.SetString(Cfg("ChatKills\\k2"), "ChatHostName", "10.0.*");
  registry.SetString(Cfg("ChatKills\\k2"), "ChatComment", "no bots");
  registry.SetString(Cfg("ChatKills\\k3"), "ChatUid", "bob");
  Stamp(11);
  config.CheckReload();

  EXPECT_EQ(userLockMode, kLockExclusive);
  EXPECT_EQ(chanLockMode, kLockExclusive);
  // Both locks must be free again once the reload has returned.
  EXPECT_EQ(UserTable().GetLock()->HeldMode(), 0);
  EXPECT_EQ(ChanTable().GetLock()->HeldMode(), 0);
  // Bob matches two lines: disconnected once per match, the last reason wins.
  EXPECT_EQ(closed, (std::vector<int>{1, 2, 2}));
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  auto* alice = static_cast<TestUser*>(UserTable().Find("alice"));
  auto* bob = static_cast<TestUser*>(UserTable().Find("bob"));
  auto* carol = static_cast<TestUser*>(UserTable().Find("carol"));
  auto* remote = static_cast<TestUser*>(UserTable().Find("remote"));
  EXPECT_TRUE(alice->kLined);
  // The line's comment follows the prefix. Bob's last match, k3, has no comment, so his reason is
  // the bare prefix.
  EXPECT_EQ(alice->quitReason, "K-lined: no bots");
  EXPECT_TRUE(bob->kLined);
  EXPECT_EQ(bob->quitReason, "K-lined");
  EXPECT_FALSE(carol->kLined);
  EXPECT_FALSE(remote->kLined);
  // The first line is k1, hit by Bob alone; the remote user with the same host is not counted.
  EXPECT_EQ(config.kLines.front()->hitCount.load(), 1);
  // The table is shared by the whole process, so the users are removed, still under the exclusive
  // lock, before another test looks at it.
  UserTable().Clear();
}

// Drops three links in different states: a linked one waits, a connecting one is retired, and an
// idle one simply goes. A later reload brings the linked one back and frees the retired one.
TEST_F(IrcConfigLoadTest, DroppedLinksFollowTheirState) {
  Stamp(100);
  for (const char* name : {"linked", "connecting", "idle"}) {
    registry.SetString(Cfg(std::string("ChatServers\\") + name), "ChatServerName", std::string(name) + ".example.org");
    registry.SetString(Cfg(std::string("ChatServers\\") + name), "ChatHostName", "10.0.0.1");
  }
  std::vector<int> closed;
  IrcServerHooks hooks;
  hooks.disconnect = [&](int id) { closed.push_back(id); };
  IrcConfig config;
  config.Load(nullptr, hooks);
  ASSERT_EQ(config.serverLinks.size(), 3u);
  // These pointers are used across the reloads below, which is possible because a reload keeps an
  // existing link object instead of building a new one.
  ServerLink* linked = config.FindServer("linked.example.org", kScopeDirect, kAnyLinkState);
  ServerLink* connecting = config.FindServer("connecting.example.org", kScopeDirect, kAnyLinkState);
  ASSERT_NE(linked, nullptr);
  ASSERT_NE(connecting, nullptr);
  // The states and connection numbers are set by hand; there is no real connection behind them,
  // only the hook that records the numbers.
  linked->state = kLinkLinked;
  linked->connectionId = 41;
  connecting->state = kLinkConnecting;
  connecting->connectionId = 42;
  // Places another server behind the linked one. It hangs in the children and not in the
  // configured list, so the list's size stays at three.
  auto* behind = new ServerLink("behind.example.org", 2, "");
  behind->throughLink = linked;
  linked->children.push_back(behind);

  // Reloading without change keeps them all.
  Stamp(101);
  config.CheckReload();
  EXPECT_EQ(config.serverLinks.size(), 3u);
  EXPECT_TRUE(closed.empty());

  // Disabling has the same effect as removing the link from the configuration, but leaves the key
  // there to be enabled again. In name order the keys are connecting, idle, linked, which explains
  // why 42 is closed before 41.
  for (const char* name : {"linked", "connecting", "idle"})
    registry.SetDword(Cfg(std::string("ChatServers\\") + name), "ChatDisabled", 1);
  Stamp(102);
  config.CheckReload();
  EXPECT_TRUE(log.Contains("*** Server linked.example.org dropped due to configuration change"));
  EXPECT_EQ(closed, (std::vector<int>{42, 41}));  // in list order
  // The linked one waits for its netsplit; the connecting one leaves the
  // configured list but lives on while its connection may use it.
  ASSERT_EQ(config.serverLinks.size(), 1u);
  EXPECT_TRUE(linked->deleteOnRemoval);
  ASSERT_EQ(config.retiredLinks.size(), 1u);
  EXPECT_EQ(config.retiredLinks.front().get(), connecting);

  // Re-enabled before its link closed: it is configured again, not doomed.
  registry.SetDword(Cfg("ChatServers\\linked"), "ChatDisabled", 0);
  Stamp(103);
  config.CheckReload();
  EXPECT_FALSE(linked->deleteOnRemoval);
  // Only the linked server's drop wrote this message, and the reloads since have not repeated it.
  EXPECT_EQ(log.Count("dropped due to configuration change"), 1);
  EXPECT_EQ(config.retiredLinks.size(), 1u);  // still connecting

  // Once its state says that it is not linked, the next load may delete the retired link, so the
  // pointer must not be used after that reload.
  connecting->state = kLinkNotLinked;
  Stamp(104);
  config.CheckReload();
  EXPECT_TRUE(config.retiredLinks.empty());
  config.Clear();
}

// Follows the nickname records through a first load, a reload with a changed list stamp and one
// without.
TEST_F(IrcConfigLoadTest, RegisteredNickScanFollowsTheStamps) {
  Stamp(50);
  registry.SetDword(Cfg("ChatNicks"), "ChatUseRegNicks", 1);
  registry.SetDword(Cfg("ChatNicks"), "ChatConfigTime", 1);
  SeedNick("RN1", "Alice", "apw", 7);
  SeedNick("RN2", "Bob", "bpw", 7);
  registry.SetString(Cfg("ChatNicks\\RN3"), "ChatUid", "Carol");  // no times at all
  IrcConfig config;
  config.Load(nullptr);
  ASSERT_EQ(config.registeredNicks.GetCount(), 3);
  RegisteredNick* carol = Nick(config, "carol");
  ASSERT_NE(carol, nullptr);
  // The load fills in the missing times and writes them to the registry. Creation, last use and
  // stamp are expected to be the same number, and the record in memory must agree with it.
  const auto stamped = registry.GetDword(Cfg("ChatNicks\\RN3"), "ChatCreateTime");
  ASSERT_TRUE(stamped.has_value());
  EXPECT_EQ(registry.GetDword(Cfg("ChatNicks\\RN3"), "ChatLastUsed"), stamped);
  EXPECT_EQ(registry.GetDword(Cfg("ChatNicks\\RN3"), "ChatConfigTime"), stamped);
  EXPECT_EQ(carol->created, std::time_t(*stamped));
  EXPECT_EQ(carol->configTime, std::time_t(*stamped));

  // A record whose own stamp did not change is not re-read.
  registry.SetString(Cfg("ChatNicks\\RN1"), "ChatPasswd", "changed");
  registry.SetString(Cfg("ChatNicks\\RN2"), "ChatPasswd", "new-bob");
  // Moves Bob's stamp from 7 to 8. Alice's password was changed too, but her stamp stays at 7 and
  // she keeps "apw".
  registry.SetDword(Cfg("ChatNicks\\RN2"), "ChatConfigTime", 8);
  registry.DeleteKey(Cfg("ChatNicks\\RN3"));
  registry.SetDword(Cfg("ChatNicks"), "ChatConfigTime", 2);
  Stamp(51);
  config.CheckReload();
  EXPECT_EQ(Nick(config, "alice")->password, "apw");
  EXPECT_EQ(Nick(config, "bob")->password, "new-bob");
  EXPECT_EQ(Nick(config, "carol"), nullptr);
  EXPECT_EQ(config.registeredNicks.GetCount(), 2);

  // Without a change of the nickname list's own stamp nothing is scanned.
  registry.DeleteKey(Cfg("ChatNicks\\RN2"));
  // Raises the root stamp only. The load runs but the list's stamp is still 2, so Bob stays in
  // memory although his key is gone.
  Stamp(52);
  config.CheckReload();
  EXPECT_NE(Nick(config, "bob"), nullptr);
}

// Two conditions are tested in turn: the switch off, then the switch on with a net style other
// than zero. Neither may load a record.
TEST_F(IrcConfigLoadTest, RegisteredNicksNeedStyleZeroAndTheSwitch) {
  Stamp(60);
  SeedNick("RN1", "Alice", "apw", 7);
  registry.SetDword(Cfg("ChatNicks"), "ChatConfigTime", 1);
  registry.SetDword(Cfg("ChatNicks"), "ChatUseRegNicks", 0);
  IrcConfig off;
  off.Load(nullptr);
  EXPECT_EQ(off.registeredNicks.GetCount(), 0);
  EXPECT_TRUE(off.GetServicesNick().empty());

  registry.SetDword(Cfg("ChatNicks"), "ChatUseRegNicks", 1);
  registry.SetDword(Cfg("ChatServer"), "ChatNetStyle", 1);
  // A second configuration is needed because the net style is read at the first load only.
  IrcConfig plain;
  plain.Load(nullptr);
  EXPECT_EQ(plain.registeredNicks.GetCount(), 0);
  EXPECT_EQ(plain.nickListConfigTime, 0);  // "ChatNicks" is not even read
}

// Works on one record without loading a configuration, checking its masks in memory against the
// keys it saves.
TEST_F(IrcConfigLoadTest, RegisteredNickMasksAndSaves) {
  // The record's key must exist beforehand, since a save into a missing key is refused.
  registry.CreateKey(Cfg("ChatNicks\\RN9"));
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig config;
  auto* nick = new RegisteredNick("Dave", "", "Dave!dave@Home.Example.org", "RN9",
                                  &config.registeredNicks, 100, 100);
  // No stamp has been read from the registry for a record made this way.
  EXPECT_EQ(nick->configTime, -1);
  ASSERT_EQ(nick->hostMasks.size(), 1u);
  EXPECT_EQ(nick->hostMasks[0].GetPattern(), "dave@home.example.org");

  EXPECT_TRUE(nick->AddHostMask("*@10.1.*", true));
  // A mask the record already has is refused, and the comparison ignores case, as the next line
  // shows.
  EXPECT_FALSE(nick->AddHostMask("*@10.1.*", true));
  EXPECT_FALSE(nick->AddHostMask("DAVE@home.EXAMPLE.org", false));
  EXPECT_TRUE(nick->AddHostMask("x@y", true));
  const std::vector<std::string> saved = registry.SubKeys(Cfg("ChatNicks\\RN9\\ChatNicksHosts"));
  // Only *@10.1.* and x@y were added for saving. The duplicates write nothing, and neither does
  // the mask given to the constructor.
  ASSERT_EQ(saved.size(), 2u);  // two saves in one millisecond still get two keys
  for (const std::string& key : saved) EXPECT_EQ(key.substr(0, 2), "NH");

  // Accepts needs no more of a user than these two fields.
  struct User {
    std::string userName, host;
  };
  EXPECT_TRUE(nick->Accepts(User{"anyone", "10.1.2.3"}, ""));  // unresolved host: its address
  // A matching host mask is enough, so the wrong password does not matter.
  EXPECT_TRUE(nick->Accepts(User{"dave", "HOME.example.org"}, "wrong"));
  EXPECT_FALSE(nick->Accepts(User{"eve", "elsewhere.org"}, ""));  // empty password never matches

  // The console may store an empty part for "*"; removal still finds it.
  registry.SetString(Cfg("ChatNicks\\RN9\\ChatNicksHosts\\NHconsole"), "ChatUserid", "");
  registry.SetString(Cfg("ChatNicks\\RN9\\ChatNicksHosts\\NHconsole"), "ChatHostName", "console.org");
  // Added in memory alone, so that it pairs with the key written by hand above.
  nick->AddHostMask("*@console.org", false);
  EXPECT_TRUE(nick->RemoveHostMask("*@CONSOLE.org", true));
  EXPECT_FALSE(registry.KeyExists(Cfg("ChatNicks\\RN9\\ChatNicksHosts\\NHconsole")));
  EXPECT_TRUE(nick->RemoveHostMask("*@10.1.*", true));
  EXPECT_FALSE(nick->RemoveHostMask("*@10.1.*", true));
  // The key left over belongs to x@y.
  EXPECT_EQ(registry.SubKeys(Cfg("ChatNicks\\RN9\\ChatNicksHosts")).size(), 1u);

  EXPECT_TRUE(nick->SetEmail("dave@example.org", true));
  EXPECT_EQ(registry.GetString(Cfg("ChatNicks\\RN9"), "ChatEmail"), "dave@example.org");
  EXPECT_TRUE(nick->SetIRCOp(true, true));
  EXPECT_EQ(registry.GetDword(Cfg("ChatNicks\\RN9"), "ChatIRCOp"), 1u);

  // Last use: written only two whole hours after the stored one.
  nick->lastUsed = 30600;  // 08:30
  // From 08:30 to 10:00 is 5400 seconds, less than two hours, so memory is updated and the
  // registry is not. From 10:00 to 12:00 is 7200 seconds, which is enough to write.
  EXPECT_TRUE(nick->SetLastUsed(36000));  // 10:00
  EXPECT_EQ(nick->lastUsed, 36000);
  EXPECT_FALSE(registry.ValueExists(Cfg("ChatNicks\\RN9"), "ChatLastUsed"));
  EXPECT_TRUE(nick->SetLastUsed(43200));  // 12:00
  EXPECT_EQ(registry.GetDword(Cfg("ChatNicks\\RN9"), "ChatLastUsed"), 43200u);
  // Deleted while the guard still holds the table lock and the configuration is alive.
  delete nick;
}

// A key name that is not a plain single name, or is empty, must stop the save, while the change in
// memory stands.
TEST_F(IrcConfigLoadTest, UnsafeKeyNamesAreNeverWritten) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig config;
  // Joined to the path of the nickname list, this name would climb out of it to the key "IRC".
  auto* nick = new RegisteredNick("Mallory", "pw", "", "..\\..\\IRC", &config.registeredNicks, 1, 1);
  EXPECT_FALSE(nick->SetPassword("x", true));
  EXPECT_EQ(nick->password, "x");  // changed in memory all the same
  EXPECT_FALSE(nick->AddHostMask("m@evil", true));
  EXPECT_FALSE(registry.KeyExists(Cfg("IRC")));
  EXPECT_FALSE(registry.KeyExists(Cfg("ChatNicks\\..")));
  EXPECT_TRUE(log.Contains("unusable key name"));
  nick->keyName = "";
  // An empty name would address the list's key instead of a record in it.
  EXPECT_FALSE(nick->SetInfo("y", true));
  delete nick;

  // A record whose key is gone keeps a new mask in memory but says the save failed.
  auto* orphan = new RegisteredNick("Olive", "pw", "", "RNgone", &config.registeredNicks, 1, 1);
  EXPECT_FALSE(orphan->AddHostMask("olive@home", true));
  ASSERT_EQ(orphan->hostMasks.size(), 1u);
  EXPECT_FALSE(registry.KeyExists(Cfg("ChatNicks\\RNgone")));
  // Removal reports the failed save in the same way, yet the mask is gone from memory.
  EXPECT_FALSE(orphan->RemoveHostMask("olive@home", true));
  EXPECT_TRUE(orphan->hostMasks.empty());
  delete orphan;
}

// Feeds the load values of the wrong type, size or range and entries without a name. The load must
// finish, use defaults or skip the entry, and log a warning.
TEST_F(IrcConfigLoadTest, BadValuesKeepTheirDefaultsWithAWarning) {
  Stamp(70);
  registry.SetString(Cfg("ChatServer"), "ChatPort", "7000");                 // text for a number
  registry.SetRaw(Cfg("ChatServer"), "ChatNumClients", REG_BINARY, "\x10\x00");  // 2 bytes
  registry.SetDword(Cfg("ChatServer"), "ChatServerName", 12);                // number for a text
  // Five bytes for a four-byte number. The explicit length keeps the string from depending on a
  // terminator.
  registry.SetRaw(Cfg("ChatSecurity"), "ChatFloodInterval", REG_DWORD, std::string("\x01\x02\x03\x04\x05", 5));
  registry.SetString(Cfg("ChatServers\\bad port"), "ChatServerName", "p.example.org");
  // Above 65535, the highest port number. The link is kept, with port 0.
  registry.SetDword(Cfg("ChatServers\\bad port"), "ChatPort", 70000);
  // Neither a server name nor a host name to fall back on, so this link is skipped.
  registry.SetString(Cfg("ChatServers\\no name"), "ChatPort", "x");
  // The host has 2001 characters; with "*@" in front of it the mask has the 2003 named in the
  // warning.
  registry.SetString(Cfg("ChatKills\\long"), "ChatHostName", std::string(2000, '*') + "a");
  // Backslashes separate key names, but this is a value and not part of any path, so the text is
  // kept as it is.
  registry.SetString(Cfg("ChatKills\\slash"), "ChatHostName", "a\\b\\..\\c");
  registry.SetString(Cfg("ChatKills\\ok"), "ChatHostName", "ok.host");
  // A reserved word needs its value: the key name does not take its place, as it does for a
  // reserved nickname.
  registry.CreateKey(Cfg("ChatSecurity\\ChatRwords\\empty"));
  registry.SetDword(Cfg("ChatNicks"), "ChatConfigTime", 3);
  registry.SetDword(Cfg("ChatNicks"), "ChatUseRegNicks", 1);
  registry.SetString(Cfg("ChatNicks\\RN1"), "ChatPasswd", "no nick");
  {
    // Names the store's own API cannot make: an empty one and one with a
    // separator, written straight into the store's tables.
    registry::CloseAll();
    // A direct connection to the database file, opened after the store has closed its own.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(registry.path().c_str(), &db), SQLITE_OK);
    // Finds the "ChatKills" row by its parent's name as well, so a key of the same name elsewhere
    // would not be taken.
    const std::string kills =
        "(SELECT k.id FROM keys k JOIN keys p ON k.parent = p.id WHERE k.name = 'ChatKills' AND "
        "p.name = '1.3')";
    for (const char* name : {"", "x\\y"}) {
      const std::string sql = "INSERT INTO keys(parent, name) VALUES(" + kills + ", '" + name + "')";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    }
    // Closed before the load opens the file again through the store.
    sqlite3_close(db);
  }

  IrcConfig config;
  config.Load(nullptr);
  EXPECT_TRUE(config.loaded);
  EXPECT_EQ(config.port, 6667);
  EXPECT_EQ(config.clientCount, 5);
  EXPECT_EQ(config.floodInterval, 2);
  EXPECT_FALSE(config.GetServerName().empty());
  // A number stored where a text belongs is not converted; the name falls back as if no value were
  // there.
  EXPECT_NE(config.GetServerName(), "12");
  ASSERT_EQ(config.serverLinks.size(), 1u);
  EXPECT_EQ(config.serverLinks.front()->port, 0);
  // The long mask is skipped; the one with backslashes is only a mask.
  std::vector<std::string> masks;
  for (const auto& line : config.kLines) masks.push_back(line->maskText);
  // The two rows with unusable names add no mask, and the rest stand in key order, "ok" before
  // "slash".
  EXPECT_EQ(masks, (std::vector<std::string>{"*!*@ok.host", "*!*@a\\b\\..\\c"}));
  EXPECT_TRUE(config.reservedWords.empty());
  EXPECT_EQ(config.registeredNicks.GetCount(), 0);
  for (const char* text : {"ChatPort", "ChatNumClients", "ChatServerName", "ChatFloodInterval", "the port 70000",
                           "has no name", "2003 characters", "unusable name", "has no word", "has no nickname"})
    EXPECT_TRUE(log.Contains(text)) << text;
}

// With no registry to read, the load must still end as loaded and with a server name.
TEST_F(IrcConfigLoadTest, RootThatCannotBeOpenedStillGivesANamedServer) {
  // A registry file that cannot be a database: every open fails.
  registry::CloseAll();
  WriteFile(registry.path(), "this is not a registry");
  IrcConfig config;
  config.Load(nullptr);
  // True in spite of the failure: the server goes on with defaults.
  EXPECT_TRUE(config.loaded);
  EXPECT_TRUE(log.Contains("Could not open registry for Loquorium"));
  EXPECT_FALSE(config.GetServerName().empty());
  registry::CloseAll();
}

class FixedWebSettings : public WebServerSettings {
 public:
  // In the initialiser the outer name is the member and the inner one the parameter, so the text
  // is moved from the argument into the object.
  explicit FixedWebSettings(std::string folder) : folder(std::move(folder)) {}
  std::string GetDataDirectory() const override { return folder; }
  std::string GetDefaultRoom() const override { return "lobby"; }
  std::string folder;
};

// The sound list is built by CheckReload from file names, on a timer of its own and without any
// configuration having been loaded.
TEST_F(IrcConfigLoadTest, SoundListComesFromTheWebServersDataFolder) {
  TempDir data;
  const std::string sounds = data.path() + "/Sounds";
  ASSERT_EQ(::mkdir(sounds.c_str(), 0700), 0);
  // Three of these count: drum.au and Bell.AU lose their ending in either case, and gong has none
  // to lose. The second dot, the other ending and the leading dot rule out the rest.
  for (const char* name : {"x.y.au", "gong", "readme.txt", "drum.au", "Bell.AU", ".hidden.au"})
    WriteFile(sounds + "/" + name, "");
  // A folder whose name would pass, as "gong" does, but which is no file.
  ASSERT_EQ(::mkdir((sounds + "/folder").c_str(), 0700), 0);

  IrcConfig config;
  config.CheckReload();  // no web server yet: nothing listed
  EXPECT_TRUE(config.soundList.empty());
  EXPECT_GT(config.nextSoundScan, 0);

  FixedWebSettings web(data.path());
  // Only the address of this char is passed on as the thread pointer. No ServerThread exists
  // behind it, so nothing may dereference it.
  char marker = 0;
  ServerRegistry::Set(ServerRegistry::kHttp, reinterpret_cast<ServerThread*>(&marker), &web);
  // The first check has put the next scan into the future; zero makes it due at once.
  config.nextSoundScan = 0;
  config.CheckReload();
  // The server registry outlives this test and would keep a pointer to the local settings object,
  // so the entry is cleared first.
  ServerRegistry::Set(ServerRegistry::kHttp, nullptr);
  // The names are joined by commas into one string, so the list has a single element.
  EXPECT_EQ(config.soundList, (std::vector<std::string>{"Bell,drum,gong"}));
  // The scan took its time slightly before this call, and the bound of 299 allows for the clock
  // having moved on since.
  EXPECT_GE(config.nextSoundScan, Clock::Now() + 299);
}

}  // namespace
