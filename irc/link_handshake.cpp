// SERVER: the handshake of a new direct link (the peer's PASS came first and
// said what kind of peer it is), and the servers a linked peer introduces
// behind itself. Every refusal is told three ways: a server notice, an audit
// line and, to a peer that is still unregistered, an ERROR line.
#include <cstdlib>
#include <string>

#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/message.h"

namespace {
// Handles SERVER lines by changing the shared link records while the user table is locked
// exclusively. The line is parsed once, then the connection's state picks the path: an
// unregistered connection tries to become a direct link, and a registered link adds a server
// behind itself. Both paths settle name conflicts and the services nick before a record becomes
// kLinkLinked, and then relay the introduction to the other links. The lock guard travels with the
// calls because the password check gives the lock up while it sleeps, so a record pointer held
// across that call needs a fresh look.
constexpr int kMaxBadLinkPasswords = 10;
constexpr std::int64_t kLockoutPauseMs = 60000;
constexpr std::int64_t kBadPasswordPauseMs = 5000;
constexpr std::time_t kReconfigureDelay = 300;

// Splits off the name and the hop count and keeps the rest as description: "hub.example 1 :Main
// hub" gives hub.example, 1 and "Main hub". A missing or non-numeric hop count becomes 0 through
// atoi and is not refused.
LinkIntroduction ParseIntroduction(const std::string& line) {
  LinkIntroduction intro;
  std::string rest;
  intro.name = SplitWord(line, rest);
  std::string hops = SplitWord(rest, intro.description);
  intro.hops = std::atoi(hops.c_str());
  StripColon(intro.description);
  // Network style 0 carries the services nick at the end of the description, behind
  // ServicesMarker. The last marker counts, so an earlier one stays part of the text. A marker
  // with nothing after it sets providesServices but leaves the nick empty, which
  // CheckServicesAgent lets through.
  if (theIrcConfig().netStyle == 0) {
    const std::size_t marker = intro.description.rfind(ServicesMarker);
    if (marker != std::string::npos) {
      intro.providesServices = true;
      intro.servicesNick = intro.description.substr(marker + std::string(ServicesMarker).size());
      // Cut only after the nick has been copied out, since this removes the marker and all that
      // follows it.
      intro.description.resize(marker);
    }
  }
  return intro;
}

ServerLink* FindNamed(const std::string& name, int scope, int state) {
  return theIrcConfig().FindServerNamed(name, scope, state);
}

// Compares addresses and never follows the pointer, so it can be asked about a record that a
// configuration load may have removed.
bool IsConfigured(const ServerLink* record) {
  for (const auto& link : theIrcConfig().serverLinks)
    if (link.get() == record) return true;
  return false;
}

void Audit(const char* word, const std::string& name, const std::string& host) {
  if (theIrcConfig().audit) LogLine("%s %s %s", word, name.c_str(), host.c_str());
}

// "SERVER <name> <hops> :<description>" from prefix to every linked direct
// link but the one on exceptId.
void RelayIntroduction(const ServerLink& record, const std::string& prefix, int exceptId) {
  // The receiver is one step further away, so a server recorded with 1 hop is announced with 2.
  auto message = MakeMessage<PrefixedMessage>(
      Format("SERVER %s %i :%s", record.name.c_str(), record.hops + 1, record.GetDescription().c_str()), prefix);
  // The link that brought the introduction is left out. A peer running this same code would find
  // the echoed name already in use and take the link down.
  for (const auto& link : theIrcConfig().serverLinks)
    if (link->connectionId != exceptId) link->Send(message.get());
}
}  // namespace

void IrcConnection::TellLinkEvent(const std::string& text, TableLockGuard* guard, bool global) {
  if (global) SendGlobops(nullptr, theIrcConfig().GetServerName(), text, guard, 2);
  if (IrcServer* server = GetIrcServer())
    server->SendServerNotice(nullptr, "*** Notice -- " + text, guard, true, false);
}

int IrcConnection::OnServer(std::string& line) {
  // Exclusive, because the paths below rewrite link records, add servers and may kill users.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  const LinkIntroduction intro = ParseIntroduction(line);
  if (intro.name.empty()) return 0;
  if (registered && serverLink == nullptr) {
    if (IrcUser* user = FindUser(nick)) SendNumericError(user, kErrAlreadyRegistered);
    return 0;
  }
  // AcceptDirectLink sets both registered and serverLink, so the first SERVER line of a connection
  // falls through to it and later ones end up here.
  if (serverLink != nullptr && registered) return IntroduceBehindLink(intro, &guard);
  return AcceptDirectLink(intro, &guard);
}

// Keeps one services nick for the whole network, compared without case: if "NickServ" is in use,
// "nickserv" passes and "Helper" is refused. On false the notices are already out, but ending the
// link is left to the caller.
bool IrcConnection::CheckServicesAgent(const std::string& name, const std::string& announced, bool direct,
                                       TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  if (announced.empty()) return true;
  // The first nick announced becomes the network's, and later servers are measured against it.
  if (config.servicesNick.empty()) {
    config.servicesNick = announced;
    return true;
  }
  if (EqualsNoCase(config.servicesNick, announced)) return true;
  const IrcUser* agent = FindUser(config.servicesNick);
  const std::string text = Format(
      "This server is receiving its Nickname services from %s (on %s).  Cannot connect to %s because it is using %s "
      "for Nickname Services (only one server on a network can provide Nickname Services%s",
      config.servicesNick.c_str(), agent != nullptr ? agent->serverName.c_str() : "?", name.c_str(), announced.c_str(),
      direct ? ". Cannot allow connection" : "(.Cannot allow connection");
  TellLinkEvent(text, guard, true);
  // A direct peer is still unregistered and gets the ERROR line itself. For a server behind a link
  // there is only the audit entry, and the caller removes the link.
  if (direct) {
    Audit("SERVERNICKFOCAL", name, peerHost);
    SendLine(FitLine("ERROR :" + text));
  } else if (config.audit) {
    LogLine("SERVERBADFOCAL %s %s %s", name.c_str(), peerHost.c_str(), announced.c_str());
  }
  return false;
}

// A user named like a server that has just proved itself loses its nick:
// the server's name is the one the network must keep unique.
void IrcConnection::KillServerNamedUser(const std::string& name, TableLockGuard* guard) {
  // Names without a dot are passed over. Of the users found, only a remote one is killed.
  if (name.find('.') == std::string::npos) return;
  IrcUser* user = FindUser(name);
  if (user == nullptr || !user->remote) return;
  KillUser(user, nullptr, "Nick collision -- with server of same name", guard, 2);
}

// Runs the checks in order: name, configuration, network style, link state, password, services
// nick. The record is filled in only when all have passed. Returns -1 for a refusal and 0 for an
// established link.
int IrcConnection::AcceptDirectLink(const LinkIntroduction& intro, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  const std::string& name = intro.name;
  const std::string& me = config.GetServerName();
  if (EqualsNoCase(name, me)) {
    // Our own name coming back is a loop, not a server to add.
    SendLine(Format("ERROR :%s already exists", name.c_str()));
    Audit("SERVERALREADY", name, peerHost);
    return -1;
  }
  // The server is already reachable through another link. A direct link as well would give the
  // network two routes to it, so the existing one wins.
  if (ServerLink* existing = FindNamed(name, kScopeBehind, kLinkLinked)) {
    SendLine(FitLine(Format("ERROR :Server %s already exists. Attempt to activate direct link to %s which conflicts "
                            "with existing server %s behind %s",
                            name.c_str(), name.c_str(), existing->name.c_str(), existing->uplinkName.c_str())));
    Audit("SERVERALREADY", name, peerHost);
    return -1;
  }
  // Looks in any state, because a record waiting for its peer is not linked yet; the states are
  // told apart below.
  ServerLink* record = FindNamed(name, kScopeDirect, kAnyLinkState);
  if (record == nullptr) {
    SendLine("ERROR :Server not configured");
    TellLinkEvent(Format("Connection attempted from server %s[%s], which is not in the Servers Configuration  List",
                         name.c_str(), peerHost.c_str()),
                  guard, false);
    Audit("SERVERUNKNOWN", name, peerHost);
    return -1;
  }
  // Only this connection's own attempt may be undone by a refusal that
  // comes before the password: anyone can send a SERVER line.
  const bool ownAttempt = record->state == kLinkConnecting && record->connectionId == GetConnectionId();
  if (config.netStyle != peerNetStyle) {
    SendLine("ERROR :Incompatible network styles");
    if (ownAttempt) record->Reset();
    TellLinkEvent(Format("Cannot allow connection from server %s[%s] -- Incompatible network style", name.c_str(),
                         peerHost.c_str()),
                  guard, false);
    Audit("SERVERINCOMP", name, peerHost);
    return -1;
  }
  if (record->state == kLinkLinked) {
    SendLine(Format("ERROR :%s already exists", name.c_str()));
    Audit("SERVERALREADY", name, peerHost);
    return -1;
  }
  // Happens when both sides dial at once: if our attempt runs on connection 7 and the peer's own
  // call arrives as connection 12, then 12 is turned away and 7 goes on.
  if (record->state == kLinkConnecting && !ownAttempt) {
    SendLine(Format("ERROR :%s already exists(%s) (in progress)", name.c_str(), record->name.c_str()));
    Audit("SERVERINPROG", name, peerHost);
    return -1;
  }
  // After a failure the record may no longer exist, so nothing here touches it again.
  if (!CheckLinkPassword(record, guard)) return -1;
  record->badPasswordCount = 0;
  KillServerNamedUser(name, guard);
  // Comes after the password, because it may store the announced nick as the network's own.
  if (!CheckServicesAgent(name, intro.servicesNick, true, guard)) return -1;

  registered = true;
  record->state = kLinkLinked;
  record->connectionId = GetConnectionId();
  record->server = GetIrcServer();
  record->version = peerVersion;
  record->description = intro.description;
  record->hops = intro.hops;
  // Null marks a direct link. Servers behind it point here instead, which is how
  // SourceIsBehindLink tells what this peer may speak for.
  record->throughLink = nullptr;
  record->providesServices = intro.providesServices;
  record->servicesNick = intro.servicesNick;
  record->uplinkName = config.GetServerName();
  record->linkTime = Clock::Now();
  record->peerNetStyle = peerNetStyle;
  record->peerAddress = peerAddress;
  record->peerPort = static_cast<std::uint16_t>(peerPort);
  pingFrequency = record->pingFrequency;
  SetIdleTimeout(pingFrequency);
  if (IrcServer* server = GetIrcServer()) {
    // This server is not part of the count, so LUSERS adds one for it.
    server->serverCount.fetch_add(1);
    if (record->hub) server->rotationSlot.store(0);
  }
  // On an incoming connection our introduction goes out here, ahead of the burst, so that the peer
  // learns who is speaking before the data arrives.
  if (!outgoing) record->SendIntroduction();
  serverLink = record;
  SendBurst(record);

  const std::string text = Format("Link with %s[*@%s.%i] established.", name.c_str(),
                                  record->host.empty() ? peerHost.c_str() : record->host.c_str(), record->port);
  TellLinkEvent(text, guard, true);
  Audit("SERVERCONNECT", name, peerHost);
  RelayIntroduction(*record, config.GetServerName(), GetConnectionId());
  return 0;
}

// Expects the lock to be held and returns with it held, but may drop it in between for one or both
// pauses.
bool IrcConnection::CheckLinkPassword(ServerLink* record, TableLockGuard* guard) {
  // Copied now because the record may be gone after a pause, while the messages still need the
  // name.
  const std::string name = record->name;
  // The long pause starts when the count has reached 11. The lock is released for it, or
  // everything that needs the user table would stand still for a minute.
  if (record->badPasswordCount > kMaxBadLinkPasswords) {
    guard->Release();
    Clock::SleepMs(kLockoutPauseMs);
    guard->Acquire();
    // The record may have gone with a configuration load, or been linked
    // meanwhile by another connection.
    if (!IsConfigured(record) || (record->state != kLinkNotLinked && record->connectionId != GetConnectionId()))
      return false;
  }
  // An empty configured password matches nothing, so a record without one cannot be linked.
  if (!record->passwordIn.empty() && record->passwordIn == passPassword) return true;
  // Reset and count both happen before the lock is released, while the record is certain to exist.
  record->Reset();
  ++record->badPasswordCount;
  guard->Release();
  Clock::SleepMs(kBadPasswordPauseMs);
  guard->Acquire();
  SendLine("ERROR :Password not configured");
  Audit("SERVERBADPASS", name, peerHost);
  TellLinkEvent(Format("Incorrect password from server %s[%s]", name.c_str(), peerHost.c_str()), guard, false);
  return false;
}

int IrcConnection::IntroduceBehindLink(const LinkIntroduction& intro, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  const std::string& name = intro.name;
  const std::string uplinkName = nick.empty() ? config.GetServerName() : nick;
  // A leaf may have no servers behind it, so the attempt costs it the whole link and not just this
  // line.
  if (serverLink->leaf) {
    TellLinkEvent(Format("Invalid config. Attempt to place %s behind %s, which is not permitted to have downstream "
                         "servers",
                         name.c_str(), serverLink->name.c_str()),
                  guard, false);
    RemoveServer(nullptr, "Invalid network configuration", "Invalid network configuration", guard);
    Audit("SERVERINVALCONFIG", name, peerHost);
    return -1;
  }
  KillServerNamedUser(name, guard);
  // Searches direct and indirect servers alike. A name seen twice means two routes to one server,
  // and the link that brought the second is dropped.
  ServerLink* existing = FindNamed(name, kScopeAny, kLinkLinked);
  if (existing != nullptr || EqualsNoCase(name, config.GetServerName())) {
    const std::string text = Format(
        "Server %s already exists. Attempt to place %s behind %s conflicted with existing def behind %s", name.c_str(),
        name.c_str(), uplinkName.c_str(), existing != nullptr ? existing->uplinkName.c_str() : "");
    TellLinkEvent(text, guard, false);
    Log(kLogDebug, "%s", text.c_str());
    // Kept in a local so that the use after RemoveServer does not depend on what that call leaves
    // in serverLink.
    ServerLink* link = serverLink;
    if (!RemoveServer(nullptr, "Network is reconfiguring", "Network is reconfiguring", guard))
      link->lastConnectTime = Clock::Now() + kReconfigureDelay;
    Audit("SERVERALREADY", name, peerHost);
    return -1;
  }
  if (!CheckServicesAgent(name, intro.servicesNick, false, guard)) {
    RemoveServer(nullptr, "Invalid network configuration", "Invalid network configuration", guard);
    return -1;
  }

  // With B behind link A, this connection may place C behind A or B. An uplink on another link is
  // ignored, and the link stays up.
  ServerLink* uplink = FindNamed(uplinkName, kScopeAny, kLinkLinked);
  // A server named behind one this link does not carry has no place here.
  if (uplink == nullptr || (uplink != serverLink && uplink->throughLink != serverLink)) return 0;
  auto* record = new ServerLink(name, intro.hops, intro.description);
  record->connectionId = GetConnectionId();
  record->server = GetIrcServer();
  // Names the direct link however deep the server lies, while uplink names the next step: for C
  // behind B behind A, throughLink is A and uplink is B.
  record->throughLink = serverLink;
  record->version = serverLink->version;
  record->uplinkName = uplink->name;
  record->providesServices = intro.providesServices;
  record->servicesNick = intro.servicesNick;
  record->state = kLinkLinked;
  record->uplink = uplink;
  // The new record is hung under its uplink and not in serverLinks, which the relay loop reads as
  // the direct links.
  uplink->children.push_back(record);
  if (IrcServer* server = GetIrcServer()) server->serverCount.fetch_add(1);
  // Prefixed with the uplink's name, so that receivers place the server behind the right
  // neighbour.
  RelayIntroduction(*record, record->uplinkName, serverLink->connectionId);
  return 0;
}
