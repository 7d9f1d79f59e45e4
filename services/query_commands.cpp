// The SERVICES commands that show what the agent knows (INFO and LIST of a
// room or a nickname, UNUSED, LISTCHAN, PEEK) and KICK, through which a
// room's super-operators kick with the agent's hand. LISTCHAN and PEEK
// answer with numeric lines that the IRC server passes on unchanged
// (DELIVERREPLY), for clients that read them rather than a person.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "irc/numerics.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "platform/local_time.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "services/agent_text.h"
#include "services/service_agent.h"

namespace {

// The agent's own line carries the numeric inside a DELIVERREPLY, and the
// IRC server cuts the numeric to its line limit when it unwraps it; this
// is only the bound on what the agent builds.
constexpr std::size_t kMaxNumericText = 612;
// Greeting lines go out as 222 rows of at most this many characters.
constexpr std::size_t kGreetingRowLength = 412;

constexpr int kRplGreeting = 222;
constexpr int kRplAutoOpEntry = 223;
constexpr int kRplAopPassword = 224;
constexpr int kRplSopPassword = 225;
constexpr int kRplSopAuthority = 226;
constexpr int kRplRoomCreator = 227;
constexpr int kRplNickPassword = 228;

std::string DateTimeText(std::time_t when) { return platform::FormatLocalTime(when, "%H:%M:%S %m/%d/%y"); }
std::string DateText(std::time_t when) { return platform::FormatLocalTime(when, "%m/%d/%y"); }


// The numeric line from this server to nick, with the row of the IRC
// server's reply table filled from args.
template <class... Args>
std::string FormatNumeric(const std::string& nick, int numeric, const Args&... args) {
  const std::array<NumericArg, sizeof...(Args)> list{NumericArg(args)...};
  const NumericTemplate row = LookupNumeric(NumericKind::kReply, numeric);
  const std::string text = row.takesArguments ? FormatTemplate(row.text, list.data(), list.size()) : row.text;
  std::string line = BuildNumericLine(row.numeric, text, theIrcConfig().GetServerName(), nick);
  if (line.size() > kMaxNumericText) line.resize(kMaxNumericText);
  return line;
}

// The greeting as 222 rows: its lines (CR and LF end them, empty ones are
// skipped), each cut into rows of at most kGreetingRowLength characters.
std::vector<std::string> GreetingRows(const std::string& greeting) {
  std::vector<std::string> rows;
  std::size_t pos = 0;
  while (pos < greeting.size()) {
    std::size_t end = greeting.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = greeting.size();
    for (std::size_t at = pos; at < end; at += kGreetingRowLength)
      rows.push_back(greeting.substr(at, std::min(kGreetingRowLength, end - at)));
    pos = end + 1;
  }
  return rows;
}

// The registered nickname, or null after the answer that this server does
// not hold it. REQUIRES: the state lock.
const RegisteredNick* KnownNick(ServiceAgent& agent, const std::string& name) {
  IrcConfig& config = theIrcConfig();
  const auto* record = static_cast<const RegisteredNick*>(config.GetRegisteredNickTable().Find(name));
  if (record == nullptr)
    agent.Answer(Format("This service (on %s) is not managing registered nickname %s", config.GetServerName().c_str(),
                        name.c_str()));
  return record;
}

}  // namespace

void ServiceAgent::CmdList(const std::string& name) {
  if (name.empty()) {
    Answer(
        "You must provide a channel name parameter on the LIST command in order to receive the auto-op list.  If you "
        "want to know which channels this service manages, use the INFO command");
    return;
  }
  if (!NamesRoom(name)) {
    ShowNickInfo(name);
    return;
  }
  const std::string& serverName = theIrcConfig().GetServerName();
  const RegisteredChannel* room = FindChannel(name);
  if (room == nullptr || !room->agentInRoom) {
    Answer(Format("This service (on %s) is not managing channel %s", serverName.c_str(), name.c_str()));
    return;
  }
  Answer(Format("------ %s ------", name.c_str()));
  Answer(Format("Managed by Service Agent %s on %s", ownNick.c_str(), serverName.c_str()));
  Answer(Format("Created By: %s  on: %s", room->creator.c_str(), DateTimeText(room->timestamp).c_str()));
  Answer(Format("Last Joined by Moderator: %s", DateTimeText(room->joinTime).c_str()));
  const bool authority = HasSopAuthority(name, senderMask);
  if (authority)
    Answer(Format("AOP Passwd:%s    SOP Passwd:%s", room->aopPassword.c_str(), room->sopPassword.c_str()));
  else
    Answer("You are not authorized to view the channel passwords");
  // Without authority only the mode letters: a key among the arguments is
  // as secret as the passwords.
  const std::string mode = authority ? room->modeString : room->modeString.substr(0, room->modeString.find(' '));
  Answer(Format("Mode: %s   TOPIC: %s", mode.c_str(), room->topic.c_str()));
  if (!authority) Answer("You must be an AOP or SOP to view the detailed SOP/AOP list -- You may see nicks only");
  Answer("AutoOps list:");
  for (const bool sop : {true, false})
    for (const auto& entry : room->autoOps)
      if (entry->IsSop() == sop)
        Answer(Format("%s %s", sop ? "SOP" : "AOP", authority ? entry->mask.GetPattern().c_str() : entry->nick.c_str()));
}

void ServiceAgent::ShowNickInfo(const std::string& name) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  const RegisteredNick* record = KnownNick(*this, name);
  if (record == nullptr) return;
  Answer(Format("Nickname %s registered on %s", name.c_str(), config.GetServerName().c_str()));
  const IrcUser* user = FindUser(senderNick);
  if (user == nullptr || user->nickConflict) return;
  // Holding the nick proves nothing while nicknames are not enforced; the
  // password goes only to a holder who owns it.
  if (EqualsNoCase(user->nick, name) && OwnsNick(*user))
    Answer("Password: " + record->password);
  else if (IsServerAdministrator(user))
    Answer("<Use PEEK to see password>");
  const std::string& originator = record->originator.empty() ? std::string("ConfigurationTool") : record->originator;
  Answer(Format("Created by: %s    on: %s", originator.c_str(), DateTimeText(record->created).c_str()));
  Answer("Last used: " + DateText(record->lastUsed));
  Answer("Name: " + record->realName);
  Answer("Email: " + record->email);
  Answer("URL: " + record->url);
  if (record->ircOp || record->admin) Answer(Format("Authority Level: %s", record->admin ? "Server Admin" : "IRCOp"));
  Answer("Info: " + record->info);
  if (record->hostMasks.empty()) return;
  Answer("Userid@Hostname Masks: ");
  for (const HostMask& mask : record->hostMasks) Answer(mask.GetPattern());
}

void ServiceAgent::CmdUnused() {
  const int days = roomExpiryDays;
  if (days == 0) {
    Answer("Registered channels are set to never expire");
    return;
  }
  const int half = days / 2;
  const std::time_t now = Clock::Now();
  bool listed = false;
  for (const auto& room : channels) {
    const std::time_t since = room->joinTime != 0 ? room->joinTime : room->timestamp;
    const long long elapsed = static_cast<long long>(now - since);
    const long long unusedDays = elapsed / 86400;
    if (unusedDays < half) continue;
    if (!listed)
      Answer(Format("The following channels have not been used in %i days (will expire in %i):", half, days));
    listed = true;
    Answer(Format("%s  unused for %lld days, %lld hours", room->name.c_str(), unusedDays,
                  elapsed / 3600 - 24 * unusedDays));
  }
  if (!listed) Answer(Format("No channels have been unused for more than %i days", half));
}

void ServiceAgent::CmdListChan(const std::string& name) {
  const RegisteredChannel* room = FindChannel(name);
  if (room == nullptr) return;
  const bool authority = HasSopAuthority(name, senderMask);
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  if (FindUser(senderNick) == nullptr) return;
  const std::string deliver = "DELIVERREPLY " + senderNick + " ";
  const std::string& serverName = theIrcConfig().GetServerName();
  SendLine(deliver + FormatNumeric(senderNick, kRplRoomCreator, room->creator, serverName,
                                   DateTimeText(room->timestamp)));
  for (const std::string& row : GreetingRows(room->greeting))
    SendLine(deliver + FormatNumeric(senderNick, kRplGreeting, row));
  SendLine(deliver + FormatNumeric(senderNick, kRplSopAuthority, authority ? 1 : 0));
  if (authority) {
    SendLine(deliver + FormatNumeric(senderNick, kRplSopPassword, room->sopPassword));
    SendLine(deliver + FormatNumeric(senderNick, kRplAopPassword, room->aopPassword));
  }
  for (const auto& entry : room->autoOps) {
    std::string text = entry->mask.Match(entry->nick + "!*@*") ? entry->nick : entry->mask.GetPattern();
    if (entry->IsSop()) text += " (SOP)";
    SendLine(deliver + FormatNumeric(senderNick, kRplAutoOpEntry, text));
  }
}

void ServiceAgent::CmdPeek(const std::string& name) {
  if (name.empty()) {
    Answer("Invalid syntax: usage: PEEK nickname");
    return;
  }
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  const RegisteredNick* record = KnownNick(*this, name);
  if (record == nullptr) return;
  const IrcUser* user = FindUser(senderNick);
  if (user == nullptr) return;
  if (!IsServerAdministrator(user)) {
    Answer("You must be a Server Administrator to peek at Registered Nickname Passwords");
    return;
  }
  SendLine("DELIVERREPLY " + senderNick + " " + FormatNumeric(senderNick, kRplNickPassword, record->nick,
                                                               record->password));
  if (EqualsNoCase(user->nick, name)) return;
  const std::string text = Format("%s peeked at password for registered nickname: %s", senderNick.c_str(), name.c_str());
  SendLine("GLOBOPS :" + text);
  Report(text);
}

void ServiceAgent::CmdKick(const std::string& room, const std::string& nick, const std::string& comment) {
  if (!IsManagingChannel(room)) {
    Answer(Format("Channel %s is not managed by this service", room.c_str()));
    return;
  }
  if (!HasSopAuthority(room, senderMask)) {
    Answer("You must have SOP privileges in order to perform this action");
    return;
  }
  SendLine(Format("KICK %s %s :%s", room.c_str(), nick.c_str(), comment.c_str()));
  if (HasOnlyAdminAuthority(room, senderMask))
    SendLine(Format("WALLOPS :AdminOper %s used SERVICES KICK %s %s", senderNick.c_str(), room.c_str(), nick.c_str()));
  Report(Format("%s used SERVICES KICK %s %s", senderNick.c_str(), room.c_str(), nick.c_str()));
}
