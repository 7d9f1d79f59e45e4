// The room mode engine: one MODE change from a local user, a remote user or
// a server is checked, settled against the room timestamp when it came from
// another server, applied letter by letter, and echoed exactly as applied to
// the local members and the other servers.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_server.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"
#include "runtime/server_thread.h"

namespace {

// 40 bans per room from users (servers are not held to it, so a burst
// never loses one); l takes at most 10 digits.
constexpr std::size_t kUserBanLimit = 40;
constexpr std::size_t kLimitDigits = 10;
// o, v and b taken from one user's change.
constexpr int kUserTargetLetters = 4;
// Nick changes followed when a -o or -v names a nick that is gone.
constexpr int kChaseSteps = 9999;

struct ModeChange {
  char letter;
  bool adding;
  int order;
};

bool IsDigits(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

ServerThread* ServerOf(IrcServer* server) {
  if (server != nullptr) return server;
  return theIrcConfig().server;
}

// Sends message to every linked server but the one with the excepted
// connection ids (0 excepts nothing).
void SendToLinks(IrcServer* server, Message* message, int exceptA, int exceptB) {
  ServerThread* thread = ServerOf(server);
  if (thread == nullptr) return;
  for (const auto& link : theIrcConfig().serverLinks) {
    if (link->state != kLinkLinked || link->connectionId == 0) continue;
    if (link->connectionId == exceptA || link->connectionId == exceptB) continue;
    thread->SendTo(link->connectionId, message);
  }
}

// The change as lines of at most kMaxIrcLine characters with room for the
// longest prefix: a change that removes many bans at once would otherwise be
// cut off mid-line and leave members and peers with a different ban list
// than ours. Each piece keeps the signs of its letters.
std::vector<std::string> SplitChange(const std::string& head, const std::string& word,
                                     const std::vector<std::string>& arguments, const std::string& tail,
                                     std::size_t prefixRoom) {
  std::string whole = word;
  for (const std::string& argument : arguments) whole += " " + argument;
  const std::size_t room = kMaxIrcLine > prefixRoom ? kMaxIrcLine - prefixRoom : 0;
  if (head.size() + whole.size() + tail.size() <= room) return {head + whole + tail};

  // Letters that take an argument in the applied word: o v b k, and l when
  // adding.
  struct Unit {
    char sign;
    char letter;
    std::string argument;
    bool hasArgument;
  };
  std::vector<Unit> units;
  char sign = '+';
  std::size_t next = 0;
  for (const char c : word) {
    if (c == '+' || c == '-') {
      sign = c;
      continue;
    }
    if (c == ' ') continue;
    const bool takes = c == 'o' || c == 'v' || c == 'b' || c == 'k' || (c == 'l' && sign == '+');
    Unit unit{sign, c, std::string(), false};
    if (takes && next < arguments.size()) {
      unit.argument = arguments[next++];
      unit.hasArgument = true;
    }
    units.push_back(unit);
  }
  std::vector<std::string> lines;
  std::string letters, args;
  char written = 0;
  auto flush = [&]() {
    if (!letters.empty()) lines.push_back(head + letters + args + tail);
    letters.clear();
    args.clear();
    written = 0;
  };
  for (const Unit& unit : units) {
    std::string addLetters = (written != unit.sign ? std::string(1, unit.sign) : std::string()) + unit.letter;
    std::string addArgs = unit.hasArgument ? " " + unit.argument : std::string();
    if (!letters.empty() &&
        head.size() + letters.size() + addLetters.size() + args.size() + addArgs.size() + tail.size() > room) {
      flush();
      addLetters = std::string(1, unit.sign) + unit.letter;
    }
    letters += addLetters;
    args += addArgs;
    written = unit.sign;
  }
  flush();
  return lines;
}

}  // namespace

int IrcChannel::GetModeOrder(char letter) {
  switch (letter) {
    case 'p':
    case 's':
      return 0;
    case 'm':
      return 2;
    case 'n':
      return 3;
    case 't':
      return 4;
    case 'i':
      return 5;
    case 'l':
      return 6;
    case 'k':
      return 7;
    default:
      return 8;
  }
}

void IrcChannel::NormalizeModes(std::string& word) {
  std::vector<ModeChange> changes;
  bool adding = true;
  for (const char c : word) {
    if (c == '+' || c == '-') {
      adding = c == '+';
      continue;
    }
    if (c == ' ') continue;
    changes.push_back(ModeChange{c, adding, GetModeOrder(c)});
  }
  // Of a repeated flag only its last word counts; b, o and v each carry
  // their own argument and so all stay.
  std::vector<ModeChange> kept;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const char letter = changes[i].letter;
    if (letter != 'b' && letter != 'o' && letter != 'v') {
      const bool later = std::any_of(changes.begin() + static_cast<std::ptrdiff_t>(i) + 1, changes.end(),
                                     [&](const ModeChange& c) { return c.letter == letter; });
      if (later) continue;
    }
    kept.push_back(changes[i]);
  }
  // Stable: letters of equal order keep the order of their arguments.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const ModeChange& a, const ModeChange& b) { return a.order < b.order; });
  std::string rebuilt;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i == 0 || kept[i].adding != kept[i - 1].adding) rebuilt += kept[i].adding ? '+' : '-';
    rebuilt += kept[i].letter;
  }
  word = rebuilt;
}

bool IrcChannel::TakeModeArgument(std::string& out, std::vector<std::string>& arguments, bool digitsOnly) {
  if (arguments.empty()) return false;
  if (!digitsOnly) {
    out = arguments.front();
    arguments.erase(arguments.begin());
    return true;
  }
  const auto found = std::find_if(arguments.begin(), arguments.end(), IsDigits);
  if (found == arguments.end()) return false;
  out = *found;
  arguments.erase(found);
  return true;
}

std::string IrcChannel::GetModeString(const IrcUser* viewer) const {
  std::string modes = "+";
  if (secret) modes += 's';
  if (privateMode) modes += 'p';
  if (moderated) modes += 'm';
  if (topicLock) modes += 't';
  if (inviteOnly) modes += 'i';
  if (noOutsideMessages) modes += 'n';
  if (registeredChannel && theIrcConfig().netStyle == 0) modes += 'r';
  if (protectedRegistered && theIrcConfig().netStyle == 0) modes += 'a';
  if (limit >= 0) modes += 'l';
  if (!key.empty()) modes += 'k';
  if (limit >= 0) modes += Format(" %d", limit);
  // Only members may learn the key.
  if (!key.empty() && (viewer == nullptr || IsMember(viewer->nick))) modes += " " + key;
  return modes;
}

int IrcChannel::CheckModeTimestamp(std::string& word, std::vector<std::string>& arguments, ServerLink* link) {
  std::size_t consumed = 0;
  std::vector<std::string> madeOperators;
  bool adding = true;
  for (const char c : word) {
    if (c == '+' || c == '-') {
      adding = c == '+';
      continue;
    }
    const bool takes = c == 'b' || c == 'k' || c == 'v' || c == 'o' || (c == 'l' && adding);
    if (!takes || consumed >= arguments.size()) continue;
    if (c == 'o' && adding) madeOperators.push_back(arguments[consumed]);
    ++consumed;
  }
  std::int64_t theirs = 0;
  if (arguments.size() > consumed) {
    const std::string& last = arguments.back();
    if (!last.empty() && last.find_first_not_of("0123456789+-") == std::string::npos) {
      // A number that does not fit a 32-bit time is no timestamp at all.
      long long value = 0;
      const char* begin = last.data() + (last[0] == '+' ? 1 : 0);
      const auto [end, error] = std::from_chars(begin, last.data() + last.size(), value);
      (void)end;
      if (error == std::errc() && value >= std::numeric_limits<std::int32_t>::min() &&
          value <= std::numeric_limits<std::int32_t>::max())
        theirs = value;
      arguments.pop_back();
    }
  }
  const std::int64_t ours = channelTimestamp;
  if (theirs == ours) return 3;
  if (theirs > ours && ours != 0) {
    if (!HasOperatorOrAgent(link)) {
      channelTimestamp = static_cast<std::time_t>(theirs);
      return 1;
    }
    // Theirs is younger and our side has operators: the peer is told to
    // take back what it did. Its de-ops stay de-ops: only a +o is turned
    // back, into "-o".
    std::string reversed;
    std::string signed_word = word;
    if (signed_word.empty() || (signed_word[0] != '+' && signed_word[0] != '-')) signed_word.insert(0, "+");
    char sign = '+';
    for (const char c : signed_word) {
      if (c == '+' || c == '-') {
        sign = c == '+' ? '-' : '+';
        reversed += sign;
      } else if ((c == 'o' || c == 'O') && sign == '+') {
        reversed += "-o";
      } else {
        reversed += c;
      }
    }
    if (link != nullptr && link->connectionId != 0) {
      std::string consumedText;
      for (std::size_t i = 0; i < consumed; ++i) consumedText += " " + arguments[i];
      const std::string& me = theIrcConfig().GetServerName();
      const int stamp = static_cast<int>(channelTimestamp);
      if (ServerThread* thread = ServerOf(server)) {
        auto undo = MakeMessage<PrefixedMessage>(
            Format("MODE %s %s%s %d", GetName().c_str(), reversed.c_str(), consumedText.c_str(), stamp), me);
        thread->SendTo(link->connectionId, undo.get());
        auto current = MakeMessage<PrefixedMessage>(
            Format("MODE %s %s %d", GetName().c_str(), GetModeString(nullptr).c_str(), stamp), me);
        thread->SendTo(link->connectionId, current.get());
      }
    }
    for (const std::string& nickName : madeOperators) {
      std::string target = nickName;
      StripColon(target);
      if (auto* member = GetMember(target)) member->SetProtected(true);
    }
    return 2;
  }
  if (theirs != 0 && (theirs < ours || ours == 0)) channelTimestamp = static_cast<std::time_t>(theirs);
  return 1;
}

// ---------------------------------------------------------------- letters

// The member an o or v argument names, or null after 401 (no such user) or
// 441 (not in the room) to the user who asked. Removals follow nick
// changes, so that "-o" still reaches a member who has just renamed.
ChannelMember* IrcChannel::FindModeTarget(const std::string& argument, IrcUser* user, bool chase,
                                          IrcUser** found) {
  IrcUser* target = FindUser(argument);
  if (target == nullptr && chase) target = FindUserChasing(argument, kChaseSteps);
  if (target == nullptr) {
    if (user != nullptr) SendNumericError(user, kErrNoSuchNick, argument);
    return nullptr;
  }
  ChannelMember* member = GetMember(target->nick);
  if (member == nullptr) {
    if (user != nullptr) SendNumericError(user, kErrUserNotInChannel, target->nick, GetName());
    return nullptr;
  }
  *found = target;
  return member;
}

bool IrcChannel::GiveOp(std::string& argument, IrcUser* user, std::vector<std::string>& applied) {
  StripColon(argument);
  IrcUser* target = nullptr;
  ChannelMember* member = FindModeTarget(argument, user, false, &target);
  if (member == nullptr) return false;
  const bool changed = member->SetOp(true);
  // Servers and agents repeat +o for members who have it already (bursts,
  // arbitration); echoing those would only add noise.
  if (!changed && theIrcConfig().netStyle == 0 && (user == nullptr || user->serviceAgent)) return false;
  applied.push_back(member->GetName());
  if (theIrcConfig().audit && !target->serviceAgent && !IsHidden())
    LogLine("MODERATOR %s %s %s", target->nick.c_str(), target->host.c_str(), GetName().c_str());
  return true;
}

bool IrcChannel::TakeOp(std::string& argument, IrcUser* user, std::vector<std::string>& applied) {
  StripColon(argument);
  IrcUser* target = nullptr;
  ChannelMember* member = FindModeTarget(argument, user, true, &target);
  if (member == nullptr) return false;
  member->SetOp(false);
  applied.push_back(target->nick);
  return true;
}

bool IrcChannel::GiveVoice(std::string& argument, IrcUser* user, std::vector<std::string>& applied) {
  StripColon(argument);
  if (argument.empty()) return false;
  IrcUser* target = nullptr;
  ChannelMember* member = FindModeTarget(argument, user, false, &target);
  if (member == nullptr) return false;
  member->SetVoice(true);
  applied.push_back(target->nick);
  return true;
}

bool IrcChannel::TakeVoice(std::string& argument, IrcUser* user, std::vector<std::string>& applied) {
  StripColon(argument);
  if (argument.empty()) return false;
  IrcUser* target = nullptr;
  ChannelMember* member = FindModeTarget(argument, user, true, &target);
  if (member == nullptr) return false;
  member->SetVoice(false);
  applied.push_back(target->nick);
  return true;
}

bool IrcChannel::SetKey(std::string& argument, IrcUser* user, std::vector<std::string>& applied) {
  StripColon(argument);
  if (argument.empty()) return false;
  if (user != nullptr && !user->serviceAgent && !key.empty() && key != argument) {
    SendNumericError(user, kErrKeySet, GetName());
    return false;
  }
  key = argument.substr(0, kChannelKeyLimit);
  applied.push_back(key);
  return true;
}

bool IrcChannel::AddBan(std::string& argument, IrcUser* user, std::vector<std::string>& applied,
                        ServerLink* link) {
  StripColon(argument);
  if (argument.empty()) return false;
  IrcConfig& config = theIrcConfig();
  std::string mask = argument;
  if (config.netStyle == 0 && mask[0] == '-') {
    // "-nick" bans where that user comes from.
    const std::string nickName = mask.substr(1);
    if (nickName == "???") return false;
    if (IrcUser* target = FindUser(nickName)) {
      std::string host = target->host;
      MakeHostWildcard(host);
      mask = "*!*@" + host;
    }
  }
  mask = ToLower(NormalizeMask(mask));
  if (user != nullptr && bans.size() >= kUserBanLimit) return false;
  if (IsBanCovered(mask)) return false;
  std::string setter;
  if (user != nullptr)
    setter = user->nick;
  else if (link != nullptr)
    setter = link->name;
  bans.push_back(mask);
  banDetails.push_back(setter.empty() ? std::string() : Format("%s %d", setter.c_str(), static_cast<int>(Clock::Now())));
  applied.push_back(mask);
  if (config.audit && user != nullptr)
    LogLine("BAN %s %s %s %s", user->nick.c_str(), user->host.c_str(), GetName().c_str(), mask.c_str());
  return true;
}

bool IrcChannel::RemoveBan(std::string& argument, IrcUser*, std::vector<std::string>& applied) {
  StripColon(argument);
  if (argument.empty()) return false;
  if (theIrcConfig().netStyle == 0 && argument[0] == '-') {
    if (bans.empty()) return false;
    for (const std::string& mask : bans) applied.push_back(mask);
    bans.clear();
    banDetails.clear();
    return true;
  }
  const std::string mask = ToLower(NormalizeMask(argument));
  for (std::size_t i = 0; i < bans.size(); ++i) {
    if (bans[i] != mask) continue;
    applied.push_back(bans[i]);
    bans.erase(bans.begin() + static_cast<std::ptrdiff_t>(i));
    if (i < banDetails.size()) banDetails.erase(banDetails.begin() + static_cast<std::ptrdiff_t>(i));
    return true;
  }
  return false;
}

bool IrcChannel::IsBanCovered(const std::string& mask) const {
  // The new mask read as a text in which every wildcard is one ordinary
  // character: an existing ban that matches it matches all it would.
  std::string probe = mask;
  std::replace_if(probe.begin(), probe.end(), [](char c) { return c == '*' || c == '?'; }, 'x');
  return std::any_of(bans.begin(), bans.end(), [&](const std::string& ban) { return HostMask(ban).Match(probe); });
}

void IrcChannel::SendBanList(IrcUser* user) {
  if (user == nullptr) return;
  for (std::size_t i = 0; i < bans.size(); ++i)
    SendNumericReply(user, kRplBanList, GetName(),
                     bans[i] + " " + (i < banDetails.size() ? banDetails[i] : std::string()));
  SendNumericReply(user, kRplEndOfBanList, GetName());
}

// ---------------------------------------------------------------- the walk

namespace {

// r: registered rooms are the agents' and the servers' to mark; a managed
// room is not unmarked by a user.
bool ApplyRegistered(IrcChannel& channel, IrcUser* user, bool adding) {
  if (theIrcConfig().netStyle != 0) {
    if (user != nullptr) SendNumericError(user, kErrUnknownMode, 'r');
    return false;
  }
  if (channel.registeredChannel == adding) return false;
  if (user != nullptr && !user->serviceAgent) {
    if (adding) {
      SendNumericError(user, kErrUnknownMode, 'r');
      return false;
    }
    if (channel.agentCount > 0) {
      SendNumericError(user, kErrNickManaged, channel.GetName());
      return false;
    }
  }
  if (adding && channel.agentCount == 0 && channel.agentLeftTime == 0) channel.agentLeftTime = Clock::Now();
  channel.registeredChannel = adding;
  return true;
}

// a: the protected-registered mark is the agents' and the servers' alone,
// either way; a local user who is not an agent does not know the letter. A
// remote user's change is its own server's to judge: refusing it here would
// leave this server out of step with the network.
bool ApplyProtectedRegistered(IrcChannel& channel, IrcUser* user, bool adding) {
  if (theIrcConfig().netStyle != 0 || (user != nullptr && !user->serviceAgent && !user->remote)) {
    if (user != nullptr) SendNumericError(user, kErrUnknownMode, 'a');
    return false;
  }
  if (channel.protectedRegistered == adding) return false;
  channel.protectedRegistered = adding;
  return true;
}

// +l takes the first argument made of digits only; -l takes none.
bool ApplyLimit(IrcChannel& channel, IrcUser* user, bool adding, std::vector<std::string>& arguments,
                ServerLink* link, int timestampResult, std::vector<std::string>& applied) {
  if (!adding) {
    if (channel.limit < 0) return false;
    channel.limit = -1;
    return true;
  }
  std::string argument;
  if (!IrcChannel::TakeModeArgument(argument, arguments, true) || argument.size() > kLimitDigits) return false;
  // Ten digits can still pass what a limit holds; such a limit is ignored
  // like any other that is not a number.
  long long value = 0;
  const auto [end, error] = std::from_chars(argument.data(), argument.data() + argument.size(), value);
  (void)end;
  if (error != std::errc() || value > std::numeric_limits<std::int32_t>::max()) return false;
  const auto newLimit = static_cast<std::int32_t>(value);
  // Two servers that set limits at the same moment agree on the lower.
  if (user == nullptr && timestampResult == 3 && channel.limit >= 0 && newLimit > channel.limit) return false;
  const bool same = newLimit == channel.limit;
  channel.limit = newLimit;
  if (same && link != nullptr) return false;
  applied.push_back(Format("%d", newLimit));
  return true;
}

// +k takes the next argument; -k consumes one if there is one, and needs
// the right key only from users outside network style 0.
bool ApplyKey(IrcChannel& channel, IrcUser* user, bool adding, std::vector<std::string>& arguments,
              ServerLink* link, int timestampResult, std::vector<std::string>& applied) {
  std::string argument;
  if (adding) {
    if (!IrcChannel::TakeModeArgument(argument, arguments, false)) return false;
    if (link != nullptr && argument == channel.key) return false;
    // ... and on the smaller key.
    if (user == nullptr && timestampResult == 3 && !channel.key.empty() && argument > channel.key) return false;
    return channel.SetKey(argument, user, applied);
  }
  IrcChannel::TakeModeArgument(argument, arguments, false);
  StripColon(argument);
  const int style = theIrcConfig().netStyle;
  if (user == nullptr || style == 0) argument = channel.key;
  if (argument.empty() && style != 0) return false;
  if (argument != channel.key) return false;
  applied.push_back(channel.key.empty() ? "*" : channel.key);
  channel.key.clear();
  return true;
}

}  // namespace

void IrcChannel::ApplyModes(IrcUser* user, std::string& word, std::vector<std::string>& arguments, ServerLink* link,
                            int timestampResult) {
  const int style = theIrcConfig().netStyle;
  std::string applied;
  std::vector<std::string> appliedArguments;
  bool adding = true;
  char written = 0;
  auto apply = [&](char letter) {
    const char sign = adding ? '+' : '-';
    if (written != sign) {
      applied += sign;
      written = sign;
    }
    applied += letter;
  };
  // s and p exclude each other: the one cleared is taken out of the echo
  // when this walk set it, else its removal is echoed.
  auto clearOther = [&](bool& other, char otherLetter) {
    if (!other) return;
    other = false;
    const std::size_t at = applied.find(otherLetter);
    if (at != std::string::npos) {
      applied[at] = ' ';
    } else {
      applied += '-';
      applied += otherLetter;
      written = '-';
    }
  };
  int targetLetters = 0;
  char firstTargetLetter = 0;

  for (const char letter : word) {
    // a goes with r: a registered "+" room must be able to lose both.
    if (IsModeless() && letter != '+' && letter != '-' && letter != 'r' && letter != 'a') {
      if (user != nullptr) SendNumericError(user, kErrChannelModeless, GetName());
      applied.clear();
      appliedArguments.clear();
      break;
    }
    switch (letter) {
      case '+':
      case '-':
        adding = letter == '+';
        break;
      case 'p':
      case 's':
      case 'i':
      case 't':
      case 'n':
      case 'm': {
        bool& flag = letter == 'p'   ? privateMode
                     : letter == 's' ? secret
                     : letter == 'i' ? inviteOnly
                     : letter == 't' ? topicLock
                     : letter == 'n' ? noOutsideMessages
                                     : moderated;
        if (flag == adding) break;
        flag = adding;
        apply(letter);
        if (adding && letter == 's') clearOther(privateMode, 'p');
        if (adding && letter == 'p') clearOther(secret, 's');
        break;
      }
      case 'r':
        if (ApplyRegistered(*this, user, adding)) apply(letter);
        break;
      case 'a':
        if (ApplyProtectedRegistered(*this, user, adding)) apply(letter);
        break;
      case 'l':
        if (ApplyLimit(*this, user, adding, arguments, link, timestampResult, appliedArguments)) apply(letter);
        break;
      case 'k':
        if (ApplyKey(*this, user, adding, arguments, link, timestampResult, appliedArguments)) apply(letter);
        break;
      case 'o':
      case 'v':
      case 'b': {
        std::string argument;
        if (!TakeModeArgument(argument, arguments, false)) break;
        if (user != nullptr) {
          if (style == 1) {
            if (firstTargetLetter == 0) firstTargetLetter = letter;
            if (letter != firstTargetLetter) break;
          }
          if (++targetLetters > kUserTargetLetters) break;
        }
        const std::size_t before = appliedArguments.size();
        bool done = false;
        if (letter == 'o')
          done = adding ? GiveOp(argument, user, appliedArguments) : TakeOp(argument, user, appliedArguments);
        else if (letter == 'v')
          done = adding ? GiveVoice(argument, user, appliedArguments) : TakeVoice(argument, user, appliedArguments);
        else if (adding)
          done = AddBan(argument, user, appliedArguments, link);
        else
          done = RemoveBan(argument, user, appliedArguments);
        // One letter per applied argument: "-b -" lifts every ban, and a
        // member or peer reading "-b m1 m2" would lift only the first.
        if (done)
          for (std::size_t i = before; i < std::max(before + 1, appliedArguments.size()); ++i) apply(letter);
        break;
      }
      case ' ':
        break;
      default:
        if (user != nullptr) SendNumericError(user, kErrUnknownMode, letter);
        break;
    }
  }
  word = applied;
  arguments = appliedArguments;
}

std::string IrcChannel::Mode(const std::string& line, const std::string& sourceName, ServerLink* link) {
  IrcConfig& config = theIrcConfig();
  IrcUser* user = FindUser(sourceName);
  std::vector<std::string> arguments = SplitWords(line);
  std::string word = arguments.empty() ? std::string() : ToLower(arguments.front());
  if (!arguments.empty()) arguments.erase(arguments.begin());
  if (word.empty()) {
    if (user != nullptr) SendNumericReply(user, kRplChannelModeIs, GetName(), GetModeString(user), "");
    return std::string();
  }

  int timestampResult = 0;
  if (config.NetStyleAllows(3) &&
      (link != nullptr || (config.netStyle == 0 && user != nullptr && user->serviceAgent))) {
    timestampResult = CheckModeTimestamp(word, arguments, link);
    if (timestampResult == 2) return std::string();
  }
  NormalizeModes(word);
  if (arguments.empty()) {
    if (word == "+b") {
      SendBanList(user);
      return std::string();
    }
    if (word == "+v") return std::string();
  }

  bool override = false;
  if (user != nullptr && !user->remote) {
    // The first member of a hidden notice room holds its operator flag
    // only by having set a user mode first; letting that user ban, key or
    // limit the room would shut everyone else out of the server's notices.
    if (IsOperator(user->nick) && !IsHidden()) {
    } else if (MayOverride(user)) {
      override = true;
    } else {
      SendNumericError(user, kErrChanOpPrivsNeeded, GetName());
      return std::string();
    }
  }
  if (user != nullptr &&
      (user->serviceAgent || (IsLocalAdminOperator(user) && user->audience)))
    override = true;

  ApplyModes(user, word, arguments, link, timestampResult);
  NormalizeModes(word);
  if (word.empty()) return std::string();

  std::string change = word;
  for (const std::string& argument : arguments) change += " " + argument;

  // The line comes from the user, or in the server's name for an
  // override, or from the source named when there is no user.
  const bool fromUser = user != nullptr && !override;
  std::string serverPrefix;
  if (user == nullptr)
    serverPrefix = sourceName.empty() ? config.GetServerName() : sourceName;
  else if (override)
    serverPrefix = user->serverName.empty() ? config.GetServerName() : user->serverName;
  auto makeMessage = [&](const std::string& text) -> MessageRef<PrefixedMessage> {
    return fromUser ? MakeMessage<PrefixedMessage>(text, user) : MakeMessage<PrefixedMessage>(text, serverPrefix);
  };
  // What the prefix takes of a line: ":nick!user@host " for clients (the
  // links' ":nick " is shorter) or ":server ".
  const std::size_t prefixRoom =
      fromUser ? 4 + user->nick.size() + user->userName.size() + user->GetDisplayHost().size()
               : 2 + serverPrefix.size();
  const std::string head = "MODE " + GetName() + " ";
  const std::string linkTail =
      config.NetStyleAllows(3) ? Format(" %d", static_cast<int>(channelTimestamp)) : std::string();

  // A local service agent tells its own changes from those of others by the
  // nick on the echo: it hears its change from itself, everyone else from
  // its server as before.
  const bool agentHearsItself = user != nullptr && user->serviceAgent && !user->remote &&
                                user->connectionId != 0 && IsMember(user->nick);
  for (const std::string& text : SplitChange(head, word, arguments, std::string(), prefixRoom)) {
    MessageRef<PrefixedMessage> echo = makeMessage(text);
    if (user != nullptr)
      SendToMembers(echo.get(), user, 4, agentHearsItself ? user->connectionId : 0, nullptr);
    else
      SendToMembersFromServer(echo.get(), link, 4, nullptr);
  }
  if (agentHearsItself) {
    const std::size_t ownRoom = 4 + user->nick.size() + user->userName.size() + user->GetDisplayHost().size();
    for (const std::string& text : SplitChange(head, word, arguments, std::string(), ownRoom)) {
      auto own = MakeMessage<PrefixedMessage>(text, user);
      user->Send(own.get());
    }
  }
  if (!IsLocalOnly()) {
    const int userLink = user != nullptr && user->remote ? user->connectionId : 0;
    const int lineLink = link != nullptr ? link->connectionId : 0;
    for (const std::string& text : SplitChange(head, word, arguments, linkTail, prefixRoom)) {
      MessageRef<PrefixedMessage> relay = makeMessage(text);
      SendToLinks(server, relay.get(), userLink, lineLink);
    }
  }
  return change;
}
