// The small records of the IRC configuration that decide who may connect,
// who may become an operator, who is banned and which names and words are
// reserved. They are built by the configuration loader and the kill-line
// commands and owned by the lists of IrcConfig.
//
// The Matches operations that test a user read only the user's nick,
// userName, host and address fields, so they take any user record with
// those fields (IrcUser); callers hold the IRC state lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "irc/host_mask.h"
#include "platform/format.h"
#include "runtime/hash_table.h"

// Compares two secrets in time that depends only on their lengths, so that
// a wrong password reveals nothing about the right one through timing.
bool SecretEquals(std::string_view given, std::string_view expected);

// A connection class: who may connect, with which password and settings.
class ClientClass {
 public:
  // Leading white space of each mask is removed; an empty mask becomes "*".
  ClientClass(const std::string& name, std::string_view userMask, const std::string& password,
              std::string_view hostMask, bool multipleClients, std::int32_t pingSeconds);
  ClientClass(const ClientClass&) = delete;
  ClientClass& operator=(const ClientClass&) = delete;

  // The user name matches userMask and the host (the numeric address when
  // the host pattern starts with a digit) matches hostMask.
  template <class User>
  bool Matches(const User& user) const {
    if (!userMask.Match(user.userName)) return false;
    return hostMask.Match(hostMask.IsNumeric() ? user.address : user.host);
  }
  template <class User>
  bool Matches(const User* user) const {
    return user != nullptr && Matches(*user);
  }

  // The host pattern text (registration tells "*" classes apart by it).
  const std::string& GetHostMask() const { return hostMask.GetPattern(); }
  // A copy of the user-name pattern text.
  std::string GetUserMask() const { return userMask.GetPattern(); }

  std::string name;
  HostMask userMask;
  std::string password;
  HostMask hostMask;
  std::int32_t pingSeconds;
  std::atomic<std::int32_t> useCount{0};
  bool multipleClients;
  bool sendMotd = false;
  bool sendLusers = false;
  bool sendWelcome = false;
  bool webOnly = false;
};

// The first class of the list, in list order, that matches the user; its
// useCount grows. Null when none matches.
template <class User, class List>
ClientClass* FindClientClass(const List& classes, const User& user) {
  for (const auto& entry : classes) {
    ClientClass* cls = &*entry;
    if (cls->Matches(user)) {
      cls->useCount.fetch_add(1, std::memory_order_relaxed);
      return cls;
    }
  }
  return nullptr;
}

// A kill line: a ban by "*!user@host" mask.
class KLine {
 public:
  // userHost is "user@host" split at its first "@" (no "@": all host, any
  // user); empty parts become "*", both are lower-cased. created = now.
  KLine(const std::string& userHost, const std::string& reason);
  KLine(const KLine&) = delete;
  KLine& operator=(const KLine&) = delete;

  // Tests nick!user@host (the address in place of the host name when the
  // kill line's host starts with a digit); a match counts a hit.
  template <class User>
  bool Matches(const User& user) {
    const bool numeric = !host.empty() && host[0] >= '0' && host[0] <= '9';
    std::string text = user.nick;
    text += '!';
    text += user.userName;
    text += '@';
    text += numeric ? user.address : user.host;
    if (!mask.Match(text)) return false;
    hitCount.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  template <class User>
  bool Matches(const User* user) {
    return user != nullptr && Matches(*user);
  }

  void SetOriginator(const std::string& nick) { originator = nick; }
  std::time_t GetCreateTime() const { return created; }

  HostMask mask;
  std::string maskText;
  std::string userHost;  // the user@host text as it was typed
  std::string reason;
  std::string host;
  std::string user;
  std::time_t created;
  std::string originator;
  std::atomic<std::int32_t> hitCount{0};
  bool networkWide = false;
};

// Who may become an IRC operator under a name, with which password.
class OperatorDefinition {
 public:
  OperatorDefinition(const std::string& name, const std::string& password, bool global, bool admin,
                     std::int32_t uMatch);
  OperatorDefinition(const OperatorDefinition&) = delete;
  OperatorDefinition& operator=(const OperatorDefinition&) = delete;

  // The name (any case) is this definition's and, when it has host masks,
  // userName@host (the address for a mask that starts with a digit) matches
  // one of them. No host masks: any host.
  template <class User>
  bool Matches(std::string_view givenName, const User& user) const {
    if (!EqualsNoCase(givenName, name)) return false;
    if (hostMasks.empty()) return true;
    for (const HostMask& hostMask : hostMasks) {
      std::string text = user.userName;
      text += '@';
      text += hostMask.IsNumeric() ? user.address : user.host;
      if (hostMask.Match(text)) return true;
    }
    return false;
  }
  template <class User>
  bool Matches(std::string_view givenName, const User* user) const {
    return user != nullptr && Matches(givenName, *user);
  }

  // Exact comparison with the password; a success counts a use.
  bool CheckPassword(std::string_view given);

  std::string name;
  std::string password;
  std::atomic<std::int32_t> useCount{0};
  bool global;
  bool admin;
  std::int32_t uMatch;
  std::vector<HostMask> hostMasks;
};

// The first definition of the list that matches, or null.
template <class User, class List>
OperatorDefinition* FindOperatorDefinition(const List& definitions, std::string_view name,
                                           const User& user) {
  for (const auto& entry : definitions) {
    OperatorDefinition* definition = &*entry;
    if (definition->Matches(name, user)) return definition;
  }
  return nullptr;
}

// A nickname pattern nobody may take.
class ReservedNick {
 public:
  ReservedNick(const std::string& comment, std::string_view pattern)
      : comment(comment), pattern(pattern) {}
  bool Matches(std::string_view nick) const { return pattern.Match(nick); }
  // A copy of the nick pattern text (named as a client class's user
  // pattern, which the same listing code reads).
  std::string GetUserMask() const { return pattern.GetPattern(); }

  std::string comment;
  HostMask pattern;
};

// A forbidden word, with the text that replaces it.
class ReservedWord {
 public:
  ReservedWord(std::string_view pattern, const std::string& substitution, const std::string& comment)
      : pattern(pattern), substitution(substitution), comment(comment) {}
  bool Matches(std::string_view word) const { return pattern.Match(word); }

  HostMask pattern;
  std::string substitution;
  std::string comment;
};

// A pending demand that the holder of a registered nickname identify or
// change nick; an entry of IrcConfig's nickname-enforcement table, keyed by
// the nick. GetName() is the nick as typed.
class NickEnforcement : public HashEntry {
 public:
  // Adds itself to table; created = now, no warning yet, 3 warnings left.
  // REQUIRES: the IRC state lock held exclusively.
  NickEnforcement(const std::string& nick, const std::string& password, HashTable* table);

  std::string password;
  std::time_t created;
  std::time_t lastWarning = 0;
  std::int32_t warningsLeft = 3;
  bool noPassword = false;
  bool skipNextWarning = false;
};
