// CHALLENGE, DELIVERREPLY, SERVICES, GUEST, CLEANDEAD, SETNICKSERV and
// KILLGHOSTS: the commands a service agent, a peer that checks registered
// nicknames, an administrator or a web chat client sends to this server.
//
// Every handler that changes a record (a user's conflict, the services nick,
// a room, a user's exit) holds the IRC state lock exclusively for its whole
// run; DELIVERREPLY only reads.
#include "irc/services_interface.h"

#include <random>
#include <string>
#include <vector>

#include "irc/access_entries.h"
#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/message.h"

namespace {

// Candidates drawn from the first range, and in all, before GUEST gives up.
constexpr int kGuestFirstRangeCandidates = 1001;
constexpr int kGuestCandidates = 2000;

constexpr const char* kNotServerAdministrator =
    "*** Notice -- You must be a server administrator to perform this command";

// The field up to the next blank; pos moves past that blank.
std::string NextField(const std::string& text, std::size_t& pos) {
  if (pos >= text.size()) return std::string();
  const std::size_t blank = text.find(' ', pos);
  const std::size_t end = blank == std::string::npos ? text.size() : blank;
  std::string field = text.substr(pos, end - pos);
  pos = blank == std::string::npos ? text.size() : blank + 1;
  return field;
}

// Puts a local user into a nickname conflict with the password that the
// server holding the registered nicknames sent, and tells it why.
void EnterNickConflict(IrcConnection& self, IrcUser* user, const ChallengeFields& fields) {
  user->nickConflict = true;
  user->nickConflictPassword = fields.password;
  SendNumericError(user, kErrNickAuthorizationRequired, user->nick);
  if (!fields.text.empty()) {
    SendNumericError(user, kErrRegistrationContact, fields.text);
    return;
  }
  const std::string& me = IrcConnection::GetServerName();
  self.SendNoticeTo(user->nick,
                    Format("Nickname %s is registered. You must provide the password to use it (type /PASS "
                           "yourpassword)",
                           user->nick.c_str()),
                    me);
  self.SendNoticeTo(user->nick,
                    "If you do not know the password, please change to another nickname (type /NICK "
                    "anothernickname)",
                    me);
}

// Remote users, and local ones that never completed registration, whose
// server does not (any more) list them.
std::vector<std::string> CollectGhosts() {
  IrcConfig& config = theIrcConfig();
  std::vector<std::string> ghosts;
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* user = static_cast<IrcUser*>(entry);
    if (!user->remote && user->registered) continue;
    bool ghost = !user->registered;
    if (!ghost) {
      // A user's server field is a name, never a pattern to match others by.
      const ServerLink* server = config.FindServerNamed(user->serverName, kScopeAny, kLinkLinked);
      ghost = server == nullptr;
      if (!ghost) {
        ghost = true;
        for (const std::string& listed : server->nicks)
          if (EqualsNoCase(listed, user->nick)) ghost = false;
      }
    }
    if (ghost) ghosts.push_back(user->nick);
  }
  return ghosts;
}

}  // namespace

ChallengeFields SplitChallenge(const std::string& parameters) {
  ChallengeFields fields;
  std::size_t pos = 0;
  fields.nick = NextField(parameters, pos);
  fields.password = NextField(parameters, pos);
  if (pos < parameters.size()) fields.text = parameters.substr(pos);
  std::string& password = fields.password;
  if (password.size() >= 2 && password.front() == '"' && password.back() == '"')
    password = password.substr(1, password.size() - 2);
  return fields;
}

std::int64_t GuestDrawRange(std::int64_t userCount, int candidate) {
  const std::int64_t range = userCount > 0 ? 10 * userCount : 10;
  if (candidate <= kGuestFirstRangeCandidates) return range;
  if (candidate <= kGuestCandidates) return 2 * range;
  return 0;
}

bool IsDeadChannel(std::time_t agentLeftTime, std::time_t now, int hours) {
  return agentLeftTime != 0 && (now - agentLeftTime) / 3600 >= hours;
}

int IrcConnection::OnChallenge(std::string& line) {
  // The challenged user's conflict fields change: exclusive.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  // Only a server or a service agent may challenge; the prefix of a link's
  // line has been checked to lie behind that link already.
  const std::string source = nick.empty() && serverLink != nullptr ? serverLink->name : nick;
  const IrcUser* sender = FindUser(source);
  if (sender != nullptr ? !SpeaksForServices(*sender) : serverLink == nullptr) return 0;
  const ChallengeFields fields = SplitChallenge(line);
  IrcUser* user = FindUser(fields.nick);
  if (user == nullptr) return 0;
  if (user->remote) {
    // Sent back where it came from, the line would only bounce between
    // two servers that disagree on where the user is.
    if (serverLink != nullptr && user->connectionId == GetConnectionId()) return 0;
    auto message = MakeMessage<PrefixedMessage>(FitLine("CHALLENGE " + line), source);
    user->Send(message.get());
    return 0;
  }
  if (!fields.password.empty() && SecretEquals(fields.password, user->passPassword)) {
    SendIdentifyToServices(user, user->passPassword);
    return 0;
  }
  EnterNickConflict(*this, user, fields);
  return 0;
}

int IrcConnection::OnDeliverReply(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* agent = FindUser(nick);
  if (agent == nullptr || !agent->serviceAgent) return 0;
  const std::size_t blank = line.find(' ');
  if (blank == std::string::npos) return 0;
  IrcUser* user = FindUser(std::string_view(line).substr(0, blank));
  if (user == nullptr) return 0;
  auto message = MakeMessage<NumericMessage>(FitLine(line.substr(blank + 1)), NumericKind::kReply);
  user->Send(message.get());
  return 0;
}

int IrcConnection::OnServices(std::string& line) {
  std::string text = "services :" + WithoutColon(line);
  return OnPrivmsg(text);
}

int IrcConnection::OnGuest(std::string&) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  // A link has no use for a guest nick, and taking one would make the link
  // itself a user.
  if (serverLink != nullptr) return 0;
  if (registered) {
    if (IrcUser* user = FindUser(nick)) SendNumericError(user, kErrAlreadyRegistered);
    return 0;
  }
  std::mt19937 random(static_cast<std::uint32_t>(Clock::Now()));
  const std::int64_t users = UserTable().GetCount();
  std::string candidate;
  for (int n = 1;; ++n) {
    const std::int64_t range = GuestDrawRange(users, n);
    if (range == 0) return -1;
    candidate = Format("Guest%lld", static_cast<long long>(random() % range));
    if (FindUser(candidate) == nullptr) break;
  }
  if (!SetNick(candidate, Clock::Now(), 0, false, &guard)) return -1;
  webClient = true;
  const std::string host = peerHost.find('.') != std::string::npos ? peerHost : peerAddress;
  return CompleteUserInfo("JAVGUEST", host, GetServerName(), "Guest", &guard) == 0 ? -1 : 0;
}

int IrcConnection::OnCleanDead(std::string&) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  const std::string me = config.GetServerName();
  if (config.netStyle != 0) {
    SendNumericError(sender, kErrUnknownCommand, command);
    return 0;
  }
  if (!sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return 0;
  }
  if (!IsLocalAdminOperator(sender)) {
    SendNoticeTo(sender->nick, kNotServerAdministrator, me);
    return 0;
  }
  const std::string senderNick = sender->nick;
  const bool agent = sender->serviceAgent;
  const std::time_t now = Clock::Now();
  std::vector<std::string> dead;
  for (HashEntry* entry = ChanTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* channel = static_cast<IrcChannel*>(entry);
    if (!IsDeadChannel(channel->agentLeftTime, now, config.unmanagedHours)) continue;
    dead.push_back(channel->GetName());
    if (agent) continue;
    std::string text = Format("Cleaned channel: %s ", channel->GetName().c_str());
    if (channel->registeredChannel) text += " -- Registered and managed by :" + channel->managerServer;
    SendNoticeTo(senderNick, text, me);
  }
  // The rooms are changed only now: joining and parting may delete one,
  // which the walk above must not see.
  for (const std::string& name : dead) {
    IrcUser* self = FindUser(senderNick);
    if (self == nullptr) break;
    if (FindChannel(name) == nullptr) continue;
    const bool joined = JoinChannel(self, name, std::string(), &guard);
    if (IrcChannel* channel = FindChannel(name)) channel->Mode("-r", me, nullptr);
    // One who sat in the room already stays in it.
    if (joined) {
      if (IrcUser* again = FindUser(senderNick)) PartChannel(again, name, std::string(), &guard);
    }
  }
  if (dead.empty() && agent) return 0;
  SendGlobops(nullptr, me, Format("%s cleaned %i dead channels", senderNick.c_str(), static_cast<int>(dead.size())),
              &guard, 1);
  return 0;
}

int IrcConnection::OnSetNickServ(std::string& line) {
  // The services nick is read by every message to the services: exclusive.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  if (!IsAdminOperator(sender)) {
    SendNoticeTo(sender->nick, kNotServerAdministrator, config.GetServerName());
    return 0;
  }
  std::string rest, unused;
  const std::string servicesNick = SplitWord(line, rest);
  const std::string target = WithoutColon(SplitWord(rest, unused));
  if (servicesNick.empty() || target.empty()) {
    SendNumericError(sender, kErrNeedMoreParams, "SETNICKSERV");
    return 0;
  }
  if (target == "*") {
    config.servicesNick = servicesNick;
    // One message for all links: each receiving server spreads it further.
    auto message = MakeMessage<PrefixedMessage>("SetNickServ " + line, sender, std::string(), true);
    for (const auto& link : config.serverLinks)
      if (link->state == kLinkLinked && link.get() != serverLink) link->Send(message.get());
    return 0;
  }
  if (ForwardToServer(sender, target, "SetNickServ", line, false) != 0) return 0;
  config.servicesNick = servicesNick;
  return 0;
}

int IrcConnection::OnKillGhosts(std::string& line) {
  // Taken before the sender is looked up and the command routed: both read
  // the user table and the server tree.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  std::string target = WithoutColon(line);
  StripLeadingBlanks(target);
  StripTrailingBlanks(target);
  if (!target.empty() && ForwardToServer(sender, target, "KillGhosts", target, false) != 0) return 0;
  const std::string me = config.GetServerName();
  if (!IsAdminOperator(sender)) {
    SendNoticeTo(sender->nick, "***Notice -- must be an administrator to killghosts", me);
    return 0;
  }
  const std::string senderNick = sender->nick;
  // Collected first: a kill changes the table being walked.
  const std::vector<std::string> ghosts = CollectGhosts();
  for (const std::string& ghostNick : ghosts) {
    IrcUser* ghost = FindUser(ghostNick);
    if (ghost == nullptr) continue;
    // The sender itself may have been one of them (a remote user its
    // server no longer lists): later kills are then the server's.
    IrcUser* killer = FindUser(senderNick);
    KillUser(ghost, killer == ghost ? nullptr : killer, "Obvious ghost", &guard, 2);
  }
  if (IrcServer* server = GetIrcServer()) {
    const HostMask all("*");
    int servers = 0;
    for (const auto& link : config.serverLinks)
      if (link->state == kLinkLinked) link->CountMatching(&all, &servers);
    server->serverCount.store(servers);
  }
  SendNoticeTo(senderNick, Format("***Notice -- Killed %i ghosts", static_cast<int>(ghosts.size())), me);
  return 0;
}
