// Handlers of commands whose behaviour is built with the features they
// belong to (registration, users, rooms, links, operator commands). Until
// then each answers as an unknown word would: 421 to a known user, nothing
// to a connection without one.
#include <string>

#include "irc/command_helpers.h"
#include "irc/command_table.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"

int IrcConnection::AnswerUnknown() {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  if (IrcUser* user = FindUser(nick))
    SendLine(FormatNumericLine(NumericKind::kError, kErrUnknownCommand, theIrcConfig().GetServerName(), user->nick,
                               command));
  return 0;
}

int IrcConnection::OnGuest(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnDeliverReply(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnCleanDead(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnChallenge(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnSetNickServ(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnKillGhosts(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnServices(std::string&) { return AnswerUnknown(); }
