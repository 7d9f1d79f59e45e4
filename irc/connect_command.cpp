// CONNECT, an operator's request for a server link (here, or on the server
// that is to dial it), and the internal event that drops a direct link by
// name. Neither opens or closes anything itself: CONNECT marks the
// configured link and the automatic connect of the next housekeeping pass
// dials it; a dropped link's netsplit is done by its connection's end.
#include <string>
#include <utility>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/locks.h"

namespace {

struct ConnectRequest {
  std::string server;
  int port = 0;  // 0: the record keeps its port
  std::string remote;
};

// A port that does not fit a TCP port would be cut to another one when
// dialled, so it counts as no port at all. Leading zeros are allowed.
int PortFromDigits(const std::string& digits) {
  int value = 0;
  for (char c : digits) {
    value = value * 10 + (c - '0');
    if (value > 65535) return 0;
  }
  return value;
}

bool IsAllDigits(const std::string& word) {
  if (word.empty()) return false;
  for (char c : word)
    if (c < '0' || c > '9') return false;
  return true;
}

// "server [port] [remote server]": a second word of digits is the port and
// the third the remote server; any other second word is the remote server.
ConnectRequest ParseConnectRequest(const std::string& text) {
  ConnectRequest request;
  std::string rest;
  request.server = SplitWord(text, rest);
  const std::vector<std::string> words = SplitWords(rest, " :");
  const std::string second = words.size() > 0 ? words[0] : std::string();
  const std::string third = words.size() > 1 ? words[1] : std::string();
  if (IsAllDigits(second)) {
    request.port = PortFromDigits(second);
    request.remote = third;
  } else {
    request.remote = second;
  }
  return request;
}

void Notice(IrcConnection& connection, IrcUser* to, const std::string& text) {
  connection.SendNoticeTo(to->nick, text, IrcConnection::GetServerName());
}

// Tells to that a server of that name is linked somewhere in the tree, when
// one is. A server behind another link has no host of its own, so the
// configured entry of its name, when there is one, shows the host.
bool TellIfLinked(IrcConnection& connection, IrcUser* to, const std::string& name) {
  const IrcConfig& config = theIrcConfig();
  ServerLink* linked = config.FindServer(name, kScopeAny, kLinkLinked);
  if (linked == nullptr) return false;
  ServerLink* configured = config.FindServer(linked->name, kScopeDirect, kAnyLinkState);
  const ServerLink* shown = configured != nullptr ? configured : linked;
  Notice(connection, to,
         Format("*** Notice -- *@%s[%s] is already connected.", shown->name.c_str(), shown->host.c_str()));
  return true;
}

// The request is this server's own: marks the configured link so that the
// next automatic connect pass dials it without waiting for its frequency.
void MarkLinkForConnect(IrcConnection& connection, IrcUser* sender, const ConnectRequest& request,
                        TableLockGuard* guard) {
  ServerLink* record = theIrcConfig().FindServer(request.server, kScopeAny, kAnyLinkState);
  if (record == nullptr) {
    Notice(connection, sender, Format("Connect: Host %s not listed in configuration", request.server.c_str()));
    return;
  }
  if (TellIfLinked(connection, sender, request.server)) return;

  if (request.port != 0) record->port = request.port;
  record->lastConnectTime = 0;
  if (record->host.empty()) {
    const std::string& me = IrcConnection::GetServerName();
    Notice(connection, sender,
           Format("*** Notice -- Cannot connect to server %s. %s has no hostname information for %s",
                  record->name.c_str(), me.c_str(), record->name.c_str()));
    return;
  }
  record->connectRequested = true;
  if (!sender->remote) {
    Notice(connection, sender,
           Format("*** Notice -- Connecting to *@%s[%s].", record->name.c_str(), record->host.c_str()));
  } else {
    connection.SendWallops(
        nullptr, Format("Remote CONNECT %s %i from %s", record->name.c_str(), record->port, sender->nick.c_str()),
        guard, true);
  }
}

}  // namespace

int IrcConnection::OnConnectCommand(std::string& line) {
  // The request changes a link record, so the whole run holds the state
  // lock exclusively.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  // On a link the parser has already checked that the prefix lies behind
  // it; a prefix that names a server and no user asks for nothing.
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  if (!sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return 0;
  }
  ConnectRequest request = ParseConnectRequest(line);
  if (request.server.empty()) {
    SendNumericError(sender, kErrNeedMoreParams, "CONNECT");
    return 0;
  }

  if (!request.remote.empty()) {
    if (!sender->remote && !sender->globalOperator) {
      SendNumericError(sender, kErrNoPrivileges);
      return 0;
    }
    const IrcConfig& config = theIrcConfig();
    const std::string& me = config.GetServerName();
    // Operators write the two names either way round: the one that is not
    // us, or not reachable, is taken for the server to link.
    if (!HostMask(request.remote).Match(me) &&
        (HostMask(request.server).Match(me) || config.FindServer(request.remote, kScopeAny, kLinkLinked) == nullptr))
      std::swap(request.server, request.remote);
    if (TellIfLinked(*this, sender, request.server)) return 0;
    if (ForwardToServer(sender, request.remote, "CONNECT", line, false) != 0) return 0;
  }
  MarkLinkForConnect(*this, sender, request, &guard);
  return 0;
}

int IrcConnection::OnDropLink(std::string& line) {
  std::string name = line;
  if (!name.empty() && name[0] == '@') name.erase(0, 1);
  // Checked after the "@" is gone: an empty mask would match the first
  // link of all.
  if (name.empty()) return 0;

  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  ServerLink* link = theIrcConfig().FindServer(name, kScopeDirect, kAnyLinkState);
  if (link == nullptr) {
    if (sender != nullptr) SendNumericError(sender, kErrNoSuchServer, name);
    return 0;
  }
  if (link->state != kLinkLinked) {
    if (sender != nullptr) SendNumericError(sender, kErrAlreadyRegistered);
    return 0;
  }
  // The connection's end of stream then takes the link down.
  if (IrcServer* server = GetIrcServer()) server->Disconnect(link->connectionId);
  return 0;
}
