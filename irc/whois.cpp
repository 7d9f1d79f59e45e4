// WHOIS, WHO, PROFILE and TOUR: the user queries, and the visibility rules
// they share (irc/user_queries.h).
#include <ctime>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/registered_nick.h"
#include "irc/server_link.h"
#include "irc/user_queries.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"

namespace {

bool IsHiddenName(const std::string& name) { return IrcChannel::IsHidden(name); }

// Private and secret rooms alike exist to keep the room from outsiders, so
// no query names either of them to a non-member.
bool IsClosedRoom(const IrcChannel* channel) { return channel->secret || channel->privateMode; }

// "mm/dd/yy" in local time.
std::string ShortDate(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[16];
  if (std::strftime(text, sizeof text, "%m/%d/%y", &parts) == 0) return std::string();
  return text;
}

}  // namespace

// ---- the visibility rules ----

bool ChannelShownTo(const IrcChannel* channel, const IrcUser* viewer) {
  if (channel == nullptr || IsHiddenName(channel->GetName())) return false;
  if (!IsClosedRoom(channel)) return true;
  return viewer != nullptr && (IsLocalAdminOperator(viewer) || channel->IsMember(viewer->nick));
}

bool UsersShareChannel(const IrcUser* viewer, const IrcUser* user, bool asOperator) {
  if (viewer == nullptr || user == nullptr) return false;
  for (const std::string& name : user->joinedChannels) {
    if (IsHiddenName(name)) continue;
    const IrcChannel* channel = FindChannel(name);
    if (channel == nullptr) continue;
    if (asOperator ? channel->IsOperator(viewer->nick) : channel->IsMember(viewer->nick)) return true;
  }
  return false;
}

std::vector<std::string> WhoisChannelTexts(const IrcUser* viewer, const IrcUser* target) {
  std::vector<std::string> texts;
  if (viewer == nullptr || target == nullptr) return texts;
  const std::size_t prefixLength = static_cast<std::size_t>(viewer->GetPrefixLength());
  // What the line really takes besides the list, so that a long server
  // name or nick can never push the last room past the line limit.
  const std::size_t header = 1 + theIrcConfig().GetServerName().size() + 5 + viewer->nick.size() + 1 +
                             target->nick.size() + 2;
  std::string gathered;
  for (const std::string& name : target->joinedChannels) {
    const IrcChannel* channel = FindChannel(name);
    if (!ChannelShownTo(channel, viewer)) continue;
    std::string entry = channel->IsOperator(target->nick) ? "@" + channel->GetName() : channel->GetName();
    if (!gathered.empty()) gathered += ' ';
    if (!gathered.empty() && (prefixLength + entry.size() + 5 + gathered.size() >= kMaxIrcLine ||
                              header + gathered.size() + entry.size() > kMaxIrcLine)) {
      texts.push_back(gathered);
      gathered.clear();
    }
    gathered += entry;
  }
  if (!gathered.empty()) texts.push_back(gathered);
  return texts;
}

bool WhoListsUser(const IrcUser* user, const IrcUser* requester, const IrcChannel* channel) {
  if (user == nullptr || requester == nullptr) return false;
  if (user->audience || user->serviceAgent) return false;
  if (!user->invisible || user == requester || IsLocalAdminOperator(requester)) return true;
  if (channel != nullptr && !channel->IsMember(requester->nick)) return false;
  return UsersShareChannel(requester, user, false);
}

std::string WhoChannelField(const IrcUser* user, const IrcUser* requester) {
  for (auto it = user->joinedChannels.rbegin(); it != user->joinedChannels.rend(); ++it) {
    const IrcChannel* channel = FindChannel(*it);
    if (ChannelShownTo(channel, requester)) return channel->GetName();
  }
  return "*";
}

std::string WhoFlags(const IrcUser* user, const IrcChannel* channel) {
  std::string flags = user->away ? "G" : "H";
  if (user->isOperator) flags += '*';
  if (channel != nullptr) {
    if (channel->IsOperator(user->nick))
      flags += '@';
    else if (channel->moderated && channel->CanSpeak(user->nick))
      flags += '+';
  }
  return flags;
}

const std::string& WhoHostFor(const IrcUser* user, const IrcUser* requester) {
  return IsLocalAdminOperator(requester) ? user->host : user->GetDisplayHost();
}

const std::string& WhoisHostFor(const IrcUser* target, const IrcUser* viewer) {
  return viewer == target || viewer->isOperator ? target->host : target->GetDisplayHost();
}

// ---- shared pieces of the handlers ----

bool IrcConnection::SharesChannel(IrcUser* viewer, IrcUser* user, TableLockGuard*, bool asOperator) {
  return UsersShareChannel(viewer, user, asOperator);
}

void IrcConnection::SendWhoReply(IrcUser* user, IrcUser* requester, TableLockGuard*, IrcChannel* channel) {
  if (!WhoListsUser(user, requester, channel)) return;
  const std::string room = channel != nullptr ? channel->GetName() : WhoChannelField(user, requester);
  SendNumericReply(requester, kRplWhoReply, room, user->userName, WhoHostFor(user, requester), user->serverName,
                   user->nick, WhoFlags(user, channel), user->hops, user->realName);
}

namespace {

// WHOIS's lines 311 to 310 about one target; 317 for local targets only
// unless withIdle says every target (PROFILE).
void SendWhoisLines(IrcUser* viewer, IrcUser* target, bool idleForEveryone) {
  IrcConfig& config = theIrcConfig();
  SendNumericReply(viewer, kRplWhoisUser, target->nick, target->userName, WhoisHostFor(target, viewer),
                   target->realName);
  for (const std::string& text : WhoisChannelTexts(viewer, target))
    SendNumericReply(viewer, kRplWhoisChannels, target->nick, text);
  const ServerLink* link = config.FindServer(target->serverName, kScopeAny, kLinkLinked);
  SendNumericReply(viewer, kRplWhoisServer, target->nick, target->serverName,
                   link != nullptr ? link->description : config.description);
  if (target->away) SendNumericReply(viewer, kRplAway, target->nick, target->awayText);
  if (target->isOperator)
    SendNumericReply(viewer, kRplWhoisOperator, target->nick,
                     IsAdminOperator(target) ? "a Server Administrator" : "an IRC Operator");
  if (target->helpOp) SendNumericReply(viewer, kRplWhoisHelpful, target->nick);
  if (!target->remote || idleForEveryone) {
    const long idle = static_cast<long>(Clock::Now() - target->lastActivity.load());
    SendNumericReply(viewer, kRplWhoisIdle, target->nick, idle, static_cast<long>(target->signonTime));
  }
}

}  // namespace

// ---- WHOIS ----

int IrcConnection::OnWhois(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;

  std::string text = line;
  StripLeadingBlanks(text);
  StripTrailingBlanks(text);
  // One word is the list; with two the first names the server to answer.
  std::string list;
  const std::string first = SplitWord(text, list);
  if (list.empty())
    list = first;
  else if (ForwardToServer(sender, first, "WHOIS", text, true) != 0)
    return 0;
  StripColon(list);
  const std::vector<std::string> names = SplitList(list);
  if (names.empty()) {
    SendNumericError(sender, kErrNoNicknameGiven);
    return 0;
  }
  for (const std::string& name : names) {
    IrcUser* target = FindUser(name);
    if (target == nullptr || target->audience || !target->registered) {
      SendNumericError(sender, kErrNoSuchNick, name);
      continue;
    }
    SendWhoisLines(sender, target, false);
  }
  SendNumericReply(sender, kRplEndOfWhois, list);
  return 0;
}

// ---- WHO ----

int IrcConnection::OnWho(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;

  std::string option;
  std::string mask = WithoutColon(SplitWord(line, option));
  StripTrailingBlanks(option);
  if (EqualsNoCase(mask, "o")) {
    option = mask;
    mask.clear();
  }
  bool operatorsOnly = EqualsNoCase(option, "o");
  const std::string queryText = mask;
  if (mask == "0") {
    mask.clear();
  } else if (mask == "*") {
    // The newest room the sender is in; the hidden notice rooms an
    // operator joins by user modes are no rooms to list.
    mask.clear();
    for (auto it = sender->joinedChannels.rbegin(); it != sender->joinedChannels.rend(); ++it) {
      if (IsHiddenName(*it)) continue;
      mask = *it;
      break;
    }
  } else if (EqualsNoCase(mask, "-oper")) {
    mask.clear();
    operatorsOnly = true;
  }
  const std::string endText = queryText.empty() ? std::string("*") : queryText;

  if (!mask.empty() && mask[0] == '$') {
    const HostMask servers(mask.substr(1));
    for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
      auto* user = static_cast<IrcUser*>(entry);
      if (!user->registered || (operatorsOnly && !user->isOperator)) continue;
      if (servers.Match(user->serverName)) SendWhoReply(user, sender, &guard, nullptr);
    }
    SendNumericReply(sender, kRplEndOfWho, endText);
    return 0;
  }

  if (IrcChannel* channel = FindChannel(mask); channel != nullptr && !IsHiddenName(channel->GetName())) {
    if (!IsLocalAdminOperator(sender) && IsClosedRoom(channel) && !channel->IsMember(sender->nick)) {
      SendNumericReply(sender, kRplEndOfWho, "*");
      return 0;
    }
    for (ChannelMember* member = FirstMember(channel); member != nullptr; member = NextMember(member)) {
      IrcUser* user = FindUser(member->GetName());
      if (user == nullptr || !user->registered || (operatorsOnly && !user->isOperator)) continue;
      SendWhoReply(user, sender, &guard, channel);
    }
    SendNumericReply(sender, kRplEndOfWho, mask);
    return 0;
  }

  if (IrcUser* user = FindUser(mask)) {
    if (!operatorsOnly || user->isOperator) SendWhoReply(user, sender, &guard, nullptr);
    SendNumericReply(sender, kRplEndOfWho, mask);
    return 0;
  }

  const HostMask pattern(mask);
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* user = static_cast<IrcUser*>(entry);
    if (!user->registered || (operatorsOnly && !user->isOperator)) continue;
    if (pattern.IsEmpty() || pattern.Match(user->nick) || pattern.Match(user->userName) ||
        pattern.Match(WhoHostFor(user, sender)))
      SendWhoReply(user, sender, &guard, nullptr);
  }
  SendNumericReply(sender, kRplEndOfWho, endText);
  return 0;
}

// ---- PROFILE ----

int IrcConnection::OnProfile(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  IrcConfig& config = theIrcConfig();

  std::string text = line;
  StripTrailingBlanks(text);
  if (config.NetStyleAllows(0)) {
    if (IrcUser* services = FindUser(config.GetServicesNick())) {
      if (ForwardToServer(sender, services->serverName, "PROFILE", text, false) != 0) return 0;
    }
  }

  std::string rest, note;
  std::string list = SplitWord(text, rest);
  const bool withNote = EqualsNoCase(SplitWord(rest, note), "ppc");
  StripColon(list);
  StripTrailingBlanks(list);
  if (list.empty()) list = nick;
  const std::vector<std::string> names = SplitList(list);
  if (names.empty()) {
    SendNumericError(sender, kErrNoNicknameGiven);
    return 0;
  }

  for (const std::string& name : names) {
    IrcUser* online = FindUser(name);
    auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(name));
    if (online != nullptr && (online->audience || !online->registered)) {
      SendNumericError(sender, kErrNoSuchNick, name);
      continue;
    }
    if (online == nullptr && record == nullptr) {
      SendNumericError(sender, kErrNoInformation, name);
      continue;
    }
    if (record != nullptr) {
      // Everything of the record but its password.
      SendNumericReply(sender, kRplProfileLine, record->nick, online != nullptr ? "signedon" : "signedoff", "profile");
      SendNumericReply(sender, kRplProfileName, record->nick, record->realName);
      SendNumericReply(sender, kRplProfileInfo, record->nick, record->info);
      SendNumericReply(sender, kRplProfileEmail, record->nick, record->email);
      SendNumericReply(sender, kRplProfileUrl, record->nick, record->url);
      if (record->admin)
        SendNumericReply(sender, kRplProfileAuthority, record->nick, "Admin");
      else if (record->ircOp)
        SendNumericReply(sender, kRplProfileAuthority, record->nick, "IRCOp");
      SendNumericReply(sender, kRplProfileRegisteredBy, record->nick,
                       record->originator.empty() ? "ConfigurationTool" : record->originator,
                       ShortDate(record->created));
      if (online != nullptr)
        SendNumericReply(sender, kRplProfileSignedOn, record->nick);
      else
        SendNumericReply(sender, kRplProfileLastSignon, record->nick, ShortDate(record->lastUsed));
    }
    if (online != nullptr) {
      if (record == nullptr) SendNumericReply(sender, kRplProfileLine, online->nick, "signedon", "noprofile");
      SendWhoisLines(sender, online, true);
    }
  }
  if (withNote) SendNumericReply(sender, kRplProfilePpc, names.front(), note);
  SendNumericReply(sender, kRplEndOfWhois, list);
  return 0;
}

// ---- TOUR ----

int IrcConnection::OnTour(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;

  std::string text = line;
  StripLeadingBlanks(text);
  if (text.empty()) return 0;
  const std::string target = text.substr(0, text.find_first_of(" ,"));

  if (IsValidChannelName(target)) {
    IrcChannel* channel = FindChannel(target);
    if (channel == nullptr) {
      SendNumericError(sender, kErrNoSuchChannel, target);
      return 0;
    }
    if (!channel->IsOperator(sender->nick) && !IsAdminOperator(sender)) {
      SendNumericError(sender, kErrNotAuthorized, "Tour room. Must be a Server Admin or Room Operator.");
      return 0;
    }
    auto message = MakeMessage<PrefixedMessage>("TOUR " + text, sender);
    channel->SendToMembers(message.get(), sender, kToOtherMembers);
    return 0;
  }

  IrcUser* user = FindUser(target);
  if (user == nullptr) {
    SendNumericError(sender, kErrNoSuchNick, target);
    return 0;
  }
  if (user->IsSilencing(sender)) return 0;
  if (!IsAdminOperator(sender) && !SharesChannel(sender, user, &guard, true)) {
    SendNumericError(sender, kErrNotAuthorized, "Tour user. Must be a Server Admin or Room Operator in same room.");
    return 0;
  }
  auto message = MakeMessage<PrefixedMessage>("TOUR " + text, sender);
  user->Send(message.get());
  return 0;
}
