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
int IrcConnection::OnAdmin(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnInfo(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnVersion(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnStats(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnSummon(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnUsers(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnTime(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnRehash(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnUserhost(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnHelp(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnDie(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnShun(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnSilence(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnCleanDead(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnChallenge(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnSetNickServ(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnKillGhosts(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnServices(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnSpecialEvent(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnEventUser(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnEventOpen(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnEventClose(std::string&) { return AnswerUnknown(); }
