// The registered rooms as the registry holds them (ChatChans\RC..., each
// with ChatAutoOp\AO...), loaded into the agent's records, and the look-ups
// and single-setting writes the rest of the agent uses.
#include <algorithm>
#include <cstring>
#include <memory>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/registry_values.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/process_info.h"
#include "runtime/reg_key.h"
#include "services/agent_text.h"
#include "services/service_agent.h"

namespace {

// LoadChannels brings registry data in: it clears the present marks, walks the room keys, creates
// or refreshes a record for each usable one and hands it to LoadAutoOps, which does the same for
// its entries. Rooms are matched by name, entries by key name; entries not seen again are removed
// at once, while rooms not seen stay listed with present false. ApplyChannelSetting works the
// other way and writes only to the registry, so a record changes when a caller sets it or at the
// next load.
constexpr int kDefaultRoomExpiryDays = 30;
// A stored time more than this far ahead was not written by a clock of ours.
constexpr std::time_t kFutureSlackSeconds = 86400;
// The longest pattern part of an auto-op entry the agent takes: the masks it
// matches are cut far shorter, so a longer part is a broken entry.
constexpr std::size_t kLongestPatternPart = 256;

// A name the agent can put into its lines: one word, no list separator, no
// control character (a CR or LF would end the line early).
bool IsUsableRoomName(const std::string& name) {
  if (!IsValidChannelName(name) || name[0] == '~') return false;
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there, count as
  // less than 0x20 and get the name refused.
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return c == ',' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// A stored time of the room key; false when missing, unusable (with a
// warning) or the "not yet stamped" mark -1.
bool ReadStoredTime(RegKey& key, const char* name, std::time_t now, std::time_t& value) {
  // value is written only on success, so a caller's default survives a false return. -1 fails
  // silently, while another negative such as -5 fails with the warning; LoadChannels stamps the
  // current time in both cases.
  std::int32_t raw = 0;
  if (!ReadNumber(key, name, raw)) return false;
  if (raw == -1) return false;
  if (!IsPlausibleStoredTime(raw, now)) {
    Log(kLogWarning, "Registry value %s in %s is not a usable time; taken as missing", name, key.path.c_str());
    return false;
  }
  value = raw;
  return true;
}

}  // namespace

bool IsPlausibleStoredTime(std::int64_t stored, std::time_t now) {
  // Both ends count as plausible: with now at 1000000, 0 and 1086400 pass and 1086401 does not.
  return stored >= 0 && stored <= static_cast<std::int64_t>(now) + kFutureSlackSeconds;
}

// The "*" is stored back into the fields, and NamesNoHost still recognises it. This must run after
// a change of nick, userId or host, or Match goes on using the old pattern.
void AutoOpEntry::UpdateMask() {
  if (nick.empty()) nick = "*";
  if (userId.empty()) userId = "*";
  if (host.empty()) host = "*";
  mask.Set(nick + "!" + userId + "@" + host);
}

// Works in place: "+tnkl 5" has two letters that want a parameter and one word after the first, so
// one placeholder is added and the result is "+tnkl 5 x". Surplus parameters stay.
void CheckModeParameters(std::string& mode) {
  mode = TrimTrailingBlanks(mode);
  std::vector<std::string> words;
  for (std::size_t pos = 0; pos < mode.size();) {
    const std::size_t start = mode.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    const std::size_t end = std::min(mode.find(' ', start), mode.size());
    words.push_back(mode.substr(start, end - start));
    pos = end;
  }
  if (!words.empty()) {
    const std::string letters = ToLower(words.front());
    // strchr also finds the terminating zero of its list, so a zero character has to be excluded
    // explicitly.
    std::size_t wanted = static_cast<std::size_t>(
        std::count_if(letters.begin(), letters.end(), [](char c) { return std::strchr("bklov", c) != nullptr && c; }));
    for (std::size_t have = words.size() - 1; wanted > have; --wanted) mode += " x";
  }
  mode = TrimTrailingBlanks(mode);
}

// ---------------------------------------------------------------- loading

void ServiceAgent::LoadChannels() {
  const std::time_t now = Clock::Now();
  std::unique_ptr<RegKey> root(OpenConfigKey());
  // A registry that cannot be opened ends the load before the present marks are cleared, so the
  // records stay as they were.
  if (root->Create(false) == nullptr) {
    WriteBareLogLine(std::string("Could not open registry for ") + kProductName);
    return;
  }
  std::time_t configTime = now;
  ReadTime(*root, "ChatConfigTime", configTime);
  loadedConfigTime = configTime;
  // Each room loaded below sets its mark again. Records whose mark stays false are not erased
  // here.
  for (auto& room : channels) room->present = false;

  RegKey chans(*root, "ChatChans");
  if (chans.Create(false) == nullptr) return;
  std::int32_t days = kDefaultRoomExpiryDays;
  if (ReadNumber(chans, "ChatChanExpDays", days) && days < 0) {
    Log(kLogWarning, "Registry value ChatChanExpDays in %s is negative; %d days used", chans.path.c_str(),
        kDefaultRoomExpiryDays);
    days = kDefaultRoomExpiryDays;
  }
  roomExpiryDays = days;

  ForEachSubKey(chans, [&](const std::string& keyName) {
    RegKey roomKey(chans, keyName.c_str());
    if (roomKey.Create(false) == nullptr) return;
    std::string name, mode, topic, greeting, creator = "?", token, aopPass, sopPass;
    ReadText(roomKey, "ChatUid", name);
    if (name.empty()) return;
    if (!IsUsableRoomName(name)) {
      Log(kLogWarning, "Registered room %s has an unusable name; skipped", roomKey.path.c_str());
      return;
    }
    ReadText(roomKey, "ChatMode", mode);
    ReadText(roomKey, "ChatTopic", topic);
    ReadText(roomKey, "ChatGreeting", greeting);
    ReadText(roomKey, "ChatChanCreator", creator);
    ReadText(roomKey, "ChatPublishingToken", token);
    ReadText(roomKey, "ChatAopPass", aopPass);
    ReadText(roomKey, "ChatSopPass", sopPass);
    CheckModeParameters(mode);
    std::time_t joinTime = 0;
    // A join time that is missing, broken or -1 becomes now and is written back, so that the next
    // load finds this value instead of taking a new one from the clock.
    if (!ReadStoredTime(roomKey, "ChatJoinTime", now, joinTime)) {
      joinTime = now;
      roomKey.SetDword("ChatJoinTime", static_cast<DWORD>(now));
    }

    auto found = std::find_if(channels.begin(), channels.end(), [&](const auto& room) { return room->name == name; });
    RegisteredChannel* room = found != channels.end() ? found->get() : nullptr;
    if (room == nullptr) {
      // The creation stamp is read only for a new record; a known room keeps the timestamp that
      // its MODE lines already carry, whatever the registry says later. Without a usable stamp the
      // room counts as new, so its join time restarts too.
      std::time_t stamp = -1;
      if (!ReadStoredTime(roomKey, "ChatChanTime", now, stamp)) {
        stamp = now;
        joinTime = now;
        roomKey.SetDword("ChatChanTime", static_cast<DWORD>(now));
        roomKey.SetDword("ChatJoinTime", static_cast<DWORD>(now));
      }
      auto made = std::make_unique<RegisteredChannel>();
      made->name = name;
      made->topic = topic;
      made->modeString = mode;
      made->greeting = greeting;
      made->creator = creator;
      made->registryKey = keyName;
      made->timestamp = stamp;
      made->joinTime = joinTime;
      room = made.get();
      channels.push_back(std::move(made));
    } else {
      // The flags mark registry changes the room has yet to be told. OnTopic stores a user's topic
      // in the record before writing it, so the next load sees no difference and sets no flag. New
      // records need none, because OnJoin sends topic and modes when the agent enters.
      if (room->modeString != mode) {
        room->modeString = TrimTrailingBlanks(mode);
        room->modesToSend = true;
      }
      if (room->topic != topic) {
        room->previousTopic = room->topic;
        room->topic = topic;
        room->topicToSend = true;
      }
      if (room->greeting != greeting) room->greeting = greeting;
    }
    room->present = true;
    room->aopPassword = aopPass;
    room->sopPassword = sopPass;
    room->publishingToken = token;
    LoadAutoOps(*room, roomKey);
  });
}

void ServiceAgent::LoadAutoOps(RegisteredChannel& room, RegKey& roomKey) {
  RegKey autoOpKey(roomKey, "ChatAutoOp");
  if (autoOpKey.Create(false) == nullptr) {
    WriteBareLogLine("Could not create autoop registry entry for" + room.name);
    return;
  }
  // Entries not seen below are removed at the end. The early return above comes before these marks
  // are cleared, so a key that cannot be opened leaves the old entries in force.
  for (auto& entry : room.autoOps) entry->present = false;
  ForEachSubKey(autoOpKey, [&](const std::string& keyName) {
    RegKey entryKey(autoOpKey, keyName.c_str());
    if (entryKey.Open() == nullptr) return;
    std::string nick, userId, host;
    ReadText(entryKey, "ChatUid", nick);
    ReadText(entryKey, "ChatUserid", userId);
    ReadText(entryKey, "ChatHostName", host);
    // 256 characters pass and 257 do not. A known entry skipped here keeps present false, so one
    // edited to such a length is dropped together with its old mask.
    if (nick.size() > kLongestPatternPart || userId.size() > kLongestPatternPart ||
        host.size() > kLongestPatternPart) {
      Log(kLogWarning, "Auto-op entry %s has a pattern of more than %zu characters; skipped", entryKey.path.c_str(),
          kLongestPatternPart);
      return;
    }
    std::int32_t scope = 0;
    ReadNumber(entryKey, "ChatScope", scope);
    auto found = std::find_if(room.autoOps.begin(), room.autoOps.end(),
                              [&](const auto& entry) { return entry->registryKey == keyName; });
    AutoOpEntry* entry = found != room.autoOps.end() ? found->get() : nullptr;
    if (entry == nullptr) {
      auto made = std::make_unique<AutoOpEntry>();
      made->registryKey = keyName;
      entry = made.get();
      room.autoOps.push_back(std::move(made));
    }
    entry->present = true;
    entry->nick = nick;
    entry->userId = userId;
    entry->host = host;
    entry->UpdateMask();
    entry->scope = scope;
  });
  // This destroys entries, so a pointer from FindAutoOp must not be kept across a load.
  room.autoOps.remove_if([](const auto& entry) { return !entry->present; });
}

// ---------------------------------------------------------------- look-ups

RegisteredChannel* ServiceAgent::FindChannel(const std::string& name) {
  for (auto& room : channels)
    if (EqualsNoCase(room->name, name)) return room.get();
  return nullptr;
}

bool ServiceAgent::IsManagingChannel(const std::string& name) {
  // OnJoin sets agentInRoom and ChannelLeft clears it, so a registered room the agent has not
  // entered is not managed.
  const RegisteredChannel* room = FindChannel(name);
  return room != nullptr && room->agentInRoom;
}

AutoOpEntry* ServiceAgent::FindAutoOp(const std::string& roomName, const std::string& userMask, bool nickOwned) {
  RegisteredChannel* room = FindChannel(roomName);
  if (room == nullptr) return nullptr;
  const std::string mask = ToLower(NormalizeMask(userMask));
  AutoOpEntry* candidate = nullptr;
  for (auto& entry : room->autoOps) {
    // An entry that names no host trusts the nick alone, which proves
    // nothing unless the user owns that nick.
    if (!nickOwned && entry->NamesNoHost()) continue;
    if (!entry->mask.Match(mask)) continue;
    // A super-op entry wins at once wherever it stands in the list; an op entry is only
    // remembered, and a later one replaces it. If the matching entries are AOP, SOP, AOP, the
    // second is returned.
    if (entry->IsSop()) return entry.get();
    candidate = entry.get();
  }
  return candidate;
}

// ---------------------------------------------------------------- settings

bool ServiceAgent::ApplyChannelSetting(const std::string& roomName, const std::string& item, std::string& value) {
  // True means that the value was written. value itself changes for MODE and the passwords: the
  // caller is left with the completed mode string or a masked password. The room's record is not
  // touched.
  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->OpenForWrite() == nullptr) return false;
  RegKey chans(*root, "ChatChans");
  if (chans.OpenForWrite() == nullptr) return false;
  RegisteredChannel* room = FindChannel(roomName);
  if (room == nullptr) return false;
  RegKey roomKey(chans, room->registryKey.c_str());
  // Open comes first to see whether the key still exists: Create makes a missing key, as
  // RegisterChannel relies on, and would bring a dropped room back as an empty one.
  if (!IsSafeKeyName(room->registryKey) || roomKey.Open() == nullptr) {
    SendLine(Format("PRIVMSG %s :Channel %s is no longer being managed", replyNick.c_str(), roomName.c_str()));
    return false;
  }
  roomKey.Close();
  if (roomKey.Create(false) == nullptr) return false;

  const std::string upper = ToUpper(item);
  if (upper == "TOPIC") return roomKey.SetString("ChatTopic", value);
  if (upper == "GREETING" || upper == "GREET" || upper == "AUTOGREET") {
    std::string greeting;
    std::size_t pos = 0;
    while (pos < value.size()) {
      const std::size_t lower = value.find("<br>", pos);
      const std::size_t capital = value.find("<BR>", pos);
      // npos is the largest value, so min picks the nearer marker and gives npos only when neither
      // is left. "Hi<br>there" yields "Hi" up to marker 2, goes on at 6 and is stored as two lines
      // joined by CR LF.
      const std::size_t marker = std::min(lower, capital);
      const std::string chunk = value.substr(pos, marker == std::string::npos ? std::string::npos : marker - pos);
      if (!greeting.empty()) greeting += "\r\n";
      greeting += chunk;
      if (marker == std::string::npos) break;
      pos = marker + 4;
    }
    return roomKey.SetString("ChatGreeting", greeting);
  }
  if (upper == "MODE") {
    const std::string letters = ToLower(value.substr(0, value.find(' ')));
    for (const char letter : {'a', 'r'}) {
      if (letters.find(letter) == std::string::npos) continue;
      TableLockGuard guard(&UserTable(), kLockShared);
      guard.Acquire();
      const IrcUser* source = FindUser(senderNick);
      if (source != nullptr && !(IsLocalAdminOperator(source))) {
        // The lock is given up before the refusal is sent, so source must not be used after this.
        guard.Release();
        SendLine(Format("PRIVMSG %s :You must be an administrator on %s to set +/- %c", replyNick.c_str(),
                        theIrcConfig().GetServerName().c_str(), letter));
        return false;
      }
    }
    CheckModeParameters(value);
    return roomKey.SetString("ChatMode", value);
  }
  if (upper == "AOPPASS" || upper == "SOPPASS") {
    const bool aop = upper == "AOPPASS";
    const std::string& other = aop ? room->sopPassword : room->aopPassword;
    if (!value.empty() && value == other) {
      SendLine(Format(aop ? "PRIVMSG %s :AOP Password cannot be the same as the SOP Password"
                          : "PRIVMSG %s :SOP Password cannot be the same as the AOP Password",
                      replyNick.c_str()));
      return false;
    }
    const bool written = roomKey.SetString(aop ? "ChatAopPass" : "ChatSopPass", value);
    // Masked after the write, even a failed one, so that the caller cannot echo the password.
    value = "***";
    return written;
  }
  SendLine(Format("PRIVMSG %s :Unknown SET verb :%s", replyNick.c_str(), item.c_str()));
  return false;
}

std::string FreeSubKeyName(RegKey& parent, const std::string& wanted) {
  auto taken = [&](const std::string& name) {
    RegKey child(parent, name.c_str());
    return child.Open() != nullptr;
  };
  // This only looks for a free name; the caller creates the key. With "RC100" and "RC1001" taken
  // the result is "RC1002".
  if (!taken(wanted)) return wanted;
  for (int suffix = 1;; ++suffix) {
    const std::string name = wanted + std::to_string(suffix);
    if (!taken(name)) return name;
  }
}
