// The agent's tick: its connection's idle time-out, re-armed at every run.
// It keeps the direct link busy, warns and then removes users who hold a
// registered nick they have not proven, does the hourly expiry, reloads the
// registered rooms when the configuration changed, and syncs the rooms with
// the other agents. It also carries out the agent's orderly stop.
#include <memory>

#include "irc/access_entries.h"
#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/registered_nick.h"
#include "irc/registry_values.h"
#include "platform/format.h"
#include "platform/local_time.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/reg_key.h"
#include "services/service_agent.h"

namespace {

constexpr int kDefaultNickExpiryDays = 30;
constexpr std::time_t kHourlySeconds = 3600;
constexpr std::time_t kDaySeconds = 86400;

// Last-use times before this date come from an old store format and say
// nothing about use: they are refreshed instead of expiring the nickname.
std::time_t ReferenceDate() {
  std::tm when{};
  when.tm_year = 1997 - 1900;
  when.tm_mon = 3;
  when.tm_mday = 30;
  when.tm_isdst = -1;
  return std::mktime(&when);
}

// Deletes every sub-key of key, always the first the store lists; false
// when one would not go.
bool DeleteSubKeys(RegKey& key) {
  for (;;) {
    const std::string first = key.EnumSubKey(0);
    if (first.empty()) return true;
    RegKey child(key, first.c_str());
    if (!child.Delete()) return false;
  }
}

}  // namespace

bool ServiceAgent::OnIdleTimeout() {
  SetIdleTimeout(kAgentTickSeconds);
  if (stopped) return false;
  if (stopRequested.load()) {
    for (auto& room : channels)
      if (room->agentInRoom) SendLine(Format("MODE %s :-r %i", room->name.c_str(), static_cast<int>(room->timestamp)));
    stopped = true;
    return true;
  }
  const std::string serverName = [] {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    return theIrcConfig().GetServerName();
  }();
  SendLine("PONG " + serverName);
  EnforceNicknames();

  const std::time_t now = Clock::Now();
  if (now > nextHourlyRun) {
    SendLine("CLEANDEAD");
    ExpireChannels();
    ExpireNicknames();
    nextHourlyRun = now + kHourlySeconds;
  }

  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->Create(false) != nullptr) {
    // A root without the stamp is loaded once, at the first tick after the
    // login, and not again until a stamp appears.
    std::time_t stamp = 0;
    const bool stamped = ReadTime(*root, "ChatConfigTime", stamp);
    if (loadedConfigTime == 0 || (stamped && stamp > loadedConfigTime)) {
      LoadChannels();
      if (stamped) loadedConfigTime = stamp;
    }
  }
  SyncChannels();

  if (nickCollision)
    Report(Format("Services nickname %s was already in use... services on %s is using generated nick %s",
                  configuredNick.c_str(), serverName.c_str(), ownNick.c_str()));
  return true;
}

void ServiceAgent::EnforceNicknames() {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  const std::time_t now = Clock::Now();
  HashTable& table = theIrcConfig().GetNickEnforcementTable();
  HashEntry* next = nullptr;
  for (HashEntry* item = table.GetHead(); item != nullptr; item = next) {
    next = item->GetListNext();
    auto* entry = static_cast<NickEnforcement*>(item);
    const IrcUser* user = FindUser(entry->GetName());
    if (user == nullptr || !user->nickConflict) {
      delete entry;
      continue;
    }
    if (entry->warningsLeft <= 0) {
      SendLine(Format("KILL %s :Nickname Enforcement", user->nick.c_str()));
      delete entry;
      continue;
    }
    if (entry->lastWarning != 0 && now - entry->lastWarning <= kEnforcementWarningSeconds) continue;
    if (entry->skipNextWarning) {
      entry->skipNextWarning = false;
      continue;
    }
    // A user behind a server without nickname services has no way to give
    // the password: only a nick change helps.
    const bool nickChangeOnly = entry->noPassword || (user->remote && user->IsServerWithoutServices());
    const int seconds = entry->warningsLeft * kEnforcementWarningSeconds;
    SendLine(Format(nickChangeOnly
                        ? "Notice %s :You have %i seconds to change your nick before you are disconnected"
                        : "Notice %s :You have %i seconds to change your nick or provide the password before you "
                          "are disconnected",
                    user->nick.c_str(), seconds));
    entry->lastWarning = now;
    --entry->warningsLeft;
  }
}

void ServiceAgent::ExpireChannels() {
  if (roomExpiryDays == 0) return;
  const std::time_t cutOff = Clock::Now() - static_cast<std::time_t>(roomExpiryDays) * kDaySeconds;
  // Keys are deleted below these, so both are opened for writing.
  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->OpenForWrite() == nullptr) return;
  RegKey chans(*root, "ChatChans");
  if (chans.OpenForWrite() == nullptr) return;
  int dropped = 0;
  for (auto& room : channels) {
    if (!room->agentInRoom || room->joinTime > cutOff || room->timestamp > cutOff) continue;
    if (!IsSafeKeyName(room->registryKey)) continue;
    RegKey roomKey(chans, room->registryKey.c_str());
    if (roomKey.OpenForWrite() == nullptr) continue;
    const std::string lastJoin = platform::FormatLocalTime(room->joinTime, "%m/%d/%y %H:%M");
    RegKey autoOps(roomKey, "ChatAutoOp");
    // The room is reported dropped only once its key is gone; a key that
    // will not go keeps the room registered, and the administrator is told.
    const bool deleted = autoOps.Create(false) != nullptr && DeleteSubKeys(autoOps) && autoOps.Delete() &&
                         roomKey.Delete();
    if (!deleted) {
      Report(Format("Must delete channel %s using sqlite3 on the registry store file", room->name.c_str()));
      continue;
    }
    Report(Format("%s dropped %s - Has not been joined since %s", ownNick.c_str(), room->name.c_str(),
                  lastJoin.c_str()));
    ++dropped;
  }
  if (dropped > 0) {
    LoadChannels();
    SyncChannels();
  }
}

void ServiceAgent::ExpireNicknames() {
  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->OpenForWrite() == nullptr) return;
  RegKey nicks(*root, "ChatNicks");
  if (nicks.Create(false) == nullptr) return;
  std::int32_t days = kDefaultNickExpiryDays;
  ReadNumber(nicks, "ChatExpiration", days);
  nickExpiryDays = days < 0 ? kDefaultNickExpiryDays : days;
  if (nickExpiryDays == 0) return;

  const std::time_t reference = ReferenceDate();
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  const std::time_t now = Clock::Now();
  HashTable& table = theIrcConfig().GetRegisteredNickTable();
  HashEntry* next = nullptr;
  for (HashEntry* item = table.GetHead(); item != nullptr; item = next) {
    next = item->GetListNext();
    auto* record = static_cast<RegisteredNick*>(item);
    if (record->lastUsed < reference) {
      record->SetLastUsed(now);
      continue;
    }
    if (record->created > record->lastUsed) continue;
    if ((now - record->lastUsed) / kDaySeconds < nickExpiryDays) continue;
    if (!IsSafeKeyName(record->keyName)) continue;
    RegKey nickKey(nicks, record->keyName.c_str());
    if (nickKey.OpenForWrite() == nullptr) continue;
    RegKey hosts(nickKey, "ChatNicksHosts");
    // A record whose key stays would come back with the next load of the
    // nickname list; it is kept until its key goes.
    const bool deleted =
        hosts.Create(false) != nullptr && DeleteSubKeys(hosts) && hosts.Delete() && nickKey.Delete();
    if (deleted) delete record;
  }
}
