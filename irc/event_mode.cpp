// Event mode: SPECIALEVENT switches this server into a stage for a
// large audience, EVENTOPEN and EVENTCLOSE let the audience in or keep it
// out, and EVENTUSER signs a visitor on under an anonymous nickname straight
// into "#event". The mode belongs to this server alone; nothing of it goes to
// the links. How it changes registration, the rooms and the queries lives
// with those commands (the `specialEvent` and `audience` tests there).
#include <cstdint>
#include <string>

#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"

namespace {

// The event users' nicknames count down from this one.
constexpr std::int32_t kFirstEventNumber = 9999999;

// Shared by every connection of the process, so that concurrent visitors get
// distinct nicknames.
LockedCounter& EventUserCounter() {
  static LockedCounter counter;
  return counter;
}

}  // namespace

// The switches are read by other connections' handlers under the shared
// lock; writing them under the exclusive one keeps those reads whole.

int IrcConnection::OnSpecialEvent(std::string&) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  IrcConfig& config = theIrcConfig();
  const std::string& me = config.GetServerName();
  if (!sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return 0;
  }
  if (!IsLocalAdminOperator(sender)) {
    SendNoticeTo(sender->nick, "*** Notice -- You must be a server administrator to change this mode of operation", me);
    return 0;
  }
  config.specialEvent = !config.specialEvent;
  SendLine(Format(":%s NOTICE %s :The special event is marked %s in effect", me.c_str(), nick.c_str(),
                  config.specialEvent ? "as being" : "not"));
  return 0;
}

namespace {

// EVENTOPEN (open true) and EVENTCLOSE.
void SetEventOpen(IrcConnection& self, bool open) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* sender = FindUser(self.nick);
  if (sender == nullptr) return;
  IrcConfig& config = theIrcConfig();
  const std::string& me = config.GetServerName();
  if (!config.specialEvent) {
    self.SendNoticeTo(sender->nick, "*** Notice -- Server has not been placed in SpecialEvent mode", me);
    return;
  }
  if (!sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return;
  }
  config.eventOpen = open;
  self.SendNoticeTo(sender->nick,
                    Format("*** Notice -- Special event is %s progress", open ? "now in" : "no longer in"), me);
}

}  // namespace

int IrcConnection::OnEventOpen(std::string&) {
  SetEventOpen(*this, true);
  return 0;
}

int IrcConnection::OnEventClose(std::string&) {
  SetEventOpen(*this, false);
  return 0;
}

int IrcConnection::OnEventUser(std::string& line) {
  // A signed-on user would only use it to turn itself into a hidden
  // audience member under a fresh nickname.
  if (serverLink != nullptr) return 0;
  if (registered) {
    SendOwnError(kErrAlreadyRegistered);
    return 0;
  }
  {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    if (!theIrcConfig().specialEvent) {
      SendLine("ERROR :Server has not been placed in SpecialEvent mode");
      return 0;
    }
  }

  const std::int32_t number = EventUserCounter().Increment();
  // NICK, USER and JOIN each take the IRC state lock themselves, so none is
  // held across them.
  std::string nickLine = Format("U%07i", kFirstEventNumber - number);
  if (OnNick(nickLine) == -1) return -1;
  {
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    if (IrcUser* user = FindUser(nick); user != nullptr && user->connectionId == GetConnectionId()) {
      user->eventUser = true;
      user->audience = true;
    }
  }
  std::string userLine = Format("%s x x :%s", "EventUser", WithoutColon(line).c_str());
  if (OnUser(userLine) == -1) return -1;
  webClient = true;
  std::string joinLine = "#event";
  return OnJoin(joinLine);
}
