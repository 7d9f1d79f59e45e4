// USER, PASS before registration, and the admission and welcome of a user.
#include <cstdint>
#include <cstring>
#include <string>

#include "irc/access_entries.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "irc/numerics.h"
#include "irc/registered_nick.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "platform/random.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"

namespace {
constexpr const char* kProductName = "Loquorium";
constexpr const char* kVersion = "1.4";
constexpr const char* kCreated = "Apr  8 1998";

// A cookie the client cannot guess: it proves the client sees our replies,
// so the draws come from the kernel's secure source.
std::uint32_t CookieDraw() {
  std::uint16_t value = 0;
  if (!platform::RandomBytes(&value, sizeof value)) value = 0;
  return value & 0x7fff;
}

std::string MakePingCookie() {
  std::uint32_t cookie = CookieDraw();
  for (int i = 0; i < 4; ++i) cookie = cookie * 16 + CookieDraw() % 256;
  if (cookie == 0) cookie = 1;
  return Format("%x", cookie);
}

std::string CutAt(const std::string& word) {
  const std::size_t end = word.find_first_of(" \"");
  return end == std::string::npos ? word : word.substr(0, end);
}

void ServerNotice(IrcConnection* connection, const std::string& text, TableLockGuard* guard) {
  if (IrcServer* server = connection->GetIrcServer()) server->SendServerNotice(nullptr, text, guard, false, false);
}

void Pause(TableLockGuard* guard, std::int64_t ms) {
  guard->Release();
  Clock::SleepMs(ms);
  guard->Acquire();
}

void RaiseMax(std::atomic<std::int32_t>& value, std::atomic<std::int32_t>& max) {
  const std::int32_t now = value.fetch_add(1) + 1;
  std::int32_t seen = max.load();
  while (now > seen && !max.compare_exchange_weak(seen, now)) {
  }
}
}  // namespace

int IrcConnection::OnUser(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  if (serverLink == nullptr && nick.empty()) {
    if (!SetNick(NextProvisionalNick("%i"), 0, 0, true, &guard)) return -1;
  }
  std::size_t pos = 0;
  auto word = [&]() {
    while (pos < line.size() && line[pos] == ' ') ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    return line.substr(start, pos - start);
  };
  const std::string userName = word();
  std::string host = CutAt(word());
  const std::string server = CutAt(word());
  std::string realName = pos < line.size() ? line.substr(pos + 1) : std::string();
  const std::string clientType = host;
  const std::string clientVersion = server;
  if (userName.empty() || host.empty()) {
    SendNumericErrorTo(this, 461, "USER");
    return 0;
  }
  // The client's own idea of its host is never trusted on a client
  // connection: the name we resolved for it stands.
  if (serverLink == nullptr) host = peerHost.empty() ? peerAddress : peerHost;
  if (host.find('.') == std::string::npos) host = peerAddress;
  std::string serverName = server;
  if (serverLink == nullptr) {
    serverName = theIrcConfig().GetServerName();
    if ((clientType == "LQJava" || clientType == "jirc") && !clientVersion.empty() && clientVersion[0] == 'v')
      webClient = true;
  }
  const int taken = CompleteUserInfo(userName, host, serverName, realName, &guard);
  return taken == 0 && serverLink == nullptr ? -1 : 0;
}

int IrcConnection::OnPass(std::string& line) {
  std::string text = line;
  if (!text.empty() && text[0] == ':') text.erase(0, 1);
  const std::size_t blank = text.find(' ');
  const std::string password = text.substr(0, blank);
  const std::string capabilities = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  if (password.empty()) {
    SendNumericErrorTo(this, 461, "PASS");
    return 0;
  }
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  // What the capability text says of a peer server; a client's PASS has
  // none, and its style is never read.
  if (capabilities.size() > 4 && EqualsNoCase(capabilities.substr(2, 2), "LQ")) {
    peerNetStyle = 0;
    const std::string rest = capabilities.substr(4);
    peerVersion = rest.substr(0, rest.find("XX"));
    if (peerVersion.empty()) peerVersion = "110";
  } else if (capabilities.size() >= 2 && (EqualsNoCase(capabilities.substr(0, 2), "TS") ||
                                          EqualsNoCase(capabilities.substr(capabilities.size() - 2), "TS"))) {
    const std::string warning = Format("Warning: IRCD server at %s[%s] is using TSORA extensions, which Loquorium "
                                       "does not support. Channels will not be timestamped",
                                       peerHost.c_str(), peerAddress.c_str());
    SendLine(FitLine("ERROR :" + warning));
    ServerNotice(this, warning, &guard);
    peerNetStyle = 1;
  } else {
    peerNetStyle = config.netStyle == 2 ? 2 : 1;
  }
  auto* user = nick.empty() ? nullptr : static_cast<IrcUser*>(UserTable().Find(nick));
  if (registered && config.netStyle != 0) {
    if (user != nullptr) SendNumericError(user, 462);
    return 0;
  }
  passPassword = password;
  const std::string userNick = nick;
  if (CheckNickPassword(user, password, &guard) != 0) return 0;
  // Refused: the registration it completed failed, or too many wrong
  // passwords (that one has had its ERROR line already).
  if (badNickPasswords < kMaxBadNickPasswords) SendClosingLink(userNick);
  return -1;
}

int IrcConnection::CompleteUserInfo(const std::string& userName, const std::string& host,
                                    const std::string& serverName, const std::string& realName,
                                    TableLockGuard* guard) {
  auto* user = static_cast<IrcUser*>(UserTable().Find(nick));
  if (user == nullptr) return 0;
  if (serverLink == nullptr && registered) {
    SendNumericError(user, 462);
    return 1;
  }
  if (user->registered || (serverLink == nullptr && user->userReceived)) {
    if (serverLink == nullptr) SendNumericError(user, 462);
    return serverLink == nullptr ? 1 : 0;
  }
  user->SetUserName(userName);
  user->SetHost(host);
  user->address = peerAddress;
  user->serverName = serverName;
  std::size_t start = realName.find_first_not_of(' ');
  user->realName = start == std::string::npos ? std::string() : realName.substr(start);
  if (!user->realName.empty() && user->realName[0] == ':') user->realName.erase(0, 1);
  user->userReceived = true;
  user->lastActivity = Clock::Now();
  if (user->provisionalNick) return 1;
  if (RegisterUser(user, guard) != 0) return 1;
  const bool local = serverLink == nullptr;
  const std::string refusedNick = nick;
  guard->Release();
  if (local) Clock::SleepMs(2000);
  TableLockGuard exclusive(&UserTable(), kLockExclusive);
  exclusive.Acquire();
  if (!local) delete static_cast<IrcUser*>(UserTable().Find(refusedNick));
  if (local) SendClosingLink(refusedNick);
  exclusive.Release();
  guard->Acquire();
  return 0;
}

void IrcConnection::SendClosingLink(const std::string& userNick) {
  auto* user = static_cast<IrcUser*>(UserTable().Find(userNick));
  if (user == nullptr || user->connectionId != GetConnectionId()) return;
  std::string line = Format("ERROR :Closing Link: %s[%s@%s] (%s)", user->provisionalNick ? "" : user->nick.c_str(),
                            user->userName.c_str(), user->host.c_str(), user->quitReason.c_str());
  if (line.size() > 510) line.resize(510);
  SendLine(line);
}

int IrcConnection::RegisterRemoteUser(IrcUser* user) {
  IrcConfig& config = theIrcConfig();
  ServerLink* server = config.FindServer(user->serverName, kScopeAny, kLinkLinked);
  if (server == nullptr) {
    SendLine(Format(":%s KILL %s :Desynched Ghost", config.GetServerName().c_str(), user->nick.c_str()));
    return 0;
  }
  server->nicks.push_back(user->nick);
  user->registered = true;
  user->signonTime = Clock::Now();
  if (IrcServer* ircServer = GetIrcServer()) {
    const std::int32_t now = ircServer->globalUsers.fetch_add(1) + 1;
    std::int32_t seen = ircServer->globalUsersMax.load();
    while (now > seen && !ircServer->globalUsersMax.compare_exchange_weak(seen, now)) {
    }
  }
  if (user->serviceAgent) server->servicesNick = user->nick;

  // A registered nick the user has not proven, or a nick that must be
  // registered: the user's own server is asked to settle it (CHALLENGE), or
  // told that only a nick change helps when nickname services are missing
  // on the way.
  auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(user->nick));
  bool failed = false;
  bool mustRegister = false;
  if (record != nullptr && config.netStyle == 0 && config.useRegisteredNicks) {
    failed = !record->Accepts(*user, passPassword);
  } else if (record == nullptr && !user->serviceAgent && config.useRegisteredNicks && config.regNickRequired) {
    mustRegister = true;
  }
  if (!failed && !mustRegister) return 1;
  const std::string password = failed ? record->password : std::string();
  config.AddNickEnforcement(user->nick, password, true);
  user->nickConflict = true;
  user->nickConflictPassword = password;
  const std::string& me = config.GetServerName();
  const bool withoutServices = user->IsServerWithoutServices();
  if (failed) {
    if (withoutServices)
      SendLine(Format(":%s NOTICE %s :Nickname is registered, and your server does not support registered "
                      "nicknames. You must change your nick (command: /NICK nickname)",
                      me.c_str(), user->nick.c_str()));
    else
      SendLine(Format(":%s CHALLENGE %s %s", me.c_str(), user->nick.c_str(), password.c_str()));
    return 1;
  }
  SendNumericError(user, 513, user->nick);
  std::string text = "Contact " + config.contact;
  if (!config.email.empty()) text += " (" + config.email + ")";
  text += " for information regarding registration of nicknames";
  if (withoutServices)
    SendLine(FitLine(Format(":%s NOTICE %s :%s", me.c_str(), user->nick.c_str(), text.c_str())));
  else
    SendLine(FitLine(Format(":%s CHALLENGE %s \"\" %s", me.c_str(), user->nick.c_str(), text.c_str())));
  return 1;
}

int IrcConnection::RegisterUser(IrcUser* user, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  IrcServer* server = GetIrcServer();
  const std::string userNick = user->nick;

  const bool claimsAgent =
      config.agentClass.password == "*" ||
      (!passPassword.empty() && SecretEquals(passPassword, config.agentClass.password));
  if (claimsAgent && serverLink == nullptr) {
    // The agent's password admits nobody but the in-process agent: a client
    // that knows it still cannot claim the agent's rights over a socket.
    if (IsDirect()) {
      user->serviceAgent = true;
      user->mayBeAdmin = true;
      user->SetHost(config.GetHostName());
    } else {
      if (config.audit) LogLine("IMPERSONATESVCAGENT %s %s", user->nick.c_str(), user->host.c_str());
      user->quitReason = "No Authorization";
      return 0;
    }
  }

  bool failedRegistered = false;
  bool mustRegister = false;
  std::string registeredPassword;
  auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(user->nick));
  if (record != nullptr && config.netStyle == 0 && config.useRegisteredNicks) {
    if (!record->Accepts(*user, passPassword)) {
      failedRegistered = true;
      registeredPassword = record->password;
    }
  } else if (record == nullptr && !user->serviceAgent && config.useRegisteredNicks && config.regNickRequired) {
    mustRegister = true;
  }
  const bool provenRegistered = record != nullptr && !failedRegistered && config.netStyle == 0 &&
                                config.useRegisteredNicks;

  if (serverLink != nullptr) return RegisterRemoteUser(user);

  user->signonTime = Clock::Now();
  const std::string refusal = Format("*** Notice -- Unauthorized connection from %s[%s@%s]", user->nick.c_str(),
                                     user->userName.c_str(), user->GetDisplayHost().c_str());

  if (user->serviceAgent) cookieAnswered = true;
  if (config.noSpoof && !cookieAnswered) {
    if (pingCookie.empty()) pingCookie = MakePingCookie();
    pingPending = true;
    SendLine(Format("NOTICE %s :*** If you are having problems connecting due to ping timeouts, please type /raw "
                    "pong %s or /quote pong %s now.",
                    user->nick.c_str(), pingCookie.c_str(), pingCookie.c_str()));
    std::string help = Format("NOTICE %s :*** If you still have trouble connecting, please contact %s %s with the "
                              "name and version of the client you are using, and the server you tried to connect "
                              "to: (%s)",
                              user->nick.c_str(), config.contact.c_str(), config.email.c_str(),
                              config.GetHostName().c_str());
    if (help.size() > 510) help.resize(510);
    SendLine(help);
    SendLine("PING :" + pingCookie);
    return 1;
  }

  ClientClass* clientClass = nullptr;
  if (user->serviceAgent) {
    clientClass = &config.agentClass;
  } else if (config.clientClasses.empty()) {
    clientClass = &config.defaultClass;
  } else {
    clientClass = FindClientClass(config.clientClasses, *user);
  }

  if (failedRegistered || mustRegister) {
    config.AddNickEnforcement(user->nick, registeredPassword, false);
    user->nickConflict = true;
    user->nickConflictPassword = registeredPassword;
    const std::string& from = config.GetServerName();
    if (failedRegistered) {
      SendNumericError(user, 512, user->nick);
      SendLine(Format(":%s NOTICE %s :Nickname %s is registered. You must provide the password (type /PASS "
                      "password) to use it",
                      from.c_str(), user->nick.c_str(), user->nick.c_str()));
      SendLine(Format(":%s NOTICE %s :If you do not know the password, please change to another nickname (type "
                      "/NICK anothernickname)",
                      from.c_str(), user->nick.c_str()));
    } else {
      SendNumericError(user, 513, user->nick);
      SendNumericError(user, 515, config.contact + " at " + config.email);
    }
    return 1;
  }
  if (provenRegistered && clientClass == nullptr) clientClass = &config.defaultClass;
  if (clientClass == nullptr) {
    user->quitReason = "No Authorization";
    ServerNotice(this, refusal + " -- Does not match any client class", guard);
    return 0;
  }
  if (clientClass->password != "*" && !SecretEquals(passPassword, clientClass->password)) {
    user->quitReason = "No Authorization/password";
    const std::string className = clientClass->name;
    ServerNotice(this, refusal + "-- (" + className + ") password incorrect", guard);
    Pause(guard, 2000);
    return 0;
  }
  if (clientClass->webOnly) restricted = true;

  if (!clientClass->multipleClients) {
    int others = 0;
    for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
      auto* other = static_cast<IrcUser*>(entry);
      if (other != user && !other->serviceAgent && other->host == user->host) ++others;
    }
    if (others >= 2) {
      user->quitReason = "No more connections allowed from your host";
      ServerNotice(this, refusal + "-- (" + clientClass->name + ") multiple clients from host", guard);
      return 0;
    }
  }

  if (config.specialEvent && clientClass->GetHostMask() == "*") {
    user->audience = true;
    if (!config.eventOpen) {
      user->quitReason = "Special Event is not available";
      ServerNotice(this, refusal, guard);
      return 0;
    }
  }

  if (!user->serviceAgent) {
    for (auto& kLine : config.kLines) {
      if (!kLine->Matches(*user)) continue;
      user->kLined = true;
      user->quitReason = kLine->reason.empty() ? std::string("K-lined") : "K-lined: " + kLine->reason;
      ServerNotice(this, refusal + " -- Klined:" + kLine->reason, guard);
      const int myId = GetConnectionId();
      Pause(guard, 30000);
      auto* still = static_cast<IrcUser*>(UserTable().Find(userNick));
      if (still != nullptr && still->connectionId == myId) SendNumericError(still, 465);
      return 0;
    }
  }

  pingFrequency = clientClass->pingSeconds;
  registered = true;
  user->registered = true;
  user->signonTime = Clock::Now();
  if (server != nullptr) {
    if (user->serviceAgent) {
      server->serviceAgentCount.fetch_add(1);
    } else {
      RaiseMax(server->localUsers, server->localUsersMax);
      RaiseMax(server->globalUsers, server->globalUsersMax);
      if (config.IsOwnDomain(user->host)) server->ownDomainUsers.fetch_add(1);
    }
    if (!user->audience && !user->serviceAgent)
      server->SendServerNotice(user,
                               Format("*** Notice -- Client connecting on port %i: %s (%s@%s)", GetListenPort(),
                                      user->nick.c_str(), user->userName.c_str(), user->GetDisplayHost().c_str()),
                               guard, false, true);
  }

  // The built-in classes have every sign-on switch off: a server with no
  // classes configured sends the bare welcome.
  const bool sendWelcome = clientClass->sendWelcome;
  const bool sendLusers = clientClass->sendLusers;
  const bool sendMotd = clientClass->sendMotd;
  std::string networkName = "the Internet Relay Chat Network";
  if (sendWelcome) networkName = config.description.empty() ? kProductName : config.description;
  SendNumericReply(user, 1, networkName, user->nick);
  if (!user->eventUser) {
    SendNumericReply(user, 2, config.GetServerName(), std::string(kProductName) + " " + kVersion);
    SendNumericReply(user, 3, kCreated);
  }
  SendNumericReply(user, 4, config.GetServerName(), Format("LQ%s oiwsagch biklmnoprstv", kVersion));
  if (!restricted && (webClient || (!user->eventUser && sendLusers))) SendLusers(user, guard);
  if (sendMotd && !user->eventUser) SendMotd(user, guard);
  if (webClient) {
    for (const std::string& sounds : config.soundList) SendNumericReply(user, 386, sounds);
  }
  if (provenRegistered) SendIdentifyToServices(user, passPassword);
  if (config.audit) LogLine("SIGNON %s %s", user->nick.c_str(), user->host.c_str());
  return 1;
}
