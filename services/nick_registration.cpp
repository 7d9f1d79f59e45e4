// SERVICES REGISTER and DROP of a nickname: the record in the IRC server's
// registered-nickname table and its key below ChatNicks, changed together.
#include <chrono>
#include <memory>

#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "irc/numerics.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"
#include "services/agent_text.h"
#include "services/service_agent.h"

namespace {

// A user who has registered this many nicknames since signing on must drop
// one before registering another, unless an administrator.
constexpr int kNicksPerSignOn = 3;
// A ChatNicksHosts key holds a handful of masks; a longer walk means a key
// that reappears as fast as it is deleted.
constexpr int kMostHostKeys = 1000;

const auto kProcessStart = std::chrono::steady_clock::now();

// The milliseconds the process has run, the second number of the "RN" and
// "NH" key names.
long ProcessMs() {
  return long(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - kProcessStart).count());
}

std::string TimedKeyName(const char* prefix) { return Format("%s%ld%ld", prefix, long(Clock::Now()), ProcessMs()); }

// Empties and deletes a record's ChatNicksHosts key. False when a mask key
// resisted, so that the record key is not deleted from under it either.
bool DeleteHostKeys(RegKey& hosts) {
  for (int deleted = 0;; ++deleted) {
    const std::string name = hosts.EnumSubKey(0);
    if (name.empty()) break;
    RegKey entry(hosts, name.c_str());
    if (deleted >= kMostHostKeys || !entry.Delete()) return false;
  }
  hosts.Close();
  return hosts.Delete();
}

}  // namespace

void ServiceAgent::RegisterNick(const std::string& nick, const std::string& password, const std::string& mask,
                                std::time_t when) {
  IrcConfig& config = theIrcConfig();
  const std::string& server = config.GetServerName();
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  HashTable& table = config.GetRegisteredNickTable();
  // The limit protects the table, so it comes first and binds administrators
  // too.
  if (table.GetCount() >= config.maxRegisteredNicks) {
    guard.Release();
    Answer("Maximum number of registered nicknames reached");
    return;
  }
  IrcUser* user = FindUser(senderNick);
  if (user == nullptr) return;
  const bool admin = IsAdminOperator(user);
  if (!admin && user->nicksRegistered >= kNicksPerSignOn) {
    guard.Release();
    Answer("You may only register 3 nicknames. Please drop one if you wish to register another");
    return;
  }
  if (!config.allowUserNickRegistration && !IsLocalAdminOperator(user)) {
    SendNumericError(user, 488, nick);
    return;
  }
  if (!EqualsNoCase(nick, user->nick) && !admin) {
    guard.Release();
    Answer(
        Format("You cannot register nickname: %s. You must first change your nickname to %s (or be a server "
               "administrator on %s)",
               nick.c_str(), nick.c_str(), server.c_str()));
    return;
  }
  if (table.Find(nick) != nullptr) {
    guard.Release();
    Answer(Format("Nickname %s already registered", nick.c_str()));
    return;
  }
  if (nick.size() >= 5 && EqualsNoCase(nick.substr(0, 5), "guest")) {
    guard.Release();
    Answer("May not register a nickname that begins with \"guest\"");
    return;
  }
  if (password.empty()) {
    guard.Release();
    Answer(Format("must specify a password to register nickname %s (example: /services register %s lanternfig)",
                  nick.c_str(), nick.c_str()));
    return;
  }

  std::string storedMask = NormalizeMask(mask);
  storedMask.erase(0, storedMask.find('!') + 1);
  if (storedMask == "*@*") storedMask.clear();

  std::string keyName;
  {
    // Two registrations within one millisecond would share the name, and
    // the second would overwrite the first's key.
    std::unique_ptr<RegKey> nicks(OpenConfigKey("ChatNicks"));
    nicks->Open();
    keyName = FreeSubKeyName(*nicks, TimedKeyName("RN"));
  }
  const std::time_t now = Clock::Now();
  auto* record = new RegisteredNick(nick, password, storedMask, keyName, &table, now, now);
  if (when != 0) record->created = when;
  record->originator = senderMask;
  ++user->nicksRegistered;
  const std::string nickAsTyped = record->nick;
  const std::time_t created = record->created;
  const std::time_t lastUsed = record->lastUsed;
  guard.Release();

  // A record whose key could not be written would vanish at the next reload
  // of the table while blocking the name until then: take it back.
  auto undo = [&] {
    TableLockGuard again(&UserTable(), kLockExclusive);
    again.Acquire();
    if (table.Find(nickAsTyped) == record) delete record;
    if (IrcUser* owner = FindUser(senderNick); owner != nullptr && owner->nicksRegistered > 0) --owner->nicksRegistered;
  };
  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->Create(false) == nullptr) return undo();
  RegKey nicks(*root, "ChatNicks");
  if (nicks.Create(false) == nullptr) return undo();
  RegKey recordKey(nicks, keyName.c_str());
  const bool written =
      recordKey.Create(false) != nullptr && recordKey.SetString("ChatUid", nickAsTyped) &&
      recordKey.SetString("ChatPasswd", password) && recordKey.SetDword("ChatLastUsed", DWORD(lastUsed)) &&
      recordKey.SetDword("ChatCreateTime", DWORD(created)) && recordKey.SetString("ChatOriginator", senderMask);
  if (!written) {
    WriteBareLogLine("Couldn't save registered nick " + nickAsTyped + " in the registry");
    recordKey.Delete();
    return undo();
  }
  if (!storedMask.empty()) {
    const std::size_t at = storedMask.find('@');
    RegKey hosts(recordKey, "ChatNicksHosts");
    if (hosts.Create(false) != nullptr) {
      RegKey entry(hosts, FreeSubKeyName(hosts, TimedKeyName("NH")).c_str());
      // A mask key without both values reads back as *@* and would let
      // anyone in under the nickname.
      if (entry.Create(false) != nullptr && !(entry.SetString("ChatUserid", storedMask.substr(0, at)) &&
                                              entry.SetString("ChatHostName", storedMask.substr(at + 1))))
        entry.Delete();
    }
  }
  std::string text =
      Format("You have successfully registered nickname: %s  with password: %s", nick.c_str(), password.c_str());
  if (!storedMask.empty()) text += "   Hostmask: " + storedMask;
  Answer(text);
}

void ServiceAgent::DropNick(const std::string& nick) {
  const std::string& server = theIrcConfig().GetServerName();
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* user = FindUser(senderNick);
  if (user == nullptr) return;
  const bool allowed = (EqualsNoCase(nick, user->nick) && OwnsNick(*user)) || IsAdminOperator(user);
  if (!allowed) {
    guard.Release();
    Answer(Format("You cannot drop %s unless your nickname is %s (or you are a server administrator on %s)",
                  nick.c_str(), nick.c_str(), server.c_str()));
    return;
  }
  auto* record = static_cast<RegisteredNick*>(theIrcConfig().GetRegisteredNickTable().Find(nick));
  if (record == nullptr) {
    guard.Release();
    Answer(Format("Drop failed. Nickname %s is not registered on this server", nick.c_str()));
    return;
  }

  // The record goes only once its key is gone: a key left behind would
  // bring the nickname back at the next reload after it was reported
  // dropped.
  bool keyGone = false;
  std::unique_ptr<RegKey> root(OpenConfigKey());
  RegKey nicks(*root, "ChatNicks");
  if (root->Create(false) != nullptr && nicks.Create(false) != nullptr && IsSafeKeyName(record->keyName)) {
    RegKey recordKey(nicks, record->keyName.c_str());
    RegKey hosts(recordKey, "ChatNicksHosts");
    if (hosts.Create(false) == nullptr) return;
    keyGone = DeleteHostKeys(hosts) && recordKey.Delete();
  }
  if (!keyGone) {
    guard.Release();
    Answer(Format("Drop failed. Nickname %s could not be removed from the registry", nick.c_str()));
    return;
  }
  delete record;
  if (user->nicksRegistered > 0) --user->nicksRegistered;
  guard.Release();
  Answer(Format("Nickname %s has been dropped", nick.c_str()));
}
