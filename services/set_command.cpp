// SERVICES SET: one item of a registered nickname (its record and key) or
// of a registered room (its key, then the agent's reload).
#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "runtime/locks.h"
#include "services/service_agent.h"

namespace {

void DropLeadingColon(std::string& value) {
  if (!value.empty() && value[0] == ':') value.erase(0, 1);
}

bool IsYes(const std::string& value) {
  const std::string upper = ToUpper(value);
  return upper == "TRUE" || upper == "ON" || upper == "YES";
}

}  // namespace

void ServiceAgent::SetNickItem(const std::string& nick, const std::string& itemAsTyped, std::string& value) {
  // The record is the IRC core's, read by its threads under this lock.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  auto* record = static_cast<RegisteredNick*>(theIrcConfig().GetRegisteredNickTable().Find(nick));
  if (record == nullptr) {
    guard.Release();
    Answer(Format("Nickname %s is not registered", nick.c_str()));
    return;
  }
  const IrcUser* user = FindUser(senderNick);
  const bool admin = IsAdminOperator(user);
  if (!EqualsNoCase(nick, senderNick) && !(user != nullptr && !user->nickConflict && admin)) {
    guard.Release();
    Answer(Format("To modify this nickname, you must currently be %s (or be a server administrator)", nick.c_str()));
    return;
  }
  // Holding the nick proves nothing by itself where nicknames are not
  // enforced; an administrator acts by virtue of the operator password.
  if (user == nullptr || user->nickConflict || (!admin && !OwnsNick(*user))) {
    guard.Release();
    Answer("Cannot issue SET command -- you have not identified yourself");
    return;
  }
  DropLeadingColon(value);

  const std::string item = ToLower(itemAsTyped);
  bool saved = false;
  if (item == "pass" || item == "passwd" || item == "password") {
    saved = record->SetPassword(value, true);
    if (saved) Answer(Format("Password for %s changed", nick.c_str()));
  } else if (item == "realname" || item == "name") {
    saved = record->SetRealName(value, true);
  } else if (item == "email") {
    saved = record->SetEmail(value, true);
  } else if (item == "url") {
    saved = record->SetURL(value, true);
  } else if (item == "info") {
    saved = record->SetInfo(value, true);
  } else if (item == "ircop" || item == "admin") {
    if (!admin) {
      guard.Release();
      Answer(item == "ircop" ? "To set this user's IRCOP status, you must currently be a Server Administrator"
                             : "To set this user's ADMIN status, you must currently be a Server Administrator");
      return;
    }
    saved = item == "ircop" ? record->SetIRCOp(IsYes(value), true) : record->SetAdmin(IsYes(value), true);
  } else {
    guard.Release();
    Answer(Format("Item %s unknown. %s %s %s %s %s or %s is accepted", item.c_str(), "PASS", "EMAIL", "URL", "INFO",
                  "IRCOP", "ADMIN"));
    ShowHelp("PRIVMSG", "SET");
    return;
  }
  guard.Release();
  // The setter changed the record in memory either way; a value the
  // registry did not take would be gone at the next reload, so the user
  // must not read it as done.
  if (!saved) {
    Answer(Format("%s for %s could not be saved", item.c_str(), nick.c_str()));
    return;
  }
  Answer(Format("%s for %s changed", item.c_str(), nick.c_str()));
}

void ServiceAgent::SetChannelItem(const std::string& room, const std::string& item, std::string& value) {
  DropLeadingColon(value);
  if (!IsManagingChannel(room)) {
    Answer(Format("This service is not currently managing %s", room.c_str()));
    return;
  }
  if (!HasSopAuthority(room, senderMask)) {
    Answer("You must have SOP privileges in order to perform this action");
    Answer("You should join the channel and IDENTIFY, or contact a server administrator");
    return;
  }
  // A password value comes back as "***", so neither line below shows it.
  if (!ApplyChannelSetting(room, item, value)) return;
  if (HasOnlyAdminAuthority(room, senderMask))
    SendLine(Format("WALLOPS :AdminOper %s used SERVICES SET %s %s %s", senderNick.c_str(), room.c_str(), item.c_str(),
                    value.c_str()));
  ReportToBoth(Format("%s set %s on %s: %s", replyNick.c_str(), item.c_str(), room.c_str(), value.c_str()));
  LoadChannels();
  SyncChannels();
}
