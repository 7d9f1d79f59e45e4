// How servers leave the network: an operator's SQUIT, a link that closes or
// breaks, a link the handshake refuses after all, and the netsplit that all
// of them end in, RemoveServer, which takes a server and everything behind
// it off this side and tells the rest of the network.
#include <algorithm>
#include <ctime>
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
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/message.h"
#include "runtime/process_settings.h"

namespace {

// A link that closed or broke is dialled again no sooner than this plus its
// connect frequency.
constexpr std::time_t kRelinkDelay = 120;

}  // namespace

bool IrcConnection::RemoveServer(ServerLink* server, const std::string& squitReason, const std::string& quitReason,
                                 TableLockGuard* guard, bool tellThisLink) {
  if (server == nullptr) server = serverLink;
  if (server == nullptr) return false;
  IrcConfig& config = theIrcConfig();
  server->closing = true;
  if (server->state != kLinkLinked) {
    server->Reset();
    return false;
  }
  const bool direct = server->throughLink == nullptr;
  if (IrcServer* ircServer = GetIrcServer()) ircServer->serverCount.fetch_sub(1);
  if (direct && config.audit) LogLine("SERVERDISCONN %s %s", server->name.c_str(), server->host.c_str());

  // The servers furthest away go first; each leaves its uplink's list.
  const std::list<ServerLink*> children = server->children;
  for (ServerLink* child : children) RemoveServer(child, squitReason, quitReason, guard, tellThisLink);

  while (!server->nicks.empty()) {
    const std::string nick = server->nicks.front();
    server->nicks.erase(server->nicks.begin());
    IrcUser* user = FindUser(nick);
    if (user == nullptr) continue;
    if (EqualsNoCase(user->serverName, server->name)) {
      user->split = true;
      ExitClient(user, quitReason, guard);
    } else {
      // A stale entry: the user now sits on another server, whose nick
      // list it must still leave when it goes.
      user->split = false;
    }
  }

  // The servers on the far side of the split hear of it from the one that
  // did it, so the SQUIT never goes back towards the removed server; it goes
  // back over this connection only when the split was asked for over it and
  // the sender would otherwise keep the removed servers.
  auto squit = MakeMessage<PrefixedMessage>(Format("SQUIT %s :%s", server->name.c_str(), squitReason.c_str()),
                                            std::string());
  for (const auto& link : config.serverLinks) {
    if (link->connectionId == server->connectionId) continue;
    if (!tellThisLink && link->connectionId == GetConnectionId()) continue;
    link->Send(squit.get());
  }

  if (direct) {
    server->lastConnectTime = Clock::Now();
  } else {
    server->deleteOnRemoval = true;
  }
  bool deleted = false;
  if (server->deleteOnRemoval) {
    if (!direct) {
      if (server->uplink != nullptr) server->uplink->children.remove(server);
      delete server;
      deleted = true;
    } else {
      for (auto it = config.serverLinks.begin(); it != config.serverLinks.end(); ++it) {
        if (it->get() != server) continue;
        if (serverLink == server) serverLink = nullptr;
        config.serverLinks.erase(it);
        deleted = true;
        break;
      }
      if (!deleted) server->Reset();
    }
  } else {
    server->Reset();
  }

  if (!config.useRegisteredNicks && !config.servicesNick.empty() && FindUser(config.servicesNick) == nullptr)
    config.servicesNick.clear();
  return deleted;
}

// The link half of a connection's end: the servers behind it leave the
// network. Nothing happens when this connection no longer carries a live
// record: its link was split already (by SQUIT, a ping time-out or a
// refusal), the record was dropped, or another connection has it now.
bool IrcConnection::EndLink(const LinkEndTexts& texts, bool delayNextConnect) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  ServerLink* record = serverLink;
  if (record == nullptr) return false;
  IrcConfig& config = theIrcConfig();
  if (!IsConfiguredLink(record)) {
    // Dropped from the configuration while it was being dialled: it is
    // kept only until it is idle, which it is now.
    for (const auto& retired : config.retiredLinks)
      if (retired.get() == record) record->Reset();
    serverLink = nullptr;
    return false;
  }
  if (record->connectionId != GetConnectionId() || record->state == kLinkNotLinked) return false;
  const std::string name = record->name;
  const std::string text = texts.text(*record);
  TellLinkEvent(text, &guard, true);
  const bool deleted =
      RemoveServer(record, texts.squitReason(*record), Format("%s %s", config.GetServerName().c_str(), name.c_str()),
                   &guard);
  // A delay set by the handshake's own refusal may be the longer one.
  if (!deleted && delayNextConnect)
    record->lastConnectTime = std::max(record->lastConnectTime, Clock::Now() + kRelinkDelay);
  registered = false;
  return true;
}

int IrcConnection::OnPeerClosed(std::string&) {
  if (Settings().debug.load()) Log(kLogDebug, "EOF in IRC stream to %d", GetConnectionId());
  if (serverLink != nullptr) {
    const auto closed = [](const ServerLink& record) {
      return Format("Server %s closed the connection", record.name.c_str());
    };
    EndLink({closed, closed}, true);
    return -1;
  }
  std::string reason = "EOF from client";
  OnInternalQuit(reason);
  return -1;
}

int IrcConnection::OnSocketError(std::string&) {
  if (Settings().debug.load()) Log(kLogDebug, "Error in IRC stream to %s", peerHost.c_str());
  if (serverLink == nullptr && !outgoing) {
    std::string reason = "Connection reset by peer (TCP/IP connection broken)";
    OnInternalQuit(reason);
    return -1;
  }
  // An outgoing connection without its record has nothing of a link's to
  // undo; a configured link found by the peer's host name may well be live
  // through another connection, so it is left alone.
  if (serverLink == nullptr) return -1;
  const bool wasRegistered = registered;
  const std::string host = peerHost;
  const std::string address = peerAddress.empty() ? peerHost : peerAddress;
  const auto text = [&](const ServerLink& record) {
    return wasRegistered ? Format("Lost connection to %s[%s]", record.name.c_str(), host.c_str())
                         : Format("No response from %s[%s], closing link", record.name.c_str(), address.c_str());
  };
  const auto squitReason = [](const ServerLink& record) { return "Lost connection to " + record.name; };
  EndLink({text, squitReason}, wasRegistered);
  registered = false;
  return -1;
}

// ---------------------------------------------------------------- SQUIT

int IrcConnection::OnSquit(std::string& text) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  const std::string& me = config.GetServerName();
  IrcUser* sender = FindUser(nick);
  const bool overLink = serverLink != nullptr;
  if (!overLink) {
    if (sender == nullptr) return 0;
    if (!sender->isOperator) {
      SendNumericError(sender, kErrNoPrivileges);
      return 0;
    }
  } else if (sender != nullptr && !sender->isOperator) {
    // A peer forwards SQUIT only for its operators; from anybody else it
    // would let a remote user cut our links.
    return 0;
  }

  std::string name;
  std::string reason;
  std::string rest = text;
  StripLeadingBlanks(rest);
  if (!rest.empty() && rest[0] == ':') {
    reason = rest.substr(1);
  } else {
    name = SplitWord(rest, reason);
    StripColon(reason);
  }
  if (reason.empty() && sender != nullptr) reason = sender->nick;

  ServerLink* target = nullptr;
  if (name.empty() || EqualsNoCase(name, me)) {
    if (!overLink) {
      // An operator quitting "this server" leaves it.
      quitProcessed = true;
      ExitClient(sender, reason, &guard);
      return -1;
    }
    target = serverLink;
  } else {
    target = config.FindServerNamed(name, kScopeAny, kLinkLinked);
    if (target == nullptr) {
      if (sender != nullptr) SendNumericError(sender, kErrNoSuchServer, name);
      return 0;
    }
  }
  const std::string targetName = target->name;
  const std::string splitReason =
      Format("%s %s", target->uplinkName.empty() ? me.c_str() : target->uplinkName.c_str(), targetName.c_str());

  if (target->throughLink != nullptr) {
    if (!overLink && !sender->globalOperator) {
      SendNumericError(sender, kErrNoPrivileges);
      return 0;
    }
    if (serverLink != target->throughLink) {
      ForwardToServer(sender, targetName, "SQUIT", Format("%s :%s", targetName.c_str(), reason.c_str()), false);
      return 0;
    }
    // The server on the far side split it off and tells us so.
    RemoveServer(target, reason, splitReason, &guard);
    return 0;
  }

  if (sender != nullptr) {
    std::string notice = Format("Received SQUIT %s from %s", name.empty() ? targetName.c_str() : name.c_str(),
                                sender->nick.c_str());
    if (reason != sender->nick) notice += " (" + reason + ")";
    if (config.NetStyleAllows(2))
      SendGlobops(nullptr, me, notice, &guard, 1);
    else
      SendWallops(nullptr, notice, &guard, true);
  } else if (pingTimedOut && target == serverLink) {
    TellLinkEvent(Format("No response from %s[%s.%i], closing link", targetName.c_str(), target->peerAddress.c_str(),
                         static_cast<int>(target->peerPort)),
                  &guard, true);
  }

  const bool ownLink = target == serverLink;
  const int targetConnection = target->connectionId;
  // Asked for over another link, the split must reach the sender's side
  // too, or the servers there would keep the removed servers' users.
  RemoveServer(target, reason, splitReason, &guard, overLink && !ownLink);
  if (ownLink) {
    stateMachine.state = 1;
    registered = false;
    return -1;
  }
  if (IrcServer* server = GetIrcServer()) server->Disconnect(targetConnection);
  return 0;
}
