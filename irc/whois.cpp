// WHOIS, WHO, PROFILE and TOUR: the user queries, and the visibility rules
// they share (irc/user_queries.h).
#include <algorithm>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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

// Returns null for an empty name, without asking the table, and for an unknown one. The record
// belongs to the table, so the pointer is good only while the caller holds the state lock.
IrcUser* FindUser(std::string_view nick) {
  return nick.empty() ? nullptr : static_cast<IrcUser*>(UserTable().Find(nick));
}

IrcChannel* FindChannel(std::string_view name) {
  return name.empty() ? nullptr : static_cast<IrcChannel*>(ChanTable().Find(name));
}

bool IsHiddenName(const std::string& name) { return IrcChannel::IsHidden(name); }

// Private and secret rooms alike exist to keep the room from outsiders, so
// no query names either of them to a non-member.
bool IsClosedRoom(const IrcChannel* channel) { return channel->secret || channel->privateMode; }

void TrimTrailingBlanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

// Takes off one leading colon, the mark of a trailing parameter: ":bob" gives "bob", and a lone
// ":" gives an empty text.
std::string StripColon(std::string text) {
  if (!text.empty() && text[0] == ':') text.erase(0, 1);
  return text;
}

// The non-empty names of a comma-separated list.
std::vector<std::string> SplitNames(const std::string& list) {
  // Order and duplicates are kept, so a nick asked for twice is answered twice. With "a,,b" start
  // goes 0, 2, 3, 5: the empty piece at 2 is dropped, and 5 lies past the size 4 and ends the
  // loop.
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) names.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return names;
}

// "mm/dd/yy" in local time.
std::string ShortDate(std::time_t when) {
  std::tm parts{};
  // localtime_r fills the caller's own struct. Handlers share the lock and may run side by side,
  // so localtime's static buffer would not do here.
  localtime_r(&when, &parts);
  char text[16];
  if (std::strftime(text, sizeof text, "%m/%d/%y", &parts) == 0) return std::string();
  return text;
}

}  // namespace

// ---- the visibility rules ----

bool ChannelShownTo(const IrcChannel* channel, const IrcUser* viewer) {
  // The hidden test comes before the one for administrators, so even they are not told of a "~"
  // room. A public room is shown to a null viewer too.
  if (channel == nullptr || IsHiddenName(channel->GetName())) return false;
  if (!IsClosedRoom(channel)) return true;
  return viewer != nullptr && (IsLocalAdminOperator(viewer) || channel->IsMember(viewer->nick));
}

// Walks the rooms of user and asks each about viewer, so the two arguments are not
// interchangeable: with asOperator it is viewer who must be the operator, while user need only be
// in the room.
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
  // Two limits apply to each line: the reply-length rule, built on the viewer's prefix length, and
  // the real size of the line's fixed part. Whichever is reached first ends the line.
  const std::size_t prefixLength = static_cast<std::size_t>(viewer->GetPrefixLength());
  // What the line really takes besides the list, so that a long server
  // name or nick can never push the last room past the line limit.
  const std::size_t header = 1 + theIrcConfig().GetServerName().size() + 5 + viewer->nick.size() + 1 +
                             target->nick.size() + 2;
  // The "@" is part of entry, so it counts towards the length. The blank is added before
  // measuring: with "#a " gathered (3), entry "@#bb" (4) and a prefix length of 20, the first sum
  // is 20 + 4 + 5 + 3 = 32.
  std::string gathered;
  for (const std::string& name : target->joinedChannels) {
    const IrcChannel* channel = FindChannel(name);
    if (!ChannelShownTo(channel, viewer)) continue;
    std::string entry = channel->IsOperator(target->nick) ? "@" + channel->GetName() : channel->GetName();
    if (!gathered.empty()) gathered += ' ';
    // Nothing is split off while gathered is empty. This keeps empty texts out of the result and
    // lets a name that is too long by itself go out alone.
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
  // This stands before the test for the requester itself, so an audience user or service agent is
  // not listed even to itself.
  if (user->audience || user->serviceAgent) return false;
  if (!user->invisible || user == requester || IsLocalAdminOperator(requester)) return true;
  // When a room is being listed, membership of that very room decides for an invisible user;
  // sharing some other room with the requester does not help.
  if (channel != nullptr && !channel->IsMember(requester->nick)) return false;
  return UsersShareChannel(requester, user, false);
}

std::string WhoChannelField(const IrcUser* user, const IrcUser* requester) {
  // Walks from the back, where the newest room stands. Rooms the requester may not be told of are
  // passed over, so an older public room can be the one named.
  for (auto it = user->joinedChannels.rbegin(); it != user->joinedChannels.rend(); ++it) {
    const IrcChannel* channel = FindChannel(*it);
    if (ChannelShownTo(channel, requester)) return channel->GetName();
  }
  return "*";
}

// An away IRC operator who also operates the room gives "G*@". Operator status wins over "+", and
// without a room neither of the two can appear.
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
  // The result is a reference into the user's record, so it must be used or copied before the
  // state lock is released.
  return IsLocalAdminOperator(requester) ? user->host : user->GetDisplayHost();
}

const std::string& WhoisHostFor(const IrcUser* target, const IrcUser* viewer) {
  // Being an IRC operator is enough here, whereas WhoHostFor asks for a local
  // administrator-operator. The same viewer can thus see the real host in WHOIS and the displayed
  // one in WHO.
  return viewer == target || viewer->isOperator ? target->host : target->GetDisplayHost();
}

// ---- shared pieces of the handlers ----

bool IrcConnection::SharesChannel(IrcUser* viewer, IrcUser* user, TableLockGuard*, bool asOperator) {
  return UsersShareChannel(viewer, user, asOperator);
}

void IrcConnection::SendWhoReply(IrcUser* user, IrcUser* requester, TableLockGuard*, IrcChannel* channel) {
  // Every WHO line goes through this test, so the loops in OnWho need not check visibility
  // themselves. It also turns away null users before they are dereferenced below.
  if (!WhoListsUser(user, requester, channel)) return;
  const std::string room = channel != nullptr ? channel->GetName() : WhoChannelField(user, requester);
  SendNumericReply(requester, 352, room, user->userName, WhoHostFor(user, requester), user->serverName,
                   user->nick, WhoFlags(user, channel), user->hops, user->realName);
}

namespace {

// WHOIS's lines 311 to 310 about one target; 317 for local targets only
// unless withIdle says every target (PROFILE).
void SendWhoisLines(IrcUser* viewer, IrcUser* target, bool idleForEveryone) {
  IrcConfig& config = theIrcConfig();
  SendNumericReply(viewer, 311, target->nick, target->userName, WhoisHostFor(target, viewer), target->realName);
  for (const std::string& text : WhoisChannelTexts(viewer, target)) SendNumericReply(viewer, 319, target->nick, text);
  const ServerLink* link = config.FindServer(target->serverName, kScopeAny, kLinkLinked);
  SendNumericReply(viewer, 312, target->nick, target->serverName,
                   link != nullptr ? link->description : config.description);
  if (target->away) SendNumericReply(viewer, 301, target->nick, target->awayText);
  if (target->isOperator)
    SendNumericReply(viewer, 313, target->nick, IsAdminOperator(target) ? "a Server Administrator" : "an IRC Operator");
  if (target->helpOp) SendNumericReply(viewer, 310, target->nick);
  if (!target->remote || idleForEveryone) {
    const long idle = static_cast<long>(Clock::Now() - target->lastActivity.load());
    SendNumericReply(viewer, 317, target->nick, idle, static_cast<long>(target->signonTime));
  }
}

}  // namespace

// ---- WHOIS ----

int IrcConnection::OnWhois(std::string& line) {
  // The shared lock is held until the handler returns, which keeps the found records in place
  // while other readers go on. A connection whose nick is not in the table gets no answer.
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;

  // For a blank line find_first_not_of gives npos, and min turns that into the size. substr then
  // yields an empty text, where npos would make it throw.
  std::string text = line.substr(std::min(line.size(), line.find_first_not_of(' ')));
  TrimTrailingBlanks(text);
  std::string list = text;
  const std::size_t blank = text.find(' ');
  // With two words the first names a server: "srv bob,al" is offered to srv, and a result other
  // than 0 ends the work here. Otherwise the list becomes "bob,al" and is answered locally.
  if (blank != std::string::npos) {
    if (ForwardToServer(sender, text.substr(0, blank), "WHOIS", text, true) != 0) return 0;
    const std::size_t rest = text.find_first_not_of(' ', blank);
    list = rest == std::string::npos ? std::string() : text.substr(rest);
  }
  list = StripColon(list);
  const std::vector<std::string> names = SplitNames(list);
  if (names.empty()) {
    SendNumericError(sender, 431);
    return 0;
  }
  for (const std::string& name : names) {
    IrcUser* target = FindUser(name);
    // Audience users and connections that have not finished registering are reported exactly like
    // unknown nicks. The loop goes on, so one bad name does not stop the others, and a single 318
    // closes the whole list.
    if (target == nullptr || target->audience || !target->registered) {
      SendNumericError(sender, 401, name);
      continue;
    }
    SendWhoisLines(sender, target, false);
  }
  SendNumericReply(sender, 318, list);
  return 0;
}

// ---- WHO ----

int IrcConnection::OnWho(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;

  const std::size_t start = line.find_first_not_of(' ');
  std::string mask, option;
  if (start != std::string::npos) {
    const std::size_t end = line.find(' ', start);
    mask = StripColon(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end != std::string::npos) {
      const std::size_t rest = line.find_first_not_of(' ', end);
      if (rest != std::string::npos) option = line.substr(rest);
      TrimTrailingBlanks(option);
    }
  }
  // "WHO o" has no mask, only the option: the word moves over and the empty mask then stands for
  // everybody, which leaves all visible operators.
  if (EqualsNoCase(mask, "o")) {
    option = mask;
    mask.clear();
  }
  bool operatorsOnly = EqualsNoCase(option, "o");
  // Kept before the special words below rewrite mask, so that the end line can repeat the
  // question: "0" and "-oper" come back as asked, while "WHO o" ends with "*".
  const std::string queryText = mask;
  if (mask == "0") {
    mask.clear();
  } else if (mask == "*") {
    // The newest room the sender is in; the hidden notice rooms an
    // operator joins by user modes are no rooms to list.
    mask.clear();
    // If the sender is in no room but hidden ones, mask stays empty and the query runs on to the
    // scan of all users at the end.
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

  // "$*.net" lists the users whose server name matches "*.net". No room is passed on, so the flags
  // carry no "@" or "+".
  if (!mask.empty() && mask[0] == '$') {
    const HostMask servers(mask.substr(1));
    for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
      auto* user = static_cast<IrcUser*>(entry);
      if (!user->registered || (operatorsOnly && !user->isOperator)) continue;
      if (servers.Match(user->serverName)) SendWhoReply(user, sender, &guard, nullptr);
    }
    SendNumericReply(sender, 315, endText);
    return 0;
  }

  // A hidden room is treated as if the name were no room, and the text is then tried as a nick and
  // as a pattern. An outsider to a closed room gets just the end line, with "*".
  if (IrcChannel* channel = FindChannel(mask); channel != nullptr && !IsHiddenName(channel->GetName())) {
    if (!IsLocalAdminOperator(sender) && IsClosedRoom(channel) && !channel->IsMember(sender->nick)) {
      SendNumericReply(sender, 315, "*");
      return 0;
    }
    for (ChannelMember* member = FirstMember(channel); member != nullptr; member = NextMember(member)) {
      IrcUser* user = FindUser(member->GetName());
      if (user == nullptr || !user->registered || (operatorsOnly && !user->isOperator)) continue;
      SendWhoReply(user, sender, &guard, channel);
    }
    // Uses mask and not endText: after "WHO *" mask holds the room that was picked, so the end
    // line names that room.
    SendNumericReply(sender, 315, mask);
    return 0;
  }

  if (IrcUser* user = FindUser(mask)) {
    if (!operatorsOnly || user->isOperator) SendWhoReply(user, sender, &guard, nullptr);
    SendNumericReply(sender, 315, mask);
    return 0;
  }

  const HostMask pattern(mask);
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* user = static_cast<IrcUser*>(entry);
    if (!user->registered || (operatorsOnly && !user->isOperator)) continue;
    // The host compared is the one this requester would be shown, so a match on a pattern cannot
    // confirm a real host that the reply itself conceals.
    if (pattern.IsEmpty() || pattern.Match(user->nick) || pattern.Match(user->userName) ||
        pattern.Match(WhoHostFor(user, sender)))
      SendWhoReply(user, sender, &guard, nullptr);
  }
  SendNumericReply(sender, 315, endText);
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
  TrimTrailingBlanks(text);
  // The whole text is offered to the server of the services nick before it is parsed. Only when
  // the forward returns 0, or that nick is not online, is the answer made here.
  if (config.NetStyleAllows(0)) {
    if (IrcUser* services = FindUser(config.GetServicesNick())) {
      if (ForwardToServer(sender, services->serverName, "PROFILE", text, false) != 0) return 0;
    }
  }

  const std::size_t start = text.find_first_not_of(' ');
  std::string list, note;
  bool withNote = false;
  if (start != std::string::npos) {
    const std::size_t end = text.find(' ', start);
    list = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (end != std::string::npos) {
      const std::size_t second = text.find_first_not_of(' ', end);
      if (second != std::string::npos) {
        const std::size_t secondEnd = text.find(' ', second);
        const std::string word =
            text.substr(second, secondEnd == std::string::npos ? std::string::npos : secondEnd - second);
        // "bob ppc hello there" gives the list "bob" and the note "hello there". Any other second
        // word is ignored, and "ppc" with nothing after it still sends a 283, with an empty note.
        if (EqualsNoCase(word, "ppc")) {
          withNote = true;
          if (secondEnd != std::string::npos) {
            const std::size_t noteStart = text.find_first_not_of(' ', secondEnd);
            if (noteStart != std::string::npos) note = text.substr(noteStart);
          }
        }
      }
    }
  }
  list = StripColon(list);
  TrimTrailingBlanks(list);
  // Without a name the sender asks about itself. A list of nothing but commas is not empty, so it
  // passes here and ends in 431 below.
  if (list.empty()) list = nick;
  const std::vector<std::string> names = SplitNames(list);
  if (names.empty()) {
    SendNumericError(sender, 431);
    return 0;
  }

  for (const std::string& name : names) {
    IrcUser* online = FindUser(name);
    auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(name));
    // An online user who may not be shown gives 401 even if the nick has a record. 480 is for a
    // nick that is neither online nor registered.
    if (online != nullptr && (online->audience || !online->registered)) {
      SendNumericError(sender, 401, name);
      continue;
    }
    if (online == nullptr && record == nullptr) {
      SendNumericError(sender, 480, name);
      continue;
    }
    if (record != nullptr) {
      // Everything of the record but its password.
      SendNumericReply(sender, 293, record->nick, online != nullptr ? "signedon" : "signedoff", "profile");
      SendNumericReply(sender, 294, record->nick, record->realName);
      SendNumericReply(sender, 295, record->nick, record->info);
      SendNumericReply(sender, 289, record->nick, record->email);
      SendNumericReply(sender, 288, record->nick, record->url);
      if (record->admin)
        SendNumericReply(sender, 284, record->nick, "Admin");
      else if (record->ircOp)
        SendNumericReply(sender, 284, record->nick, "IRCOp");
      SendNumericReply(sender, 287, record->nick, record->originator.empty() ? "ConfigurationTool" : record->originator,
                       ShortDate(record->created));
      if (online != nullptr)
        SendNumericReply(sender, 286, record->nick);
      else
        SendNumericReply(sender, 285, record->nick, ShortDate(record->lastUsed));
    }
    if (online != nullptr) {
      // The record part has sent its own 293 already, so this one is only for online users without
      // a record.
      if (record == nullptr) SendNumericReply(sender, 293, online->nick, "signedon", "noprofile");
      SendWhoisLines(sender, online, true);
    }
  }
  // names is not empty after the 431 check, so front() is valid. The note goes out once, under the
  // first name, even if that name was answered with an error.
  if (withNote) SendNumericReply(sender, 283, names.front(), note);
  SendNumericReply(sender, 318, list);
  return 0;
}

// ---- TOUR ----

int IrcConnection::OnTour(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;

  const std::size_t start = line.find_first_not_of(' ');
  if (start == std::string::npos) return 0;
  const std::string text = line.substr(start);
  // The target ends at the first blank or comma, but the message carries the whole text: "#room,x
  // hi" is checked against "#room" and sent as "TOUR #room,x hi".
  const std::string target = text.substr(0, text.find_first_of(" ,"));

  if (IsValidChannelName(target)) {
    IrcChannel* channel = FindChannel(target);
    if (channel == nullptr) {
      SendNumericError(sender, 403, target);
      return 0;
    }
    if (!channel->IsOperator(sender->nick) && !IsAdminOperator(sender)) {
      SendNumericError(sender, 499, "Tour room. Must be a Server Admin or Room Operator.");
      return 0;
    }
    // The message is reference-counted: Release gives up the handler's own reference, so it comes
    // after sending and the pointer must not be used afterwards.
    auto* message = new PrefixedMessage("TOUR " + text, sender);
    channel->SendToMembers(message, sender, kToOtherMembers);
    message->Release();
    return 0;
  }

  IrcUser* user = FindUser(target);
  if (user == nullptr) {
    SendNumericError(sender, 401, target);
    return 0;
  }
  // A silenced sender gets no reply at all. Since this comes before the permission test, not even
  // error 499 is sent.
  if (user->IsSilencing(sender)) return 0;
  // The sender must operate a visible room that the user is in; the user's own status there does
  // not matter.
  if (!IsAdminOperator(sender) && !SharesChannel(sender, user, &guard, true)) {
    SendNumericError(sender, 499, "Tour user. Must be a Server Admin or Room Operator in same room.");
    return 0;
  }
  auto* message = new PrefixedMessage("TOUR " + text, sender);
  user->Send(message);
  message->Release();
  return 0;
}
