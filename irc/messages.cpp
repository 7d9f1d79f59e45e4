// PRIVMSG and NOTICE: text between users, to rooms, to users picked by a
// host or server mask, and to the services agents; AWAY, the state a
// message to an absent user is answered from; plus the notice helper that
// administrative commands answer through and the forbidden-word filter that
// every command carrying user text runs.
#include <cstddef>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "irc/access_entries.h"
#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "irc/numerics.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/server_thread.h"

namespace {

// An away text is kept to this many characters.
constexpr std::size_t kAwayTextLimit = 80;
// A message to a service agent this soon after the sender's nick change
// waits first, so that a nickname conflict the change caused is settled
// before the agent hears from the user.
constexpr std::time_t kAgentQuietSeconds = 5;
constexpr std::int64_t kAgentPauseMs = 20000;

bool IsChannelPrefix(char c) { return c == '#' || c == '&' || c == '~' || c == '+'; }

// Splits at the first blank; the second part loses one leading ":". Not
// SplitWord: a second blank belongs to the text, and the text is never
// longer than the line it came in.
void SplitTargetsAndText(const std::string& line, std::string& targets, std::string& text) {
  const std::size_t blank = line.find(' ');
  targets = WithoutColon(line.substr(0, blank));
  text = blank == std::string::npos ? std::string() : WithoutColon(line.substr(blank + 1));
  if (text.size() > kMaxIrcLine) text.resize(kMaxIrcLine);
}

// Remembers target; false when the command already handled it.
bool FirstTime(std::vector<std::string>& handled, const std::string& target) {
  for (const std::string& earlier : handled)
    if (EqualsNoCase(earlier, target)) return false;
  handled.push_back(target);
  return true;
}

// Not SplitWord: the services get their text as typed, blanks and all.
std::string FirstWord(const std::string& text, std::string* rest = nullptr) {
  const std::size_t blank = text.find(' ');
  if (rest != nullptr) *rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  return text.substr(0, blank);
}

// A CTCP DCC request: the sender asked the peer to connect to it, so the
// peer is shown the real host it has to reach.
bool IsDccRequest(const std::string& text) { return text.size() > 5 && text.compare(0, 5, "\001DCC ") == 0; }

// Sends the message to every registered user that pick selects, once per
// connection (the message itself keeps a link that leads to several of
// them from carrying it twice); never back to the sender, never back over
// the connection it came in on (a mask message from a linked server would
// otherwise bounce between the two for good), never to a user silencing
// the sender. The result counts the users that pick selected.
template <class Pick>
int SendToMatchingUsers(IrcUser* sender, Message* message, int fromConnection, Pick pick) {
  int reached = 0;
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* user = static_cast<IrcUser*>(entry);
    if (!user->registered || user == sender || !pick(*user)) continue;
    ++reached;
    if (user->connectionId == fromConnection) continue;
    if (user->IsSilencing(sender)) continue;
    user->Send(message);
  }
  return reached;
}

// Where a message to "SERVICES" goes: target becomes the agent that
// answers it (kDeliver), or the sender is told why nobody can, and the
// command goes on with its next target or ends.
enum class ServicesRoute { kDeliver, kNextTarget, kEndCommand };

ServicesRoute ResolveServicesTarget(IrcConnection& connection, const IrcUser& sender, const std::string& text,
                                    std::string& target) {
  const IrcConfig& config = theIrcConfig();
  std::string afterFirst;
  const std::string first = FirstWord(text, &afterFirst);
  const std::string second = FirstWord(afterFirst);
  target = config.allowRegisteredRooms ? config.GetAgentNick() : config.GetServicesNick();
  if (!second.empty() && !EqualsNoCase(first, "help")) {
    if (IsValidChannelName(second)) {
      // A request about a registered room goes to the agent managing it.
      const IrcChannel* channel = FindChannel(second);
      if (channel != nullptr && channel->registeredChannel && !channel->GetManagerNick().empty()) {
        if (FindUser(channel->GetManagerNick()) == nullptr) {
          connection.SendLine(Format("NOTICE %s :Channel %s is managed by %s on %s, which is not on the network right now",
                                     sender.nick.c_str(), second.c_str(), channel->GetManagerNick().c_str(),
                                     channel->managerServer.c_str()));
          return ServicesRoute::kEndCommand;
        }
        target = channel->GetManagerNick();
      }
    } else if (config.GetServicesNick().empty()) {
      connection.SendLine("NOTICE " + sender.nick +
                          " :There are no Registed Nickname Services currently on the network");
      return ServicesRoute::kEndCommand;
    } else if (FindUser(config.GetServicesNick()) == nullptr) {
      connection.SendLine("NOTICE " + sender.nick +
                          " :Registered Nickname Services are temporarily not available through " +
                          config.GetServicesNick());
      return ServicesRoute::kEndCommand;
    } else {
      target = config.GetServicesNick();
    }
  }
  if (target.empty()) {
    connection.SendNoticeTo(sender.nick, "*** Notice -- No services are currently available", config.GetServerName());
    return ServicesRoute::kNextTarget;
  }
  return ServicesRoute::kDeliver;
}

}  // namespace

bool IrcConnection::FilterForbiddenWords(std::string& text, std::string& comment) {
  const IrcConfig& config = theIrcConfig();
  if (config.reservedWords.empty()) return false;
  std::vector<std::string> words = SplitList(text, " ,.");
  bool matched = false;
  for (std::string& word : words) {
    const ReservedWord* reserved = config.FindReservedWord(word);
    if (reserved == nullptr) continue;
    word = reserved->substitution;
    comment = reserved->comment;
    matched = true;
  }
  if (!matched) return false;
  std::string joined;
  for (const std::string& word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  text = joined;
  return true;
}

bool IrcConnection::SendNoticeTo(const std::string& nickName, const std::string& text, const std::string& from) {
  std::string target = nickName;
  if (!target.empty() && target[0] == '@') target.erase(0, 1);
  const std::string body = WithoutColon(text);
  IrcUser* recipient = FindUser(target);
  if (recipient == nullptr) return false;
  const std::string line = "NOTICE " + target + " :" + body;
  MessageRef<PrefixedMessage> message;
  if (!from.empty()) {
    message = MakeMessage<PrefixedMessage>(line, from);
  } else {
    IrcUser* own = FindUser(nick);
    if (own == nullptr) return false;
    message = MakeMessage<PrefixedMessage>(line, own);
  }
  recipient->Send(message.get());
  return true;
}

bool IrcConnection::CheckTargetMask(const std::string& mask, IrcUser* sender) {
  if (sender != nullptr && sender->isOperator && theIrcConfig().netStyle == 0) return true;
  int refusal = kErrWildTopLevel;
  if (!mask.empty()) {
    refusal = kErrNoTopLevel;
    bool wildcard = false;
    for (std::size_t i = mask.size() - 1; i >= 1; --i) {
      if (mask[i] == '.') {
        refusal = wildcard ? kErrWildTopLevel : 0;
        break;
      }
      if (mask[i] == '*' || mask[i] == '?') wildcard = true;
    }
    if (refusal == 0) return true;
  }
  if (sender != nullptr) SendNumericError(sender, refusal, mask);
  return false;
}

bool IrcConnection::TranslateServicesAlias(std::string& target, std::string& text, const std::string& typedTarget,
                                           TableLockGuard* guard) {
  if (theIrcConfig().netStyle != 0) return true;
  std::string rest;
  const std::string word = FirstWord(text, &rest);
  if (EqualsNoCase(typedTarget, "nickserv")) {
    if (EqualsNoCase(word, "identify")) {
      // The password is checked here and goes nowhere else; a refusal
      // that ends the connection shows in badNickPasswords.
      if (CheckNickPassword(FindUser(nick), rest, guard) == 0) identifyRefused = true;
      return false;
    }
    if (EqualsNoCase(word, "access")) {
      std::string afterSecond;
      const std::string second = FirstWord(rest, &afterSecond);
      text = EqualsNoCase(second, "list") ? "LIST " + nick : "USERMASK " + nick + " " + second + " " + afterSecond;
    } else if (EqualsNoCase(word, "ghost")) {
      text = "ghost " + rest;
    } else if (EqualsNoCase(word, "help")) {
      text = "help " + rest;
    } else {
      text = word + " " + nick + " " + rest;
    }
  }
  target = "SERVICES";
  return true;
}

int IrcConnection::DeliverMessage(const std::string& rawTarget, IrcUser* sender, Message* message,
                                  TableLockGuard*, bool awayReply) {
  IrcConfig& config = theIrcConfig();
  if (sender != nullptr && !config.shuns.empty() && !IsAdminOperator(sender)) {
    const std::string identity = sender->nick + "!" + sender->userName + "@" + sender->host;
    for (const HostMask& shun : config.shuns)
      if (shun.Match(identity)) return 0;
  }
  std::string target = rawTarget;
  if (!target.empty() && target[0] == '@') target.erase(0, 1);
  if (target.empty()) {
    if (sender != nullptr) SendNumericError(sender, kErrNoSuchNick, target);
    return 0;
  }
  const int fromConnection = GetConnectionId();

  if (IsChannelPrefix(target[0])) {
    if (IrcChannel* channel = FindChannel(target)) {
      // The hidden notice rooms are the server's channel to its
      // operators: a client speaks there only as the server's own would
      // (an administrator-operator or an agent), and to anybody else they
      // are as absent as a "~" room that does not exist.
      if (channel->IsHidden() && sender != nullptr && !sender->remote && !IrcChannel::MayOverride(sender) &&
          !sender->serviceAgent)
        return 0;
      channel->DeliverMessage(message, sender, serverLink);
      return 0;
    }
    if (sender != nullptr && sender->isOperator && config.NetStyleAllows(2) && target[0] == '#' &&
        target.size() > 1) {
      const HostMask hosts(std::string_view(target).substr(1));
      const int reached = SendToMatchingUsers(sender, message, fromConnection,
                                              [&](const IrcUser& user) { return hosts.Match(user.host); });
      if (reached > 0) return 0;
    }
    if (target[0] != '~' && sender != nullptr) SendNumericError(sender, kErrCannotSendToChan, target);
    return 0;
  }

  if (target[0] == '$') {
    if (sender != nullptr && !sender->isOperator) {
      SendNumericError(sender, kErrNoPrivileges);
      return 0;
    }
    const std::string mask = target.size() > 1 ? target.substr(1) : config.GetServerName();
    if (!CheckTargetMask(mask, sender)) return 0;
    const HostMask servers(mask);
    SendToMatchingUsers(sender, message, fromConnection,
                        [&](const IrcUser& user) { return servers.Match(user.serverName); });
    return 0;
  }

  IrcUser* recipient = nullptr;
  const std::size_t at = target.find('@');
  const bool plainNick = at == std::string::npos;
  if (!plainNick) {
    const std::string_view userName = std::string_view(target).substr(0, at);
    const std::string_view host = std::string_view(target).substr(at + 1);
    for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
      auto* user = static_cast<IrcUser*>(entry);
      if (!user->registered || !EqualsNoCase(user->userName, userName) || !EqualsNoCase(user->host, host)) continue;
      if (recipient != nullptr) {
        if (sender != nullptr) SendNumericError(sender, kErrTooManyTargets, target);
        return 0;
      }
      recipient = user;
    }
  } else {
    recipient = FindUser(target);
  }
  if (recipient == nullptr) {
    if (sender != nullptr) SendNumericError(sender, kErrNoSuchNick, target);
    return 0;
  }
  if (awayReply && recipient->away && sender != nullptr && !sender->remote)
    SendNumericReply(sender, kRplAway, recipient->nick, recipient->awayText);
  if (plainNick && config.specialEvent && sender != nullptr && !sender->isOperator) return 0;
  if (recipient->IsSilencing(sender)) return 0;
  recipient->Send(message);
  return 0;
}

int IrcConnection::OnPrivmsg(std::string& line) {
  std::string targetList, text;
  SplitTargetsAndText(line, targetList, text);
  const std::vector<std::string> targets = SplitList(targetList, ", ");
  // "nickserv identify" may settle a nickname conflict, which changes the
  // user record: only then is the exclusive hold needed.
  bool exclusive = false;
  for (const std::string& target : targets)
    if (EqualsNoCase(target, "nickserv")) exclusive = true;
  TableLockGuard guard(&UserTable(), exclusive ? kLockExclusive : kLockShared);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  sender->lastActivity = Clock::Now();
  if (targets.empty()) {
    SendNumericError(sender, kErrNoRecipient, command.empty() ? std::string("PRIVMSG") : command);
    return 0;
  }
  if (text.empty()) {
    SendNumericError(sender, kErrNoTextToSend);
    return 0;
  }

  std::vector<std::string> handled;
  bool forbiddenReported = false;
  for (const std::string& typed : targets) {
    std::string target = typed;
    std::string body = text;
    if (EqualsNoCase(target, "nickserv") || EqualsNoCase(target, "chanserv")) {
      if (!TranslateServicesAlias(target, body, typed, &guard)) {
        // Too many wrong passwords close the connection (it has had its
        // ERROR line); the check may also have paused and let the user go.
        if (badNickPasswords >= kMaxBadNickPasswords) return -1;
        if (identifyRefused) {
          SendClosingLink(nick);
          return -1;
        }
        sender = FindUser(nick);
        if (sender == nullptr) return 0;
        continue;
      }
    }
    if (EqualsNoCase(target, "SERVICES")) {
      const ServicesRoute route = ResolveServicesTarget(*this, *sender, body, target);
      if (route == ServicesRoute::kEndCommand) return 0;
      if (route == ServicesRoute::kNextTarget) continue;
    }
    if (!FirstTime(handled, target)) continue;

    IrcUser* recipient = FindUser(target);
    const bool servicesTyped =
        EqualsNoCase(typed, "services") || EqualsNoCase(typed, "chanserv") || EqualsNoCase(typed, "nickserv");
    if (servicesTyped && recipient != nullptr && !recipient->serviceAgent) {
      // Requests to the services carry passwords: only a real agent gets
      // them, never whoever happens to hold the nick.
      SendNoticeTo(sender->nick, "*** Notice -- Service not currently available", config.GetServerName());
      continue;
    }
    const bool toAgent = recipient != nullptr && recipient->serviceAgent;
    if (!toAgent && !IsAdminOperator(sender)) {
      std::string comment;
      if (FilterForbiddenWords(body, comment) && !forbiddenReported) {
        forbiddenReported = true;
        SendNumericError(sender, kErrForbiddenWord, comment);
        if (IrcServer* server = GetIrcServer())
          server->SendServerNotice(sender, "*** Notice -- " + sender->nick + " used a forbidden word (" + comment + ")",
                                   &guard, false, false);
      }
    }
    if (toAgent && !EqualsNoCase(FirstWord(body), "IDENTIFY") && !sender->remote &&
        Clock::Now() - sender->GetNickTime() < kAgentQuietSeconds) {
      guard.Release();
      Clock::SleepMs(kAgentPauseMs);
      guard.Acquire();
      sender = FindUser(nick);
      if (sender == nullptr) return 0;
      if (sender->nickConflict) {
        SendNumericErrorTo(this, kErrNickConflict);
        return 0;
      }
    }

    const std::string messageLine = "PRIVMSG " + target + " :" + body;
    MessageRef<PrefixedMessage> message;
    if (sender->serviceAgent) {
      std::string checked = target;
      if (IsValidNick(checked)) message = MakeMessage<PrefixedMessage>(messageLine, sender, "SERVICES", true);
    }
    if (!message) message = MakeMessage<PrefixedMessage>(messageLine, sender, std::string(), !IsDccRequest(body));
    DeliverMessage(target, sender, message.get(), &guard, true);
  }
  return 0;
}

int IrcConnection::OnNotice(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  // Only a server link may send without a user: its prefix is then the
  // name of a server behind it.
  if (sender == nullptr && (serverLink == nullptr || nick.empty())) return 0;
  std::string targetList, text;
  SplitTargetsAndText(line, targetList, text);
  // A notice is never answered automatically: without a target or a text
  // there is nothing to say and nobody is told.
  if (targetList.empty() || text.empty()) return 0;

  std::vector<std::string> handled;
  bool forbiddenReported = false;
  for (const std::string& target : SplitList(targetList, ",")) {
    if (target[0] == '~') {
      if (sender != nullptr) SendNumericError(sender, kErrNoSuchChannel, target);
      continue;
    }
    if (!FirstTime(handled, target)) continue;
    std::string body = text;
    if (!IsAdminOperator(sender)) {
      std::string comment;
      if (FilterForbiddenWords(body, comment) && sender != nullptr && !forbiddenReported) {
        forbiddenReported = true;
        SendNumericError(sender, kErrForbiddenWord, comment);
        if (IrcServer* server = GetIrcServer())
          server->SendServerNotice(sender, "*** Notice -- " + sender->nick + " used a forbidden word", &guard, false,
                                   false);
      }
    }
    const std::string messageLine = "NOTICE " + target + " :" + body;
    MessageRef<PrefixedMessage> message;
    if (sender == nullptr) {
      message = MakeMessage<PrefixedMessage>(messageLine, nick);
    } else if (sender->serviceAgent) {
      std::string checked = target;
      if (IsValidNick(checked)) {
        // The agent's notice shows the target's own nick as the sender's.
        IrcUser* recipient = FindUser(target);
        message =
            MakeMessage<PrefixedMessage>(messageLine, sender, recipient != nullptr ? recipient->nick : target, true);
      }
    }
    if (!message) message = MakeMessage<PrefixedMessage>(messageLine, sender);
    DeliverMessage(target, sender, message.get(), &guard, false);
  }
  return 0;
}

// ---------------------------------------------------------------- AWAY

int IrcConnection::OnAway(std::string& line) {
  // Exclusive: WHOIS and PRIVMSG read the away text under the shared hold.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  std::string text = line;
  StripLeadingBlanks(text);
  StripColon(text);
  StripTrailingBlanks(text);
  // Only the connection a user speaks through sets its away state.
  if (sender->connectionId != GetConnectionId()) return 0;

  if (text.empty()) {
    sender->away = false;
    sender->awayText.clear();
    if (!sender->remote) SendNumericReply(sender, kRplUnaway);
  } else {
    if (text.size() > kAwayTextLimit) text.resize(kAwayTextLimit);
    sender->away = true;
    sender->awayText = text;
    if (!sender->remote) SendNumericReply(sender, kRplNowAway);
  }
  auto message = MakeMessage<PrefixedMessage>(Format("AWAY :%s", sender->awayText.c_str()), sender);
  SendToServerLinks(message.get(), GetConnectionId());
  return 0;
}
