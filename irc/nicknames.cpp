// NICK for local clients and the application of a nick to the user table.
#include "irc/nicknames.h"

#include <string>

#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/registered_nick.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "platform/socket.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"

namespace {
// The word the diagnostics room hears when a user leaves a nickname
// conflict.
constexpr const char* kNickConflictChangeNick = "NickConflictChangeNick";

// Touched only under the exclusive user-table lock.
int provisionalCounter = 0;

bool IsNickSpecial(char c) {
  switch (c) {
    case '-': case '[': case '\\': case ']': case '^': case '_': case '`': case '{': case '|': case '}':
      return true;
    default:
      return false;
  }
}

std::string NextWord(const std::string& text, std::size_t& pos) {
  while (pos < text.size() && text[pos] == ' ') ++pos;
  const std::size_t start = pos;
  while (pos < text.size() && text[pos] != ' ') ++pos;
  return text.substr(start, pos - start);
}
// Host and server words of an introduction may come in double quotes.
std::string Unquote(std::string word) {
  if (!word.empty() && word.front() == '"') word.erase(0, 1);
  if (!word.empty() && word.back() == '"') word.pop_back();
  return word;
}
}  // namespace

bool IsValidNick(std::string& nick) {
  IrcConfig& config = theIrcConfig();
  bool valid = true;
  std::size_t scanned = nick.size();
  for (std::size_t i = 0; i < nick.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(nick[i]);
    bool ok = c < 128 && (std::isalpha(c) || std::isdigit(c) || IsNickSpecial(static_cast<char>(c)));
    if (i == 0 && (std::isdigit(c) || c == '-')) ok = false;
    if (!ok) {
      valid = false;
      scanned = i + 1;
      break;
    }
  }
  if (!nick.empty() && (EqualsNoCase(nick, config.GetServerName()) ||
                        config.FindServer(nick, kScopeAny, kLinkLinked) != nullptr))
    valid = false;
  const std::size_t limit = static_cast<std::size_t>(config.GetNickLengthLimit());
  if (scanned > limit && nick.size() > limit) nick.resize(limit);
  return valid;
}

std::string NextProvisionalNick(const char* format) {
  for (;;) {
    std::string candidate = Format(format, provisionalCounter++);
    if (UserTable().Find(candidate) == nullptr) return candidate;
  }
}

NickCollisionOutcome DecideNickCollision(std::time_t ours, std::time_t theirs, bool sameUserHost,
                                         bool hasIncoming) {
  NickCollisionOutcome outcome;
  if (sameUserHost && ours == theirs) {
    // Neither can be told from the other: both go. Nothing is left to
    // apply, so the result keeps the incoming nick out; applying it would
    // either use the incoming record just removed or create a user here
    // that the peer is being told to kill.
    outcome.removeExisting = true;
    outcome.removeIncoming = hasIncoming;
    outcome.killBack = !hasIncoming;
    outcome.result = 1;
  } else if (sameUserHost ? ours < theirs : ours >= theirs) {
    outcome.removeExisting = true;
    outcome.tellExisting = true;
  } else {
    outcome.removeIncoming = hasIncoming;
    outcome.result = 1;
  }
  return outcome;
}

void SendIdentifyToServices(IrcUser* user, const std::string& password) {
  if (user == nullptr) return;
  const std::string& services = theIrcConfig().GetServicesNick();
  if (services.empty()) return;
  auto* agent = static_cast<IrcUser*>(UserTable().Find(services));
  if (agent == nullptr || !agent->serviceAgent || agent == user) return;
  auto message =
      MakeMessage<PrefixedMessage>("PRIVMSG " + services + " :Identify " + user->nick + " " + password, user);
  agent->Send(message.get());
}

namespace {
// The kill a collision decides: the server removes the user, as a KILL
// from this server with the reason "Nick collision" (a local victim is told
// and disconnected; every other linked server but the one the collision
// came from hears the KILL).
void KillForCollision(IrcConnection& self, IrcUser* victim, bool tell, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  const std::string me = config.GetServerName();
  const std::string victimNick = victim->nick;
  const std::string reason = "Nick collision";
  if (tell) SendNumericError(victim, 436, victimNick);
  victim->quitReason = Format("Killed (%s (%s))", me.c_str(), reason.c_str());
  victim->killed = true;
  victim->killedBy = nullptr;
  std::string path = me;
  IrcServer* server = self.GetIrcServer();
  if (server != nullptr)
    server->SendServerNotice(nullptr,
                             Format("*** Notice -- Received KILL message for %s. From %s Path: %s (%s)",
                                    victimNick.c_str(), me.c_str(), path.c_str(), reason.c_str()),
                             guard, false, false);
  if (victim->remote && victim->connectionId != self.GetConnectionId()) {
    net::Endpoint local;
    std::string address;
    if (self.fd() >= 0 && net::LocalAddress(self.fd(), &local)) address = net::DottedAddress(local.address);
    path = me + "[" + address + "]!" + path;
  }
  auto line =
      MakeMessage<PrefixedMessage>(Format("KILL %s :%s (%s)", victimNick.c_str(), path.c_str(), reason.c_str()), me);
  const bool local = !victim->remote;
  const int victimConnection = victim->connectionId;
  if (local) victim->Send(line.get());
  const std::string quitReason = victim->quitReason;
  self.ExitClient(victim, quitReason, guard);
  if (local && server != nullptr) server->Disconnect(victimConnection);
  for (const auto& link : config.serverLinks) {
    if (link->state != kLinkLinked || link->connectionId == 0 || link->connectionId == self.GetConnectionId())
      continue;
    if (server != nullptr) server->SendTo(link->connectionId, line.get());
  }
}

// The registered-nickname checks after a registered user's nick change:
// a nick whose proof the user already gave identifies it to the nickname
// services, a registered nick without proof and (where registration is
// required) an unregistered one put the user in a nickname conflict.
void CheckNickAfterChange(IrcConnection& self) {
  IrcConfig& config = theIrcConfig();
  auto* user = static_cast<IrcUser*>(UserTable().Find(self.nick));
  if (user == nullptr || !user->registered) return;
  const bool isLink = self.serverLink != nullptr;
  const std::string& me = config.GetServerName();
  auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(user->nick));
  if (record != nullptr && config.netStyle == 0) {
    if (record->Accepts(*user, self.passPassword)) {
      SendIdentifyToServices(user, self.passPassword);
      return;
    }
    config.AddNickEnforcement(user->nick, record->password, user->remote);
    user->nickConflict = true;
    user->nickConflictPassword = record->password;
    if (isLink) {
      if (user->IsServerWithoutServices())
        self.SendLine(Format(":%s NOTICE %s :Nickname is registered, and your server does not support registered "
                             "nicknames. You must change your nick (command: /NICK nickname)",
                             me.c_str(), user->nick.c_str()));
      else
        self.SendLine(Format(":%s CHALLENGE %s %s", me.c_str(), user->nick.c_str(), record->password.c_str()));
      return;
    }
    SendNumericError(user, 512, user->nick);
    self.SendLine(FitLine(Format(":%s NOTICE %s :Nickname %s is registered. You must provide the password to use it "
                                 "(type /PASS yourpassword)",
                                 me.c_str(), user->nick.c_str(), user->nick.c_str())));
    self.SendLine(Format(":%s NOTICE %s :If you do not know the password, please change to another nickname (type "
                         "/NICK anothernickname)",
                         me.c_str(), user->nick.c_str()));
    return;
  }
  if (record != nullptr || user->serviceAgent || !config.useRegisteredNicks || !config.regNickRequired) return;
  user->nickConflict = true;
  user->nickConflictPassword.clear();
  SendNumericError(user, 513, user->nick);
  config.AddNickEnforcementNoPassword(user->nick);
  std::string contact = config.contact;
  if (!config.email.empty()) contact += " at " + config.email;
  if (user->remote && !user->IsServerWithoutServices()) {
    self.SendLine(FitLine(Format(":%s CHALLENGE %s \"\" %s", me.c_str(), user->nick.c_str(), contact.c_str())));
    return;
  }
  SendNumericError(user, 515, contact);
}
}  // namespace

int IrcConnection::ResolveNickCollision(IrcUser* incoming, IrcUser* existing, const std::string& userName,
                                        const std::string& host, std::time_t timestamp, TableLockGuard* guard) {
  if (existing == nullptr) return 0;
  const bool same = existing->userName == userName && existing->host == host;
  const NickCollisionOutcome outcome = DecideNickCollision(existing->GetNickTime(), timestamp, same,
                                                           incoming != nullptr);
  const std::string nickText = existing->nick;
  const std::string incomingNick = incoming != nullptr ? incoming->nick : std::string();
  if (outcome.removeExisting) KillForCollision(*this, existing, outcome.tellExisting, guard);
  if (outcome.removeIncoming) {
    // The existing user's exit may have taken the incoming record with it
    // (it cannot today, but the exit runs code of its own): look it up.
    if (auto* again = static_cast<IrcUser*>(UserTable().Find(incomingNick)); again != nullptr && again->remote)
      KillForCollision(*this, again, true, guard);
  }
  if (outcome.killBack)
    SendLine(Format(":%s KILL %s :Nickname Collision", theIrcConfig().GetServerName().c_str(), nickText.c_str()));
  return outcome.result;
}

bool IrcConnection::SetNick(const std::string& newNick, std::time_t timestamp, int hopCount, bool provisional,
                            TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  IrcUser* user = nullptr;
  const std::string oldNick = nick;
  bool renamed = false;
  if (!nick.empty()) {
    user = static_cast<IrcUser*>(UserTable().Find(nick));
    if (user == nullptr || !user->ChangeNick(newNick)) return false;
    renamed = true;
  } else {
    user = new IrcUser(newNick, &UserTable(), this);
    if (!user->IsInTable()) {
      delete user;
      return false;
    }
    if (serverLink == nullptr && !passPassword.empty()) user->passPassword = passPassword;
    user->provisionalNick = provisional;
  }
  user->nickTime = timestamp != 0 ? timestamp : Clock::Now();
  user->hops = hopCount;
  nick = newNick;
  if (!renamed) return true;
  if (user->provisionalNick) {
    user->provisionalNick = provisional;
    if (!provisional && user->userReceived && !user->registered) return RegisterUser(user, guard) != 0;
    return true;
  }
  if (serverLink != nullptr) {
    if (ServerLink* server = config.FindServer(user->serverName, kScopeAny, kLinkLinked)) {
      for (std::string& entry : server->nicks) {
        if (EqualsNoCase(entry, oldNick)) {
          entry = newNick;
          break;
        }
      }
    }
  }
  AddWhowasEntry(oldNick, *user);
  if (config.audit) LogLine("NICKCHANGE %s %s %s", oldNick.c_str(), user->host.c_str(), newNick.c_str());
  return true;
}

int IrcConnection::OnNick(std::string& line) {
  IrcConfig& config = theIrcConfig();
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  const bool isLink = serverLink != nullptr;
  IrcUser* user = nullptr;
  if (!nick.empty()) {
    user = static_cast<IrcUser*>(UserTable().Find(nick));
    if (user == nullptr) return 0;
    // A user banned in one of its rooms keeps its nick there. Only our own
    // users are held to it: the network already carries a remote user's new
    // nick, and refusing it here would leave this server out of step.
    if (config.NetStyleAllows(3) && !user->remote) {
      for (const std::string& name : user->joinedChannels) {
        auto* channel = static_cast<IrcChannel*>(ChanTable().Find(name));
        if (channel != nullptr && channel->IsBanned(user)) {
          SendNumericError(user, 437, channel->GetName());
          return 0;
        }
      }
    }
  }
  const bool hadUser = user != nullptr;

  std::size_t pos = 0;
  std::string newNick = NextWord(line, pos);
  if (!newNick.empty() && newNick[0] == ':') newNick.erase(0, 1);
  std::string hopText = NextWord(line, pos);
  // The plain introduction carries the hop count as a trailing parameter.
  if (!hopText.empty() && hopText[0] == ':') hopText.erase(0, 1);
  const std::string timeText = NextWord(line, pos);
  const std::string userToken = NextWord(line, pos);
  const std::string hostToken = Unquote(NextWord(line, pos));
  const std::string serverToken = Unquote(NextWord(line, pos));
  std::string realName = pos < line.size() ? line.substr(pos + 1) : std::string();
  if (!realName.empty() && realName[0] == ':') realName.erase(0, 1);
  const int hopCount = hopText.empty() ? 0 : std::atoi(hopText.c_str());
  const std::time_t timestamp = timeText.empty() ? Clock::Now() : std::atoll(timeText.c_str());

  const std::size_t limit = static_cast<std::size_t>(config.GetNickLengthLimit());
  if (newNick.size() > limit) newNick.resize(limit);
  const std::string current = nick.empty() ? std::string("*") : nick;
  if (newNick.empty()) {
    if (isLink) return 0;
    SendOwnError(kErrNoNicknameGiven);
    return 0;
  }
  if (newNick == nick) return 0;

  // Refusal: 432, and a user-less client goes on under a numeric nick.
  auto refuse = [&](const std::string& comment) -> int {
    std::string reply = Format(":%s 432 %s %s :Erroneus Nickname", config.GetServerName().c_str(), current.c_str(),
                               newNick.c_str());
    if (!comment.empty()) reply += " :" + comment;
    // A reserved nick's comment is the administrator's text of any length.
    if (reply.size() > 510) reply.resize(510);
    SendLine(reply);
    if (hadUser) return 0;
    return SetNick(NextProvisionalNick("%i"), 0, 0, true, &guard) ? 0 : -1;
  };

  if (!isLink && !(passPassword == config.GetAgentPassword() && !passPassword.empty()) &&
      !(user != nullptr && user->isOperator)) {
    std::string comment;
    if (config.IsReservedNick(newNick, comment)) return refuse(comment);
    // The refusal shows the nick with the substitution in it.
    if (FilterForbiddenWords(newNick, comment)) return refuse(std::string());
  }
  if (!IsValidNick(newNick)) {
    if (!isLink) return refuse(std::string());
    if (config.netStyle == 0) return 0;
  }

  bool provisional = false;
  if (config.netStyle == 0 && (EqualsNoCase(newNick, "nickserv") || EqualsNoCase(newNick, "chanserv"))) {
    if (isLink) {
      SendLine(":" + config.GetServerName() + " KILL " + newNick + " Reserved nickname");
      return 0;
    }
    SendLine(Format(":%s 433 %s %s :Nickname is already in use/Reserved", config.GetServerName().c_str(),
                    current.c_str(), newNick.c_str()));
    if (hadUser) return 0;
    newNick = NextProvisionalNick("T%i");
    provisional = true;
  }

  // Quick repeated changes wait, with the table free for everybody else.
  if (user != nullptr && !user->remote && !user->provisionalNick && Clock::Now() - user->nickTime < 2) {
    guard.Release();
    Clock::SleepMs(2000);
    guard.Acquire();
    user = static_cast<IrcUser*>(UserTable().Find(nick));
    if (user == nullptr) return isLink ? 0 : -1;
  }

  if (!provisional) {
    auto* existing = static_cast<IrcUser*>(UserTable().Find(newNick));
    if (existing != nullptr && existing != user) {
      if (isLink) {
        // A peer that stamps its nicks settles the collision by the stamps;
        // any other loses the existing user and brings nothing here.
        const bool extendedPeer = serverLink->peerNetStyle != 1;
        if (hostToken.empty() || !config.NetStyleAllows(2) || !extendedPeer) {
          if (IrcServer* server = GetIrcServer())
            server->SendServerNotice(nullptr, "*** Notice -- Nick collision on " + existing->nick, &guard, false,
                                     false);
          KillForCollision(*this, existing, true, &guard);
          return 0;
        }
        if (ResolveNickCollision(user, existing, userToken, hostToken, timestamp, &guard) == 1) return 0;
        if (hadUser && (user = static_cast<IrcUser*>(UserTable().Find(nick))) == nullptr) return 0;
      } else {
        SendLine(Format(":%s 433 %s %s :Nickname is already in use", config.GetServerName().c_str(),
                        current.c_str(), newNick.c_str()));
        if (hadUser) return 0;
        newNick = NextProvisionalNick("T%i");
        provisional = true;
      }
    }
  }

  bool leftConflict = false;
  if (user != nullptr && user->nickConflict) {
    leftConflict = true;
    user->nickConflict = false;
    user->nickConflictPassword.clear();
    // The service agents take the user's room-operator rights away when it
    // leaves a registered nick it never proved.
    const std::string& services = config.GetServicesNick();
    auto* servicesUser = services.empty() ? nullptr : static_cast<IrcUser*>(UserTable().Find(services));
    const std::string room = GetServicesDiagnosticsChannel();
    auto* diagnostics = static_cast<IrcChannel*>(ChanTable().Find(room));
    if (config.useRegisteredNicks && servicesUser != nullptr && diagnostics != nullptr)
      diagnostics->SendFromUser("PRIVMSG " + room + " :" + kNickConflictChangeNick + " " + newNick, servicesUser,
                                kToOtherMembers);
  }
  const std::string oldNick = nick;
  const std::string oldUserName = user != nullptr ? user->userName : std::string();
  const std::string oldHost = user != nullptr ? user->host : std::string();
  const bool introduction = !hadUser;
  if (!SetNick(newNick, timestamp, hopCount, provisional, &guard)) {
    if (isLink) return 0;
    // A refused registration pauses before the close, as USER's does.
    SendClosingLink(nick);
    guard.Release();
    Clock::SleepMs(2000);
    return -1;
  }
  if (isLink && introduction && !userToken.empty() &&
      CompleteUserInfo(userToken, hostToken, serverToken, realName, &guard) == 0)
    return 0;

  if (hadUser) CheckNickAfterChange(*this);

  if (leftConflict) {
    const bool hadEntry = config.RemoveNickEnforcement(oldNick);
    auto* again = static_cast<IrcUser*>(UserTable().Find(nick));
    if (again == nullptr || again->nickConflict) return 0;
    if (again->registered) {
      if (hadEntry) SendNumericReply(again, 298, again->nick);
    } else if (again->userReceived && !again->provisionalNick && !isLink) {
      // A registration held back by the conflict completes now, whether or
      // not the service agent still keeps the nick's enforcement entry:
      // otherwise the client would wait for good.
      SendLine(Format(":%s!%s@%s NICK :%s", oldNick.c_str(), oldUserName.c_str(), oldHost.c_str(), nick.c_str()));
      if (RegisterUser(again, &guard) == 0) {
        SendClosingLink(nick);
        return -1;
      }
      if ((again = static_cast<IrcUser*>(UserTable().Find(nick))) != nullptr && !again->nickConflict)
        SendNumericReply(again, 298, again->nick);
    }
  }
  return 0;
}
