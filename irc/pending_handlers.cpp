// Handlers of commands whose behaviour is built with the features they
// belong to (registration, users, rooms, links, operator commands). Until
// then each answers as an unknown word would: 421 to a known user, nothing
// to a connection without one. The connection's own exit handlers live here
// too, in the form that holds while no user record can exist yet.
#include <string>

#include "irc/command_table.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"

namespace {
// An IRC line holds 510 bytes before its CR LF; a long QUIT reason is cut
// rather than letting the closing line overrun what a client may read.
std::string ClosingLine(std::string line) {
  if (line.size() > 510) line.resize(510);
  return line;
}
}  // namespace

int IrcConnection::AnswerUnknown() {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  if (nick.empty()) return 0;
  if (auto* user = static_cast<IrcUser*>(UserTable().Find(nick)))
    SendNumericLine(user->nick, 421, command + " :Unknown command");
  return 0;
}

bool IrcConnection::RelayNumeric(const std::string&, int, const std::string&) {
  // Nothing to relay to before users of other servers exist.
  return false;
}

void IrcConnection::SendLinkIntroduction(ServerLink* link) {
  Log(kLogDebug, "Link to %s opened; the link handshake is not available", link->name.c_str());
}

int IrcConnection::OnQuit(std::string& line) {
  if (stateMachine.state == 1) return serverLink != nullptr ? 0 : -1;
  if (serverLink == nullptr) {
    if (quitProcessed) return -1;
    quitProcessed = true;
  }
  std::string reason = line;
  if (!reason.empty() && reason[0] == ':') reason.erase(0, 1);
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  auto* user = nick.empty() ? nullptr : static_cast<IrcUser*>(UserTable().Find(nick));
  if (user == nullptr) {
    if (serverLink != nullptr || registered) return 0;
    SendLine(ClosingLine(Format("ERROR :Closing Link: [unknown@%s] (%s)", peerHost.c_str(), reason.c_str())));
    if (theIrcConfig().audit) LogLine("SIGNOFF unknown %s \"%s\"", peerHost.c_str(), reason.c_str());
    return -1;
  }
  if (serverLink == nullptr && user->connectionId != GetConnectionId()) return -1;
  if (user->quitReason.empty()) user->quitReason = reason.empty() ? user->nick : reason;
  if (serverLink == nullptr)
    SendLine(ClosingLine(Format("ERROR :Closing Link: %s[%s@%s] (%s)", user->provisionalNick ? "" : user->nick.c_str(),
                                user->userName.c_str(), user->host.c_str(), user->quitReason.c_str())));
  delete user;
  return serverLink != nullptr ? 0 : -1;
}

int IrcConnection::OnInternalQuit(std::string& line) { return OnQuit(line); }

int IrcConnection::OnPeerClosed(std::string&) {
  // The connection has ended: a user it carried leaves with it.
  if (serverLink != nullptr || nick.empty()) return -1;
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  auto* user = static_cast<IrcUser*>(UserTable().Find(nick));
  if (user != nullptr && user->connectionId == GetConnectionId()) delete user;
  return -1;
}

int IrcConnection::OnSocketError(std::string& line) { return OnPeerClosed(line); }

int IrcConnection::OnDropLink(std::string&) { return -1; }
int IrcConnection::OnGuest(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnServer(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnSquit(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnWhowas(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnKill(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnIson(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnDeliverReply(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnAdmin(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnInfo(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnVersion(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnStats(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnSummon(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnUsers(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnLinks(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnTime(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnKline(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnUnkline(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnAkill(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnRakill(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnClearAkills(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnRehash(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnUserhost(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnTrace(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnConnectCommand(std::string&) { return AnswerUnknown(); }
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
