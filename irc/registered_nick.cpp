/*
 * Keeps records of registered nicknames in memory and in step with their registry keys.
 * ScanRegisteredNicks loads the keys into a hash table and later rereads only those whose
 * "ChatConfigTime" stamp has changed. The setters change memory first and write to the registry
 * only when asked to save; the scan never asks, so values just read are not written back. A failed
 * write is logged and reported as false, but memory keeps the new value. Host masks are stored one
 * per subkey of "ChatNicksHosts", with the user and host parts as separate values.
 */
#include "irc/registered_nick.h"

#include <chrono>
#include <memory>

#include "irc/access_entries.h"
#include "irc/irc_config.h"
#include "irc/registry_values.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"

namespace {

// Registered-nick host masks longer than this are not masks anyone typed.
constexpr std::size_t kMaxStoredMask = 512;

// The process clock in milliseconds, for the "NH%i%i" key names.
long ProcessMs() {
  // Counts from the first call on a steady clock, so the number never goes backwards when the
  // system time is changed.
  static const auto start = std::chrono::steady_clock::now();
  return long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                     start)
                  .count());
}

// The user@host part of a normalised mask, and that text split at its "@".
std::string UserAtHost(std::string_view mask) {
  const std::string normalized = NormalizeMask(mask);
  // A normalised "*!bob@*.lan" becomes "bob@*.lan"; the nick part is dropped because the record
  // already stands for one nick.
  const std::size_t bang = normalized.find('!');
  return bang == std::string::npos ? normalized : normalized.substr(bang + 1);
}

void SplitAt(const std::string& text, std::string& user, std::string& host) {
  const std::size_t at = text.find('@');
  user = at == std::string::npos ? text : text.substr(0, at);
  host = at == std::string::npos ? std::string() : text.substr(at + 1);
}

std::string StarWhenEmpty(std::string text) { return text.empty() ? "*" : text; }

}  // namespace

// Handing the table to HashEntry is what ties the record to it; the scan does no insertion of its
// own. The first mask is added to memory only.
RegisteredNick::RegisteredNick(const std::string& nickName, const std::string& passwordText,
                               const std::string& firstMask, const std::string& key,
                               HashTable* table, std::time_t createdTime, std::time_t lastUsedTime)
    : HashEntry(nickName, table),
      nick(nickName),
      password(passwordText),
      keyName(key),
      created(createdTime),
      lastUsed(lastUsedTime),
      loadTime(Clock::Now()) {
  if (!firstMask.empty()) AddHostMask(firstMask, false);
}

bool RegisteredNick::PasswordEquals(std::string_view given) const { return SecretEquals(given, password); }

// Opens the parent key and then the record below it. With create the record key is made if
// missing; without it the record must already exist, so a host mask is never stored under a
// nickname that has no key.
bool RegisteredNick::OpenRecordKey(RegKey& nicks, RegKey& record, bool create) const {
  if (!IsSafeKeyName(keyName)) {
    Log(kLogWarning, "Registered nickname %s has an unusable key name; not saved", nick.c_str());
    return false;
  }
  if (nicks.Create(false) == nullptr) return false;
  // The callers construct the record key before its parent is open, so the parent's handle can be
  // filled in only now. Opening the record any earlier would use a handle that is not there yet.
  record.parentHandle = nicks.handle;
  if (create) return record.Create(false) != nullptr;
  return record.OpenForWrite() != nullptr;
}

bool RegisteredNick::SaveString(const char* valueName, const std::string& value) {
  std::unique_ptr<RegKey> nicks(OpenConfigKey("ChatNicks"));
  RegKey record(*nicks, keyName.c_str());
  if (OpenRecordKey(*nicks, record, true) && record.SetString(valueName, value)) return true;
  Log(kLogWarning, "Could not save %s of registered nickname %s", valueName, nick.c_str());
  return false;
}

bool RegisteredNick::SaveDword(const char* valueName, std::uint32_t value) {
  std::unique_ptr<RegKey> nicks(OpenConfigKey("ChatNicks"));
  RegKey record(*nicks, keyName.c_str());
  if (OpenRecordKey(*nicks, record, true) && record.SetDword(valueName, value)) return true;
  Log(kLogWarning, "Could not save %s of registered nickname %s", valueName, nick.c_str());
  return false;
}

// This setter and those below share one pattern: without save they return true and leave the
// registry alone, and with it the result is that of the write.
bool RegisteredNick::SetPassword(const std::string& text, bool save) {
  password = text;
  return !save || SaveString("ChatPasswd", text);
}

bool RegisteredNick::SetRealName(const std::string& text, bool save) {
  realName = text;
  return !save || SaveString("ChatRealName", text);
}

bool RegisteredNick::SetEmail(const std::string& text, bool save) {
  email = text;
  return !save || SaveString("ChatEmail", text);
}

bool RegisteredNick::SetURL(const std::string& text, bool save) {
  url = text;
  return !save || SaveString("ChatURL", text);
}

bool RegisteredNick::SetInfo(const std::string& text, bool save) {
  info = text;
  return !save || SaveString("ChatInfo", text);
}

bool RegisteredNick::SetIRCOp(bool flag, bool save) {
  ircOp = flag;
  return !save || SaveDword("ChatIRCOp", flag ? 1 : 0);
}

bool RegisteredNick::SetAdmin(bool flag, bool save) {
  admin = flag;
  return !save || SaveDword("ChatAdmin", flag ? 1 : 0);
}

bool RegisteredNick::SetCreateTime(std::time_t time, bool save) {
  created = time;
  return !save || SaveDword("ChatCreateTime", std::uint32_t(time));
}

bool RegisteredNick::SetLastUsed(std::time_t time) {
  // Logins are frequent; the registry only needs the day-level picture.
  const bool write = (time - lastUsed) / 3600 >= 2;
  // Memory takes the new time even when the registry is not written. A gap of 7199 seconds divides
  // down to 1 hour and is not saved, one of 7200 gives 2 and is. A skipped write counts as
  // success.
  lastUsed = time;
  return !write || SaveDword("ChatLastUsed", std::uint32_t(time));
}

// Returns false for a mask already on the list, compared without regard to case, and also when
// saving fails. In the second case the mask stays in memory and works until the list is next
// reloaded.
bool RegisteredNick::AddHostMask(std::string_view mask, bool save) {
  const std::string text = UserAtHost(mask);
  const std::string lowered = ToLower(text);
  for (const HostMask& existing : hostMasks)
    if (existing.GetPattern() == lowered) return false;
  hostMasks.emplace_back(text);
  if (!save) return true;

  std::string user;
  std::string host;
  SplitAt(text, user, host);
  std::unique_ptr<RegKey> nicks(OpenConfigKey("ChatNicks"));
  RegKey record(*nicks, keyName.c_str());
  if (!OpenRecordKey(*nicks, record, false)) {
    Log(kLogWarning, "Could not save host mask %s of registered nickname %s", text.c_str(), nick.c_str());
    return false;
  }
  RegKey hosts(record, "ChatNicksHosts");
  if (hosts.Create(false) == nullptr) {
    Log(kLogWarning, "Could not save host mask %s of registered nickname %s", text.c_str(), nick.c_str());
    return false;
  }
  // Two masks saved within the same millisecond would get the same name:
  // move on to the next free one rather than overwrite the first.
  const int seconds = int(Clock::Now());
  const long ms = ProcessMs();
  // The key and its two values are stored together or not at all: a key left
  // without its values would read back as "*@*" and let anyone in.
  registry::Transaction batch(hosts.handle);
  HKEY entry = nullptr;
  // CreateKey also succeeds on an existing key, so the created flag tells whether the name was
  // free. With seconds 1000 and 250 ms the first try is "NH1000250" and the next "NH1000251". An
  // error, or a thousand taken names, leaves entry null and nothing is saved.
  for (long attempt = 0; attempt < 1000; ++attempt) {
    bool created = false;
    const std::string name = Format("NH%i%li", seconds, ms + attempt);
    if (registry::CreateKey(hosts.handle, name, false, &entry, &created) != ERROR_SUCCESS) {
      entry = nullptr;
      break;
    }
    if (created) break;
    registry::CloseKey(entry);
    entry = nullptr;
  }
  bool saved = entry != nullptr;
  if (saved) {
    // Registry strings are stored with their terminating null, which the size of a std::string
    // leaves out, so it is appended here.
    const std::string userValue = user + '\0';
    const std::string hostValue = host + '\0';
    saved = registry::SetValue(entry, "ChatUserid", REG_SZ, userValue) == ERROR_SUCCESS &&
            registry::SetValue(entry, "ChatHostName", REG_SZ, hostValue) == ERROR_SUCCESS;
    registry::CloseKey(entry);
    // The commit comes last, after both values are written and the entry is closed. If either
    // write failed it is skipped and the new key does not stay.
    saved = saved && batch.Commit();
  }
  if (!saved)
    Log(kLogWarning, "Could not save host mask %s of registered nickname %s", text.c_str(), nick.c_str());
  return saved;
}

// Takes the mask from memory first, then from the registry. A mask that is not on the list in
// memory returns false without a look at the registry.
bool RegisteredNick::RemoveHostMask(std::string_view mask, bool save) {
  const std::string text = UserAtHost(mask);
  const std::string lowered = ToLower(text);
  auto found = hostMasks.begin();
  while (found != hostMasks.end() && found->GetPattern() != lowered) ++found;
  if (found == hostMasks.end()) return false;
  hostMasks.erase(found);
  if (!save) return true;

  std::string user;
  std::string host;
  SplitAt(text, user, host);
  std::unique_ptr<RegKey> nicks(OpenConfigKey("ChatNicks"));
  RegKey record(*nicks, keyName.c_str());
  if (!OpenRecordKey(*nicks, record, false)) {
    Log(kLogWarning, "Could not remove host mask %s of registered nickname %s", text.c_str(), nick.c_str());
    return false;
  }
  RegKey hosts(record, "ChatNicksHosts");
  if (hosts.Create(false) == nullptr) {
    Log(kLogWarning, "Could not remove host mask %s of registered nickname %s", text.c_str(), nick.c_str());
    return false;
  }
  std::string match;
  // Subkey names come from the clock and say nothing about the mask, so the entry is found by its
  // values. The name is only noted here and deleted after the walk, so the enumeration does not
  // change under itself.
  ForEachSubKey(hosts, [&](const std::string& name) {
    if (!match.empty()) return;
    RegKey entry(hosts, name.c_str());
    if (entry.Open() == nullptr) return;
    std::string storedUser;
    std::string storedHost;
    ReadText(entry, "ChatUserid", storedUser);
    ReadText(entry, "ChatHostName", storedHost);
    // An empty or missing part is stored for "*"; compare it as such, or a
    // mask written that way could never be removed.
    if (EqualsNoCase(StarWhenEmpty(storedUser), user) && EqualsNoCase(StarWhenEmpty(storedHost), host))
      match = name;
  });
  // No stored entry means the registry already is as wanted, as for a mask that was added without
  // saving, so this is a success.
  if (match.empty()) return true;
  if (registry::DeleteTree(hosts.handle, match) != ERROR_SUCCESS) {
    Log(kLogWarning, "Could not remove host mask %s of registered nickname %s", text.c_str(), nick.c_str());
    return false;
  }
  return true;
}

// Nothing is removed here. A record whose key has vanished just keeps its older scan number, by
// which it can be told from those seen in this pass.
void ScanRegisteredNicks(RegKey& nicksKey, HashTable& table, std::time_t now, bool firstLoad,
                         std::uint64_t scanNumber) {
  ForEachSubKey(nicksKey, [&](const std::string& keyName) {
    RegKey entry(nicksKey, keyName.c_str());
    if (entry.Open() == nullptr) return;

    std::string nick;
    ReadText(entry, "ChatUid", nick);
    if (nick.empty()) {
      Log(kLogWarning, "Registered nickname key %s has no nickname; skipped", keyName.c_str());
      return;
    }
    std::time_t stamp = 0;
    ReadTime(entry, "ChatConfigTime", stamp);

    // The cast is unchecked, so the table must hold nothing but RegisteredNick entries.
    auto* record = static_cast<RegisteredNick*>(table.Find(nick));
    const bool existed = record != nullptr;
    if (existed) {
      // The record is marked as seen before the unchanged test; marking it later would make every
      // unchanged nickname look as if its key were gone.
      record->SetLoadTime(now);
      record->scanNumber = scanNumber;
      // After the first load an equal stamp ends the work, so an outside edit is noticed only if
      // it also changes "ChatConfigTime". The setters above leave the stamp alone, as memory
      // already holds what they write.
      if (!firstLoad && record->configTime == stamp) return;
    }

    std::string password, realName, email, url, info;
    bool ircOp = false;
    bool admin = false;
    ReadText(entry, "ChatPasswd", password);
    ReadText(entry, "ChatRealName", realName);
    ReadText(entry, "ChatEmail", email);
    ReadText(entry, "ChatURL", url);
    ReadText(entry, "ChatInfo", info);
    ReadFlag(entry, "ChatIRCOp", ircOp);
    ReadFlag(entry, "ChatAdmin", admin);

    if (!existed) {
      std::time_t created = 0;
      std::time_t lastUsed = 0;
      // A record without a creation time is treated as new: all three times are set to now, in the
      // registry and in memory. Memory takes them even if the write fails.
      if (!ReadTime(entry, "ChatCreateTime", created)) {
        RegKey writable(nicksKey, keyName.c_str());
        if (writable.OpenForWrite() == nullptr || !writable.SetDword("ChatConfigTime", DWORD(now)) ||
            !writable.SetDword("ChatLastUsed", DWORD(now)) ||
            !writable.SetDword("ChatCreateTime", DWORD(now)))
          Log(kLogWarning, "Could not stamp registered nickname %s", nick.c_str());
        created = lastUsed = stamp = now;
      } else {
        // Writers store both times; a record without its last use counts as
        // unused since its creation.
        lastUsed = created;
        ReadTime(entry, "ChatLastUsed", lastUsed);
      }
      std::string originator;
      ReadText(entry, "ChatOriginator", originator);
      record = new RegisteredNick(nick, password, "", keyName, &table, created, lastUsed);
      if (!originator.empty()) record->originator = originator;
      record->SetRealName(realName, false);
      record->SetEmail(email, false);
      record->SetURL(url, false);
      record->SetInfo(info, false);
      record->SetIRCOp(ircOp, false);
      record->SetAdmin(admin, false);
      record->SetLoadTime(now);
      record->scanNumber = scanNumber;
    }

    const std::time_t previous = record->configTime;
    record->SetConfigTime(stamp);
    if (!firstLoad && previous == stamp) return;

    if (existed) {
      // An existing record keeps its identity and its times; only fields that differ are replaced.
      if (record->password != password) record->SetPassword(password, false);
      if (record->realName != realName) record->SetRealName(realName, false);
      if (record->email != email) record->SetEmail(email, false);
      if (record->url != url) record->SetURL(url, false);
      if (record->info != info) record->SetInfo(info, false);
      if (record->ircOp != ircOp) record->SetIRCOp(ircOp, false);
      if (record->admin != admin) record->SetAdmin(admin, false);
    }

    RegKey hosts(entry, "ChatNicksHosts");
    if (hosts.Open() == nullptr) return;
    // The list is rebuilt from the registry as a whole, so masks deleted there disappear here too.
    record->ClearHostMasks();
    ForEachSubKey(hosts, [&](const std::string& name) {
      RegKey host(hosts, name.c_str());
      if (host.Open() == nullptr) return;
      std::string userPart;
      std::string hostPart;
      ReadText(host, "ChatUserid", userPart);
      ReadText(host, "ChatHostName", hostPart);
      // An empty part stands for "*": user "bob" with no host reads as "bob@*", and two empty
      // parts as "*@*".
      const std::string mask = StarWhenEmpty(userPart) + "@" + StarWhenEmpty(hostPart);
      if (mask.size() > kMaxStoredMask) {
        Log(kLogWarning, "Host mask %s of registered nickname %s is too long; skipped", name.c_str(),
            nick.c_str());
        return;
      }
      record->AddHostMask(mask, false);
    });
  });
}
