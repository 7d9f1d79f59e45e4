// KILL and the one routine that carries out every kill of this server:
// those operators order, those other servers relay, and those the server
// decides itself (nick collisions, a user named like a linking server).
//
// Both take the IRC state lock exclusively: a kill deletes a user record.
#include <cstdint>
#include <string>

#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "platform/socket.h"
#include "runtime/locks.h"
#include "runtime/message.h"

namespace {

// How far KILL follows a victim's recent nick changes.
constexpr int kKillChaseSteps = 9999;

// The parts of a kill: the killer's name, the path the kill travelled and
// the reason given.
struct KillParts {
  std::string killerName;
  std::string path;
  std::string reason;
};

// A relayed reason comes in parentheses; one of each is taken off.
std::string Unparenthesised(std::string reason) {
  if (!reason.empty() && reason.front() == '(') reason.erase(0, 1);
  if (!reason.empty() && reason.back() == ')') reason.pop_back();
  return reason;
}

// The text of a relayed KILL line is "<path>!<killer> (<reason>)". The
// path is cut at the last "!" of the first word, not where the killer's
// nick first occurs: a path may hold the nick earlier (a server named like
// it) or not at all.
void SplitRelayedText(const std::string& text, std::string& path, std::string& reason) {
  const std::size_t blank = text.find(' ');
  const std::string head = text.substr(0, blank);
  std::string rest = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  StripLeadingBlanks(rest);
  reason = Unparenthesised(rest);
  const std::size_t bang = head.rfind('!');
  path = bang == std::string::npos ? std::string() : head.substr(0, bang);
}

KillParts DeriveKillParts(const IrcUser* killer, const std::string& text, std::int32_t mode) {
  KillParts parts;
  if (killer != nullptr && !killer->remote) {
    parts.killerName = killer->nick;
    parts.reason = text;
  } else if (killer != nullptr) {
    parts.killerName = killer->nick;
    SplitRelayedText(text, parts.path, parts.reason);
  } else if ((mode & 1) != 0) {
    const std::size_t blank = text.find(' ');
    parts.path = text.substr(0, blank);
    parts.reason = blank == std::string::npos ? std::string() : Unparenthesised(text.substr(blank + 1));
    const std::size_t bang = parts.path.rfind('!');
    parts.killerName = bang == std::string::npos ? parts.path : parts.path.substr(bang + 1);
  } else {
    parts.killerName = theIrcConfig().GetServerName();
    parts.reason = text;
  }
  return parts;
}

}  // namespace

int IrcConnection::OnKill(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  const bool fromLink = serverLink != nullptr;
  IrcUser* sender = FindUser(nick);
  if (!fromLink && sender == nullptr) return 0;
  // A peer speaks for its servers and its operators; a kill in the name of
  // any other user of it is not one a server would relay.
  if (fromLink && sender != nullptr && !(sender->remote && sender->isOperator)) return 0;

  std::string text;
  const std::string victimNick = SplitWord(line, text);
  StripColon(text);
  if (victimNick.empty()) {
    if (sender != nullptr) SendNumericError(sender, kErrNeedMoreParams, "KILL");
    return 0;
  }
  if (!fromLink && !sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return 0;
  }
  IrcUser* victim = FindUser(victimNick);
  if (victim == nullptr) victim = FindUserChasing(victimNick, kKillChaseSteps);
  if (victim == nullptr) {
    if (sender != nullptr) SendNumericError(sender, kErrNoSuchNick, victimNick);
    return 0;
  }

  if (sender != nullptr) {
    const std::string& me = theIrcConfig().GetServerName();
    const bool global = sender->remote || sender->globalOperator || sender->serviceAgent;
    if (!global && victim->remote) {
      SendNoticeTo(sender->nick, Format("Nick [%s] isn't on your server", victim->nick.c_str()), me);
      return 0;
    }
    if (victim->serviceAgent && (!IsLocalAdminOperator(sender) || victim->remote)) {
      SendNoticeTo(sender->nick,
                   Format("***Notice -- must be an administrator on %s in order to KILL its service agent",
                          victim->serverName.c_str()),
                   me);
      return 0;
    }
  }
  KillUser(victim, sender, text, &guard, 1);
  return 0;
}

int IrcConnection::KillUser(IrcUser* victim, IrcUser* killer, const std::string& text, TableLockGuard* guard,
                            std::int32_t mode) {
  IrcConfig& config = theIrcConfig();
  const std::string me = config.GetServerName();
  IrcServer* ircServer = GetIrcServer();

  KillParts parts = DeriveKillParts(killer, text, mode);
  const bool localKill = killer != nullptr && !killer->remote && !victim->remote;
  const std::string quitReason =
      localKill ? Format("Local kill by %s (%s)", parts.killerName.c_str(), parts.reason.c_str())
                : Format("Killed (%s (%s))", parts.killerName.c_str(), parts.reason.c_str());
  victim->quitReason = quitReason;
  victim->killed = true;
  victim->killedBy = killer;

  if (parts.path.empty()) parts.path = killer != nullptr ? killer->GetDisplayHost() : me;
  const std::string killerSuffix = killer != nullptr ? "!" + parts.killerName : std::string();
  if (ircServer != nullptr)
    ircServer->SendServerNotice(killer,
                                Format("*** Notice -- Received KILL message for %s. From %s Path: %s (%s)",
                                       victim->nick.c_str(), parts.killerName.c_str(),
                                       (parts.path + killerSuffix).c_str(), parts.reason.c_str()),
                                guard, true, false);

  if (victim->remote && victim->connectionId != GetConnectionId()) {
    net::Endpoint local;
    std::string address;
    if (fd() >= 0 && net::LocalAddress(fd(), &local)) address = net::DottedAddress(local.address);
    parts.path = me + "[" + address + "]" + (parts.path.empty() ? std::string() : "!" + parts.path);
  }

  const std::string killLine = Format("KILL %s :%s (%s)", victim->nick.c_str(), (parts.path + killerSuffix).c_str(),
                                      parts.reason.c_str());
  auto message = killer != nullptr ? MakeMessage<PrefixedMessage>(killLine, killer, "", true)
                                   : MakeMessage<PrefixedMessage>(killLine, me);
  // Read before the exit: the killer may be the victim.
  const int origin = killer != nullptr ? killer->connectionId : GetConnectionId();

  if (victim->remote) {
    ExitClient(victim, quitReason, guard);
  } else {
    const int victimConnection = victim->connectionId;
    victim->Send(message.get());
    victim->quitReason = quitReason;
    ExitClient(victim, quitReason, guard);
    if (ircServer != nullptr) ircServer->Disconnect(victimConnection);
  }

  if (localKill || ircServer == nullptr) return 0;
  for (const auto& link : config.serverLinks) {
    if (link->state != kLinkLinked || link->connectionId == 0 || link->connectionId == origin) continue;
    ircServer->SendTo(link->connectionId, message.get());
  }
  return 0;
}
