// Loading the IRC configuration from the registry: the layout of every key
// and value the IRC server reads below the instance root, the order they are
// read in, and the reload when the root's time stamp grows.
#include <algorithm>
#include <memory>

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/registered_nick.h"
#include "irc/registry_values.h"
#include "platform/files.h"
#include "platform/host_name.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/process_info.h"
#include "runtime/reg_key.h"
#include "runtime/server_registry.h"

namespace {

// Masks and patterns longer than this are not anything an operator typed;
// such an entry is skipped rather than matched against every user.
constexpr std::size_t kMaxConfiguredMask = 512;

// True tells the caller to skip the entry. A mask of exactly 512 characters still passes; 513 is
// logged and refused.
bool MaskTooLong(const std::string& mask, const char* what, const std::string& entry) {
  if (mask.size() <= kMaxConfiguredMask) return false;
  Log(kLogWarning, "%s %s has a mask of %zu characters; skipped", what, entry.c_str(), mask.size());
  return true;
}

std::string StarWhenEmpty(std::string text) { return text.empty() ? "*" : text; }

// The machine's own host name, at most 64 characters.
std::string MachineHostName() { return platform::HostName(); }

// Creates "<prefix><time>" below parent, moving on to the next second's
// name while one exists already, so that a new entry never overwrites an
// older one made in the same second. Null when the key cannot be made.
HKEY CreateTimedKey(RegKey& parent, const char* prefix, std::time_t now) {
  // With now at 1700000000 and the prefix "OH", an existing "OH1700000000" is closed again and
  // "OH1700000001" is tried, for at most 1000 names. Only a key that this call created is
  // returned, and the caller has to close it.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    HKEY key = nullptr;
    bool created = false;
    const std::string name = Format("%s%i", prefix, int(now) + attempt);
    if (registry::CreateKey(parent.handle, name, false, &key, &created) != ERROR_SUCCESS) return nullptr;
    if (created) return key;
    registry::CloseKey(key);
  }
  return nullptr;
}

bool SetText(HKEY key, const char* name, const std::string& value) {
  // The terminating NUL is added to the data because a REG_SZ value is stored with its terminator.
  std::string data = value;
  data += '\0';
  return registry::SetValue(key, name, REG_SZ, data) == ERROR_SUCCESS;
}

}  // namespace

// A name that is already set stays. Otherwise the configured host name is used, and the machine's
// own name only when that is empty too, so on a first load this has to run after ChatHostName was
// read.
void IrcConfig::ApplyServerNameFallback() {
  if (!serverName.empty()) return;
  serverName = hostName.empty() ? MachineHostName() : hostName;
}

void IrcConfig::LoadFromRegistry() {
  // User table first, then the room table: the order every other holder of
  // both uses, so that a load can never deadlock against them.
  TableLockGuard userGuard(&UserTable(), kLockExclusive);
  userGuard.Acquire();
  TableLockGuard chanGuard(&ChanTable(), kLockExclusive);
  chanGuard.Acquire();

  // Counted before the registry is opened, so an attempt that fails to open it still uses up the
  // first load.
  ++loadCount;
  const bool firstLoad = loadCount == 1;
  // These three return to their defaults with every load, so a limit removed from the registry
  // does not linger from the load before. LoadSecurity then overwrites those that are present.
  floodInterval = 2;
  floodMaxPenalties = 5;
  userMaxChannels = 12;
  loadNow = Clock::Now();

  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->Create(false) == nullptr) {
    Log(kLogError, "Could not open registry for %s", kProductName);
    // Without a name every line this server sends would start with ": ".
    if (firstLoad) ApplyServerNameFallback();
    return;
  }
  // Without a stamp the load's own start time stands in. LoadServerLinks marks the links it sees
  // with this value and DropRemovedLinks compares against it, so it must be settled before either
  // runs.
  if (!ReadTime(*root, "ChatConfigTime", loadedConfigTime)) loadedConfigTime = loadNow;

  if (firstLoad) LoadIrcKey(*root);
  LoadServerKey(*root, firstLoad);
  // A false result ends the load here: kill lines, reserved names, server links and registered
  // nicks then keep what an earlier load gave them.
  if (!LoadOperators(*root)) return;
  LoadClientClasses(*root);
  LoadSecurity(*root);
  LoadKillLines(*root);
  // The hook runs with both table locks still held exclusively, so it must not try to take them
  // itself.
  if (!kLines.empty() && serverHooks.checkKillLines) serverHooks.checkKillLines(*this);
  LoadReservedNicks(*root);
  LoadReservedWords(*root);
  LoadChannels(*root);
  LoadServerLinks(*root, "ChatServers", false);
  const int hubs = LoadServerLinks(*root, "ChatHubServers", true);
  if (serverHooks.setRotationLimit) serverHooks.setRotationLimit(hubs);
  // This has to follow both LoadServerLinks passes; after only one of them, the links of the other
  // key would still carry an old stamp and be dropped. LoadRegisteredNicks comes last because it
  // relies on agentNick from LoadChannels and on whether serverLinks is empty.
  DropRemovedLinks();
  LoadRegisteredNicks(*root);
}

void IrcConfig::LoadIrcKey(RegKey& root) {
  RegKey irc(root, "IRC");
  if (irc.Open() == nullptr) return;
  bool only = false;
  ReadFlag(irc, "Only", only);
  // The bind host is used only when "Only" is set; otherwise it ends up empty, even if the key has
  // a Hostname.
  bindHost.clear();
  if (only) ReadText(irc, "Hostname", bindHost);
}

void IrcConfig::LoadServerKey(RegKey& root, bool firstLoad) {
  RegKey key(root, "ChatServer");
  if (key.Open() != nullptr) {
    ReadText(key, "ChatPath", path);
    if (ReadText(key, "ChatHostName", hostName)) {
      hostName = ToLower(TrimRight(hostName));
      // The own-domain mask follows the host name it was built from.
      ownDomainMask.Set("");
    }
    // The server name, like the net style below, is read on the first load only. A later change in
    // the registry has no effect on a running server, so the nick length limit that depends on the
    // style does not shift under connected users.
    if (firstLoad) ReadText(key, "ChatServerName", serverName);
    ReadText(key, "ChatUid", description);
    ReadText(key, "ChatContact", contact);
    ReadText(key, "ChatEmail", email);
    ReadNumber(key, "ChatNumClients", clientCount);
    ReadNumber(key, "ChatPort", port);
    ReadNumber(key, "ChatMaxTimeSynchTime", maxTimeSynch);
    if (firstLoad) ReadNumber(key, "ChatNetStyle", netStyle);
    ReadText(key, "ChatMotd", motd);
  }
  // The message of the day counts as new with every load unless it carries
  // its own time.
  std::time_t stamp = 0;
  // The key may have failed to open above, hence the handle test; stamp then stays 0 and the load
  // time is used.
  if (key.handle != nullptr) ReadTime(key, "ChatMotdTime", stamp);
  motdTime = stamp == 0 ? loadNow : stamp;
  if (firstLoad) ApplyServerNameFallback();
}

// Rebuilds the operator list and moves an operator's old single host into its "ChatOhosts" sub-key
// on the way. False means that such a move could not even create its key, and LoadFromRegistry
// then stops. An operator that merely cannot be opened, or has no usable host list, is skipped and
// the result stays true.
bool IrcConfig::LoadOperators(RegKey& root) {
  operators.clear();
  RegKey key(root, "ChatOper");
  if (key.Create(false) == nullptr) return true;
  bool complete = true;
  ForEachSubKey(key, [&](const std::string& name) {
    // A return inside the callback ends only the current entry, so after a failed move this flag
    // turns the remaining calls into no-ops.
    if (!complete) return;
    // Written to when an old single-host entry is moved, so opened for
    // writing; an entry that cannot be written cannot get its host list.
    RegKey entry(key, name.c_str());
    if (entry.OpenForWrite() == nullptr) {
      Log(kLogWarning, "Operator %s cannot be opened for writing; skipped", name.c_str());
      return;
    }
    std::string password;
    std::int32_t admin = 0;
    std::int32_t scope = 0;
    std::int32_t uMatch = 0;
    ReadText(entry, "ChatPasswd", password);
    ReadNumber(entry, "ChatAdmin", admin);
    ReadNumber(entry, "ChatScope", scope);
    ReadNumber(entry, "ChatUMatch", uMatch);

    RegKey hosts(entry, "ChatOhosts");
    if (hosts.Create(false) == nullptr) {
      Log(kLogWarning, "Operator %s has no usable host list; skipped", name.c_str());
      return;
    }
    std::string oldUser;
    std::string oldHost;
    ReadText(entry, "ChatUid", oldUser);
    ReadText(entry, "ChatHostName", oldHost);
    oldUser = Trim(oldUser);
    oldHost = Trim(oldHost);
    // One filled half is enough to start the move, and the other half becomes "*": a ChatUid of
    // "joe" with no host is stored as user "joe" on host "*", which reads back as "joe@*".
    if (!oldUser.empty() || !oldHost.empty()) {
      // The new key and its values are stored together or not at all, so a
      // failed move leaves no half-made host behind to be read as "*".
      registry::Transaction batch(hosts.handle);
      HKEY moved = CreateTimedKey(hosts, "OH", loadNow);
      if (moved == nullptr) {
        Log(kLogError, "Could not move the host of operator %s; configuration load ended", name.c_str());
        complete = false;
        return;
      }
      // The new key is closed before the commit, whether or not both texts were written. If one
      // write fails, Commit is not called and the old values stay for the next load to try again.
      const bool written =
          SetText(moved, "ChatHostName", StarWhenEmpty(oldHost)) && SetText(moved, "ChatUid", StarWhenEmpty(oldUser));
      registry::CloseKey(moved);
      // The old values go only once their copy is safely stored.
      if (written && batch.Commit()) {
        // Removing the old values is what marks the move as done; if they stayed, each later load
        // would add another copy under a new timed name.
        entry.DeleteValue("ChatUid");
        entry.DeleteValue("ChatHostName");
      } else {
        Log(kLogWarning, "Could not move the host of operator %s; it stays where it was", name.c_str());
      }
    }

    auto definition = std::make_unique<OperatorDefinition>(name, password, scope != 0, admin != 0, uMatch);
    // Runs after the move, so a host moved a moment ago is already among the sub-keys read here.
    ForEachSubKey(hosts, [&](const std::string& hostName) {
      RegKey host(hosts, hostName.c_str());
      if (host.Open() == nullptr) return;
      std::string user;
      std::string hostPart;
      ReadText(host, "ChatHostName", hostPart);
      ReadText(host, "ChatUid", user);
      const std::string mask = user + "@" + hostPart;
      // Only this one host is left out; the operator itself is still added with its remaining
      // masks.
      if (MaskTooLong(mask, "Operator host", name)) return;
      definition->hostMasks.emplace_back(mask);
    });
    operators.push_back(std::move(definition));
  });
  return complete;
}

void IrcConfig::LoadClientClasses(RegKey& root) {
  {
    // The server-wide ping frequency sits on the same key whose sub-keys are the classes. It is
    // read first because it is the default for a class without its own.
    RegKey own(root, "ChatClient");
    if (own.Open() != nullptr) ReadNumber(own, "ChatPingFreq", pingFrequency);
  }
  clientClasses.clear();
  RegKey key(root, "ChatClient");
  if (key.Create(false) == nullptr) return;
  ForEachSubKey(key, [&](const std::string& name) {
    RegKey entry(key, name.c_str());
    if (entry.Open() == nullptr) return;
    std::string userMask;
    std::string password;
    std::string hostMask;
    // The console always writes both; a hand-made entry without them gets
    // the server-wide settings.
    bool multiple = multipleClients;
    std::int32_t ping = pingFrequency;
    ReadText(entry, "ChatUid", userMask);
    ReadText(entry, "ChatPasswd", password);
    ReadText(entry, "ChatHostName", hostMask);
    hostMask = TrimRight(hostMask);
    ReadFlag(entry, "ChatMultipleClients", multiple);
    ReadNumber(entry, "ChatPingFreq", ping);
    if (MaskTooLong(userMask, "Client class", name) || MaskTooLong(hostMask, "Client class", name)) return;
    auto cls = std::make_unique<ClientClass>(name, userMask, password, hostMask, multiple, ping);
    // Set before the reads, so a class whose entry lacks these values sends all three sign-on
    // texts.
    cls->sendMotd = true;
    cls->sendLusers = true;
    cls->sendWelcome = true;
    ReadFlag(entry, "ChatSignonSendMOTD", cls->sendMotd);
    ReadFlag(entry, "ChatSignonSendLusers", cls->sendLusers);
    ReadFlag(entry, "ChatSignonSendWelcome", cls->sendWelcome);
    ReadFlag(entry, "ChatWebOnly", cls->webOnly);
    clientClasses.push_back(std::move(cls));
  });
}

void IrcConfig::LoadSecurity(RegKey& root) {
  RegKey key(root, "ChatSecurity");
  // Unlike the list loaders this one does not create its key. If it is missing, the settings keep
  // their present values, apart from the three limits that LoadFromRegistry has just reset.
  if (key.Open() == nullptr) return;
  ReadFlag(key, "ChatFloodControl", floodControl);
  ReadNumber(key, "ChatFloodInterval", floodInterval);
  ReadNumber(key, "ChatFloodMaxPenalties", floodMaxPenalties);
  ReadNumber(key, "ChatUserMaxChannels", userMaxChannels);
  ReadFlag(key, "ChatMultipleClients", multipleClients);
  ReadFlag(key, "ChatNoSpoof", noSpoof);
  ReadFlag(key, "ChatAudit", audit);
  ReadFlag(key, "ChatHidingHostname", hideHostNames);
}

void IrcConfig::LoadKillLines(RegKey& root) {
  kLines.clear();
  RegKey key(root, "ChatKills");
  if (key.Create(false) == nullptr) return;
  ForEachSubKey(key, [&](const std::string& name) {
    RegKey entry(key, name.c_str());
    if (entry.Open() == nullptr) return;
    std::string user;
    std::string host;
    std::string comment;
    std::string originator;
    std::time_t created = 0;
    std::int32_t scope = 0;
    ReadText(entry, "ChatUid", user);
    ReadText(entry, "ChatHostName", host);
    ReadText(entry, "ChatComment", comment);
    ReadText(entry, "ChatOriginator", originator);
    ReadTime(entry, "ChatCreateTime", created);
    ReadNumber(entry, "ChatScope", scope);
    // An empty half matches anything: no user and the host "*.example.net " give
    // "*@*.example.net", with the trailing blank cut.
    const std::string mask = StarWhenEmpty(user) + "@" + StarWhenEmpty(TrimRight(host));
    if (MaskTooLong(mask, "Kill line", name)) return;
    auto line = std::make_unique<KLine>(mask, comment);
    line->SetOriginator(originator);
    line->created = created;
    // Network-wide lines go to the front and so end up in reverse reading order, while local ones
    // keep theirs. Reading A (network-wide), B (local) and C (network-wide) gives C, A, B.
    if (scope != 0) {
      line->networkWide = true;
      kLines.push_front(std::move(line));
    } else {
      kLines.push_back(std::move(line));
    }
  });
}

void IrcConfig::LoadReservedNicks(RegKey& root) {
  reservedNicks.clear();
  RegKey security(root, "ChatSecurity");
  RegKey key(security, "ChatRnicks");
  if (key.Create(false) == nullptr) return;
  ForEachSubKey(key, [&](const std::string& name) {
    RegKey entry(key, name.c_str());
    if (entry.Open() == nullptr) return;
    std::string comment;
    // The sub-key's name serves as the pattern unless the entry has a ChatUid of its own.
    std::string pattern = name;
    ReadText(entry, "ChatComment", comment);
    ReadText(entry, "ChatUid", pattern);
    if (MaskTooLong(pattern, "Reserved nickname", name)) return;
    reservedNicks.push_back(std::make_unique<ReservedNick>(comment, pattern));
  });
}

void IrcConfig::LoadReservedWords(RegKey& root) {
  reservedWords.clear();
  RegKey security(root, "ChatSecurity");
  RegKey key(security, "ChatRwords");
  if (key.Create(false) == nullptr) return;
  ForEachSubKey(key, [&](const std::string& name) {
    RegKey entry(key, name.c_str());
    if (entry.Open() == nullptr) return;
    std::string word;
    std::int32_t scope = 0;
    std::string substitution;
    std::string comment;
    ReadText(entry, "ChatUid", word);
    ReadNumber(entry, "ChatScope", scope);
    ReadText(entry, "ChatSubsitition", substitution);
    ReadText(entry, "ChatComment", comment);
    // An empty pattern matches every word: an entry without its word would
    // censor everything users say.
    if (word.empty()) {
      Log(kLogWarning, "Forbidden word %s has no word; skipped", name.c_str());
      return;
    }
    if (MaskTooLong(word, "Forbidden word", name)) return;
    // A scope other than 0 also finds the word inside longer ones: "foo" becomes "*foo*". With
    // scope 0 the pattern is the word as typed.
    const std::string pattern = scope != 0 ? "*" + word + "*" : word;
    reservedWords.push_back(std::make_unique<ReservedWord>(pattern, substitution, comment));
  });
}

void IrcConfig::LoadChannels(RegKey& root) {
  RegKey key(root, "ChatChans");
  if (key.Create(false) == nullptr) return;
  // LoadRegisteredNicks copies this nick into servicesNick on a first load, which is why the
  // channels are read before the nicks.
  ReadText(key, "ChatUid", agentNick);
  ReadFlag(key, "ChatAllowDynChan", allowDynamicRooms);
  ReadFlag(key, "ChatChanShow0", showEmptyRooms);
  ReadFlag(key, "ChatAllowRegChan", allowRegisteredRooms);
  ReadFlag(key, "ChatAllowUsersReg", allowUserRegisteredRooms);
  ReadNumber(key, "ChatMaxReg", maxRegisteredRooms);
}

int IrcConfig::LoadServerLinks(RegKey& root, const char* keyName, bool hub) {
  RegKey key(root, keyName);
  if (key.Create(false) == nullptr) return 0;
  int entries = 0;
  ForEachSubKey(key, [&](const std::string& entryName) {
    RegKey entry(key, entryName.c_str());
    if (entry.Open() == nullptr) return;
    bool disabled = false;
    ReadFlag(entry, "ChatDisabled", disabled);
    // A disabled entry returns before it is stamped, so DropRemovedLinks treats its link just like
    // one deleted from the registry.
    if (disabled) return;
    std::string name;
    std::string host;
    ReadText(entry, "ChatServerName", name);
    ReadText(entry, "ChatHostName", host);
    if (name.empty()) name = host;
    name = TrimRight(name);
    if (name.empty()) {
      Log(kLogWarning, "Server link %s in %s has no name; skipped", entryName.c_str(), keyName);
      return;
    }

    ServerLink* link = nullptr;
    // An existing record is reused so that its connection state and the servers behind it survive
    // a reload. Only serverLinks is searched: a name that comes back while its old record sits in
    // retiredLinks gets a new record.
    for (const auto& configured : serverLinks)
      if (configured->configuredName == name) link = configured.get();
    if (link == nullptr) {
      serverLinks.push_back(std::make_unique<ServerLink>(name, 0, ""));
      link = serverLinks.back().get();
      link->server = server;
      // A new hub changes the set being rotated through, so the rotation is set back to slot 0.
      if (hub && serverHooks.setRotationSlot) serverHooks.setRotationSlot(0);
    }
    link->configStamp = loadedConfigTime;

    ReadText(entry, "ChatHostName", link->host);
    // Read into a copy, so a port outside 1 to 65535 is logged and the link keeps the one it had.
    std::int32_t port = link->port;
    if (ReadNumber(entry, "ChatPort", port)) {
      if (port > 0 && port <= 65535)
        link->port = port;
      else
        Log(kLogWarning, "Server link %s has the port %i; ignored", name.c_str(), port);
    }
    if (ReadText(entry, "ChatPasswdIn", link->passwordIn)) link->passwordIn = TrimRight(link->passwordIn);
    if (ReadText(entry, "ChatPasswdOut", link->passwordOut)) link->passwordOut = TrimRight(link->passwordOut);
    ReadNumber(entry, "ChatPingFreq", link->pingFrequency);
    std::int32_t minutes = 0;
    std::int32_t seconds = 0;
    // Minutes win over seconds unless they are missing or 0. A ChatConnFreq of 5 gives 300
    // seconds; 0 with ChatConnFreqSecs at 90 gives 90; 30 seconds are raised to the minimum of 60
    // below.
    if (ReadNumber(entry, "ChatConnFreq", minutes) && minutes != 0)
      link->configuredConnectFrequency = minutes * 60;
    else if (ReadNumber(entry, "ChatConnFreqSecs", seconds))
      link->configuredConnectFrequency = seconds;
    if (link->configuredConnectFrequency < 60) link->configuredConnectFrequency = 60;
    ReadFlag(entry, "ChatBackup", link->backup);
    ReadFlag(entry, "ChatLeaf", link->leaf);

    link->disabled = false;
    // Seen again: a drop decided by an earlier load no longer holds.
    link->deleteOnRemoval = false;
    link->connectFrequency = link->configuredConnectFrequency;
    link->hub = hub;
    // Slots are numbered without gaps because skipped entries do not count. Of three hub entries
    // with the second disabled, the first gets slot 1, the third gets slot 2, and 2 is returned as
    // the rotation limit.
    link->hubSlot = hub ? ++entries : 0;
    if (!hub) ++entries;
  });
  return entries;
}

void IrcConfig::DropRemovedLinks() {
  // Records retired by an earlier load go once nothing connects with them.
  for (auto it = retiredLinks.begin(); it != retiredLinks.end();) {
    if ((*it)->state == kLinkNotLinked) {
      (*it)->DeleteChildren();
      it = retiredLinks.erase(it);
    } else {
      ++it;
    }
  }

  for (auto it = serverLinks.begin(); it != serverLinks.end();) {
    ServerLink* link = it->get();
    // LoadServerLinks gave the current stamp to each link it accepted; any other stamp means the
    // entry is gone, disabled or was skipped.
    if (link->configStamp == loadedConfigTime) {
      ++it;
      continue;
    }
    // A linked server's record stays in serverLinks for now, since the connection being closed and
    // the servers behind it still need it.
    if (link->state == kLinkLinked) {
      // The netsplit of this link deletes the record instead of resetting it.
      link->deleteOnRemoval = true;
      Log(kLogInfo, "*** Server %s dropped due to configuration change", link->name.c_str());
      if (serverHooks.disconnect) serverHooks.disconnect(link->connectionId);
      ++it;
      continue;
    }
    // Losing a hub changes the rotation just as adding one does, so it starts over.
    if (link->hub && serverHooks.setRotationSlot) serverHooks.setRotationSlot(0);
    if (link->state == kLinkConnecting) {
      // The outgoing connection still refers to the record: stop it, and
      // keep the record alive until it is idle.
      if (serverHooks.disconnect) serverHooks.disconnect(link->connectionId);
      // Moving the pointer leaves an empty one in serverLinks, and the shared erase below removes
      // it without destroying the record.
      retiredLinks.push_back(std::move(*it));
    } else {
      link->DeleteChildren();
    }
    it = serverLinks.erase(it);
  }
}

void IrcConfig::LoadRegisteredNicks(RegKey& root) {
  // Registered nicknames are loaded in net style 0 only; in other styles the table and its
  // settings are left alone.
  if (netStyle != 0) return;
  RegKey key(root, "ChatNicks");
  if (key.Create(false) == nullptr) return;
  const bool firstLoad = loadCount == 1;
  if (firstLoad) {
    std::int32_t use = 0;
    // Whether the value exists matters here, not just what it holds: without it, registered nicks
    // are used exactly when at least one server link is configured. The choice is made on the
    // first load and then kept.
    if (ReadNumber(key, "ChatUseRegNicks", use))
      useRegisteredNicks = use != 0;
    else
      useRegisteredNicks = !serverLinks.empty();
    if (useRegisteredNicks) servicesNick = agentNick;
  }
  allowUserNickRegistration = true;
  ReadFlag(key, "ChatAllowUsersReg", allowUserNickRegistration);
  ReadNumber(key, "ChatMaxNicks", maxRegisteredNicks);
  ReadFlag(key, "ChatRegNickRequired", regNickRequired);
  // A missing stamp reads as -1. That differs from the initial 0, so the first load still scans; a
  // later load that finds it missing again compares -1 with -1 and skips the scan.
  std::time_t stamp = -1;
  ReadTime(key, "ChatConfigTime", stamp);
  if (stamp == nickListConfigTime) return;
  nickListConfigTime = stamp;

  // Each scan has a new number, and a record that does not carry it afterwards has left the
  // registry. When registered nicks are off no scan runs, so no record is given the new number
  // here.
  const std::uint64_t scan = ++nickScanCount;
  if (useRegisteredNicks) ScanRegisteredNicks(key, registeredNicks, loadNow, firstLoad, scan);
  // Collected first and deleted afterwards, because deleting a record during the walk would
  // destroy the link to the next one.
  std::vector<HashEntry*> gone;
  for (HashEntry* entry = registeredNicks.GetHead(); entry != nullptr; entry = entry->GetListNext())
    if (static_cast<RegisteredNick*>(entry)->scanNumber != scan) gone.push_back(entry);
  for (HashEntry* entry : gone) delete entry;
}

void IrcConfig::CheckReload() {
  std::lock_guard<std::mutex> serial(reloadLock);
  std::time_t stamp = 0;
  bool present = false;
  {
    // The inner block closes this key before LoadFromRegistry opens its own.
    std::unique_ptr<RegKey> root(OpenConfigKey());
    if (root->Create(false) != nullptr) present = ReadTime(*root, "ChatConfigTime", stamp);
  }
  if (present && stamp > loadedConfigTime) {
    LoadFromRegistry();
    // LoadFromRegistry has released its locks on return, so this is a fresh acquisition and not a
    // nested one.
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    // The load read the stamp again and may have met a newer one. Going back to the stamp seen
    // before the load makes such a change count: if 100 was seen and 105 was written meanwhile,
    // the next check finds 105 > 100 and reloads.
    loadedConfigTime = stamp;
  }
  const std::time_t now = Clock::Now();
  // nextSoundScan starts at 0, so the first check scans at once.
  if (now > nextSoundScan) ScanSounds(now);
}

void IrcConfig::ScanSounds(std::time_t now) {
  std::string folder;
  std::vector<std::string> names;
  if (GetSoundFolder(folder) && ListSoundFolder(folder, names)) {
    // The folder is read and the chunks are built before the lock is taken, which keeps slow file
    // access from holding up users. The guard is destroyed before chunks, so the old list swapped
    // into it is freed after the lock is released.
    std::vector<std::string> chunks = BuildSoundChunks(names);
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    soundList.swap(chunks);
  }
  // Set after a failed scan as well: the previous list stays and the next try waits its turn. A
  // scan at 1000 sets 1300, and since the check is strict the next one comes at 1301 or later.
  nextSoundScan = now + 300;
}

bool IrcConfig::GetSoundFolder(std::string& folder) {
  std::string data;
  if (!ServerRegistry::GetWebDataDirectory(data)) return false;
  folder = data + "/Sounds";
  return true;
}

bool IrcConfig::ListSoundFolder(const std::string& folder, std::vector<std::string>& names) {
  std::vector<std::string> found;
  if (!platform::ListFiles(folder, &found)) return false;
  // A directory listing has no order of its own here; sorted as the
  // listing of the folder on the original platform came.
  std::sort(found.begin(), found.end(),
            [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  // names is replaced only on success; after a failed listing the caller's vector is unchanged.
  names.swap(found);
  return true;
}
