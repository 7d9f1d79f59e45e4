// Registered nicknames: a nickname that belongs to somebody, who must prove
// ownership with its password or connect from one of its host masks. Each
// record is an entry of IrcConfig::registeredNicks and one registry key below
// "ChatNicks" (named keyName), with its host masks below "ChatNicksHosts".
//
// Callers hold the IRC state lock: exclusively for anything that changes a
// record, constructs or deletes one.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "irc/host_mask.h"
#include "runtime/hash_table.h"

class RegKey;

class RegisteredNick : public HashEntry {
 public:
  // Adds the record to table under nick; loadTime = now, configTime = -1,
  // both flags clear; a non-empty firstMask is added without saving.
  RegisteredNick(const std::string& nick, const std::string& password, const std::string& firstMask,
                 const std::string& keyName, HashTable* table, std::time_t created,
                 std::time_t lastUsed);
  ~RegisteredNick() override = default;

  // Each setter stores its field and, with save, writes the value to the
  // record's key (created when missing). The result is false only when a
  // save was asked for and the registry write failed (logged as a WARNING);
  // the field is changed in memory either way.
  bool SetPassword(const std::string& text, bool save);
  bool SetRealName(const std::string& text, bool save);
  bool SetEmail(const std::string& text, bool save);
  bool SetURL(const std::string& text, bool save);
  bool SetInfo(const std::string& text, bool save);
  bool SetIRCOp(bool flag, bool save);
  bool SetAdmin(bool flag, bool save);
  bool SetCreateTime(std::time_t time, bool save);
  // Writes "ChatLastUsed" only when time lies at least two whole hours after
  // the stored lastUsed; lastUsed = time in every case. False when that
  // write failed.
  bool SetLastUsed(std::time_t time);
  void SetLoadTime(std::time_t time) { loadTime = time; }
  std::time_t GetLoadTime() const { return loadTime; }
  void SetConfigTime(std::time_t time) { configTime = time; }

  // mask is normalised to user@host. False when the record has that mask
  // already (any case), or when a save was asked for and could not be
  // written (the mask then stays in memory).
  bool AddHostMask(std::string_view mask, bool save);
  // False when the record has no such mask (any case), or when a save was
  // asked for and the registry could not be updated (the mask is gone from
  // memory then).
  bool RemoveHostMask(std::string_view mask, bool save);
  // Empties the mask list; the registry is not touched.
  void ClearHostMasks() { hostMasks.clear(); }

  // Whether the user may use the nickname without further proof: a
  // non-empty password that equals the given one, or userName@host (never
  // the numeric address) matching one of the masks.
  template <class User>
  bool Accepts(const User& user, std::string_view givenPassword) const {
    if (!password.empty() && PasswordEquals(givenPassword)) return true;
    if (hostMasks.empty()) return false;
    std::string text = user.userName;
    text += '@';
    text += user.host;
    for (const HostMask& mask : hostMasks)
      if (mask.Match(text)) return true;
    return false;
  }
  template <class User>
  bool Accepts(const User* user, std::string_view givenPassword) const {
    return user != nullptr && Accepts(*user, givenPassword);
  }

  std::string nick;
  std::string password;
  std::string realName;
  std::string email;
  std::string url;
  std::string info;
  std::string originator;
  std::vector<HostMask> hostMasks;
  std::string keyName;
  std::time_t created;
  std::time_t lastUsed;
  std::time_t loadTime;
  std::time_t configTime = -1;
  bool ircOp = false;
  bool admin = false;
  // The record scan that last saw the record. Scans are told apart by
  // number rather than by loadTime alone, since two loads can fall within
  // one second.
  std::uint64_t scanNumber = 0;

 private:
  bool PasswordEquals(std::string_view given) const;
  // Opens (creating when missing) the record's key below "ChatNicks"; false
  // when it cannot, or when keyName is not a safe key name.
  bool OpenRecordKey(RegKey& nicks, RegKey& record, bool create) const;
  bool SaveString(const char* valueName, const std::string& value);
  bool SaveDword(const char* valueName, std::uint32_t value);
};

// The record scan of a load (IrcConfig::LoadRegisteredNicks): reads every
// record key below nicksKey into table, creating, refreshing and stamping
// records with now; records of a previous scan that were not seen keep
// their older loadTime and scanNumber. firstLoad makes even unchanged
// records be re-read. REQUIRES: the IRC state lock held exclusively.
void ScanRegisteredNicks(RegKey& nicksKey, HashTable& table, std::time_t now, bool firstLoad,
                         std::uint64_t scanNumber);
