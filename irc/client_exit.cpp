// How users leave: QUIT, the internal quit (ping time-out, flood, end of
// stream, a broken connection), and ExitClient, the one place that takes a
// user out of its rooms, the WHOWAS history, its server's nick list and the
// network before the record is deleted.
#include <algorithm>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/message.h"
#include "runtime/process_settings.h"

namespace {

// An IRC line holds 510 bytes before its CR LF; a long QUIT reason is cut
// rather than letting the closing line overrun what a client may read.
std::string ClosingLine(std::string line) {
  if (line.size() > 510) line.resize(510);
  return line;
}

bool IsDiagnosticsRoom(const std::string& name) { return name == GetServicesDiagnosticsChannel(); }

}  // namespace

std::string ClosingLinkLine(const IrcUser& user) {
  return ClosingLine(Format("ERROR :Closing Link: %s[%s@%s] (%s)", user.provisionalNick ? "" : user.nick.c_str(),
                            user.userName.c_str(), user.GetDisplayHost().c_str(), user.quitReason.c_str()));
}

int IrcConnection::ExitClient(IrcUser* user, const std::string& reason, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  IrcServer* ircServer = GetIrcServer();
  if (ircServer == nullptr) ircServer = user->server;

  // A kill counts as local only when a local user killed a local user; the
  // other servers then need the QUIT, as no KILL line told them.
  const bool localKill = user->killed && !user->remote && user->killedBy != nullptr && !user->killedBy->remote;
  if (user->quitReason.empty()) user->quitReason = reason.empty() ? user->nick : reason;

  if (user->registered && !user->remote && !user->serviceAgent && !user->audience && ircServer != nullptr) {
    std::string notice = Format("*** Notice -- Client exiting: %s (%s@%s)", user->provisionalNick ? "*" : user->nick.c_str(),
                                user->userName.c_str(), user->GetDisplayHost().c_str());
    if (!user->quitReason.empty()) notice += " [" + user->quitReason + "]";
    ircServer->SendServerNotice(user, notice, guard, false, true);
  }

  const std::string quitText = user->kLined ? std::string("K-lined") : user->quitReason;
  auto quit = MakeMessage<PrefixedMessage>("QUIT :" + quitText, user);
  // A QUIT that came over a link is not sent back over it.
  const int ownLinkId = serverLink != nullptr ? GetConnectionId() : 0;

  for (const std::string& name : user->joinedChannels) {
    IrcChannel* channel = FindChannel(name);
    if (channel == nullptr) continue;
    const bool diagnostics = IsDiagnosticsRoom(channel->GetName());
    if (!IrcChannel::IsHidden(name) && !user->audience && (!user->serviceAgent || diagnostics)) {
      if (user->killed)
        channel->SendToMembers(quit.get(), user, kToLocalMembers, user->remote ? 0 : user->connectionId);
      else
        channel->SendToMembers(quit.get(), user, kToOtherMembers, ownLinkId);
    }
    channel->RemoveMember(user->nick);
    if (channel->GetVisibleMemberCount() == 0) {
      if (!channel->registeredChannel) {
        if (channel->GetMemberCount() == 0) delete channel;
      } else if (channel->inviteOnly) {
        channel->Mode("-i", config.GetServerName(), nullptr);
      }
    }
  }
  user->joinedChannels.clear();

  if (user->nickConflict && config.useRegisteredNicks) config.RemoveNickEnforcement(user->nick);
  if (user->registered && !user->provisionalNick && !config.specialEvent) AddWhowasEntry(user->nick, *user);

  bool serverFound = false;
  if (user->remote && !user->split) {
    if (ServerLink* home = config.FindServer(user->serverName, kScopeAny, kAnyLinkState);
        home != nullptr && EqualsNoCase(home->name, user->serverName)) {
      serverFound = true;
      auto& nicks = home->nicks;
      auto found = std::find_if(nicks.begin(), nicks.end(),
                                [&](const std::string& entry) { return EqualsNoCase(entry, user->nick); });
      if (found != nicks.end())
        nicks.erase(found);
      else if (config.audit)
        LogLine("SIGNOFFERROR %s %s", user->nick.c_str(), user->host.c_str());
    }
  }

  if (!user->remote) {
    const std::string closing = ClosingLinkLine(*user);
    if (user->connectionId == GetConnectionId()) {
      SendLine(closing);
    } else {
      auto message = MakeMessage<Message>(closing);
      user->Send(message.get());
    }
  }
  if (!serverFound && config.audit)
    LogLine("SIGNOFF %s %s \"%s\"", user->nick.c_str(), user->host.c_str(), quitText.c_str());

  // What the links need is read before the record goes.
  const bool tellLinks = user->registered && (!user->killed || localKill);
  const int userLinkId = user->remote ? user->connectionId : 0;
  delete user;

  if (tellLinks && ircServer != nullptr) {
    for (const auto& link : config.serverLinks) {
      if (link->state != kLinkLinked || link->connectionId == 0) continue;
      if (link->connectionId == ownLinkId || link->connectionId == userLinkId) continue;
      static_cast<ServerThread*>(ircServer)->SendTo(link->connectionId, quit.get());
    }
  }
  return serverFound ? 0 : -1;
}

int IrcConnection::OnQuit(std::string& line) {
  if (stateMachine.state == 1) return serverLink != nullptr ? 0 : -1;
  if (serverLink == nullptr) {
    if (quitProcessed) return -1;
    quitProcessed = true;
  }
  const std::string reason = WithoutColon(line);
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* user = FindUser(nick);
  if (user == nullptr) {
    if (serverLink != nullptr || registered) return 0;
    SendLine(ClosingLine(Format("ERROR :Closing Link: [unknown@%s] (%s)", peerHost.c_str(), reason.c_str())));
    if (theIrcConfig().audit) LogLine("SIGNOFF unknown %s \"%s\"", peerHost.c_str(), reason.c_str());
    return -1;
  }
  if (serverLink == nullptr && user->connectionId != GetConnectionId()) return -1;
  ExitClient(user, reason, &guard);
  return serverLink != nullptr ? 0 : -1;
}

int IrcConnection::OnInternalQuit(std::string& line) { return OnQuit(line); }
