// USER, PASS before registration, and the admission and welcome of a user.
#include <cstdint>
#include <cstring>
#include <string>

#include "irc/access_entries.h"
#include "irc/command_helpers.h"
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
// Clients see this in both the your-host and the my-info reply of SendWelcome.
constexpr const char* kVersion = "1.4";
constexpr const char* kCreated = "Apr  8 1998";

// A cookie the client cannot guess: it proves the client sees our replies,
// so the draws come from the kernel's secure source.
std::uint32_t CookieDraw() {
  std::uint16_t value = 0;
  if (!platform::RandomBytes(&value, sizeof value)) value = 0;
  // The mask keeps 15 bits, so a draw lies between 0 and 32767; MakePingCookie relies on that
  // bound.
  return value & 0x7fff;
}

// Starts from one 15-bit draw, then four times multiplies by 16 and adds a draw of 0 to 255. The
// largest result, starting from 32767, is 2148532207, which still fits 32 bits, so nothing wraps.
// The text is lower-case hex without leading zeros.
std::string MakePingCookie() {
  std::uint32_t cookie = CookieDraw();
  for (int i = 0; i < 4; ++i) cookie = cookie * 16 + CookieDraw() % 256;
  if (cookie == 0) cookie = 1;
  return Format("%x", cookie);
}

// Keeps what stands before the first blank or double quote: abc"def becomes abc. A word that
// starts with a quote becomes empty, which OnUser treats as a missing parameter when it is the
// host.
std::string CutAt(const std::string& word) {
  const std::size_t end = word.find_first_of(" \"");
  return end == std::string::npos ? word : word.substr(0, end);
}

// Tells the operators through the server object; without one the text is dropped.
void ServerNotice(IrcConnection* connection, const std::string& text, TableLockGuard* guard) {
  if (IrcServer* server = connection->GetIrcServer()) server->SendServerNotice(nullptr, text, guard, false, false);
}

// Waits without the lock so that other threads can work meanwhile. The caller must hold guard, and
// afterwards must look up again every user or record it had a pointer to, since another thread may
// have deleted it.
void Pause(TableLockGuard* guard, std::int64_t ms) {
  guard->Release();
  Clock::SleepMs(ms);
  guard->Acquire();
}

// Counts one more and lifts the high-water mark when it is passed. A failed exchange reloads seen,
// so the loop ends as soon as another thread has stored a mark at least as high: with now at 10
// and max at 8 it stores 10, but if another thread has just stored 11 it stops.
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
  // USER may come before NICK. A provisional nick gives the connection a user record, which
  // CompleteUserInfo needs to store the details in.
  if (serverLink == nullptr && nick.empty()) {
    if (!SetNick(NextProvisionalNick("%i"), 0, 0, true, &guard)) return -1;
  }
  std::string afterUser, afterHost, realName;
  const std::string userName = SplitWord(line, afterUser);
  std::string host = CutAt(SplitWord(afterUser, afterHost));
  const std::string server = CutAt(SplitWord(afterHost, realName));
  // The second and third words are kept as the client sent them, because host is overwritten below
  // and the web client test needs the originals.
  const std::string clientType = host;
  const std::string clientVersion = server;
  if (userName.empty() || host.empty()) {
    SendNumericErrorTo(this, kErrNeedMoreParams, "USER");
    return 0;
  }
  // The client's own idea of its host is never trusted on a client
  // connection: the name we resolved for it stands.
  if (serverLink == nullptr) host = peerHost.empty() ? peerAddress : peerHost;
  // A name without a dot, such as localhost, gives way to the numeric address of the connection.
  if (host.find('.') == std::string::npos) host = peerAddress;
  std::string serverName = server;
  if (serverLink == nullptr) {
    // A local user is on this server whatever the third word says; that word only counts as the
    // client's version from here on.
    serverName = theIrcConfig().GetServerName();
    // The flag later makes SendWelcome send the user figures and the sound list.
    if ((clientType == "LQJava" || clientType == "jirc") && !clientVersion.empty() && clientVersion[0] == 'v')
      webClient = true;
  }
  const int taken = CompleteUserInfo(userName, host, serverName, realName, &guard);
  // Only a client connection gets -1 for a refusal. On a server link one refused user must not end
  // the link that carries all the others, so the result is 0.
  return taken == 0 && serverLink == nullptr ? -1 : 0;
}

int IrcConnection::OnPass(std::string& line) {
  const std::string text = WithoutColon(line);
  // Without a blank, find gives npos and substr takes the whole text as the password, leaving the
  // capabilities empty. A text that begins with a blank has an empty password and is answered as
  // missing a parameter.
  const std::size_t blank = text.find(' ');
  const std::string password = text.substr(0, blank);
  const std::string capabilities = blank == std::string::npos ? std::string() : text.substr(blank + 1);
  if (password.empty()) {
    SendNumericErrorTo(this, kErrNeedMoreParams, "PASS");
    return 0;
  }
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  // What the capability text says of a peer server; a client's PASS has
  // none, and its style is never read.
  if (capabilities.size() > 4 && EqualsNoCase(capabilities.substr(2, 2), "LQ")) {
    // The two letters are looked for after two leading characters, and the version runs from there
    // to XX. For 01LQ5.6XXabc, rest is 5.6XXabc and the version 5.6; for 01LQXXabc nothing stands
    // before XX, so the fallback applies.
    peerNetStyle = 0;
    const std::string rest = capabilities.substr(4);
    peerVersion = rest.substr(0, rest.find("XX"));
    if (peerVersion.empty()) peerVersion = "110";
  } else if (capabilities.size() >= 2 && (EqualsNoCase(capabilities.substr(0, 2), "TS") ||
                                          EqualsNoCase(capabilities.substr(capabilities.size() - 2), "TS"))) {
    // Reached when TS stands at either end of the capability text. Both the peer and the operators
    // are told, but the link is not refused: it goes on with style 1.
    const std::string warning = Format("Warning: IRCD server at %s[%s] is using TSORA extensions, which Loquorium "
                                       "does not support. Channels will not be timestamped",
                                       peerHost.c_str(), peerAddress.c_str());
    SendLine(FitLine("ERROR :" + warning));
    ServerNotice(this, warning, &guard);
    peerNetStyle = 1;
  } else {
    // Everything else takes style 2 when this server runs with it, and style 1 otherwise.
    peerNetStyle = config.netStyle == 2 ? 2 : 1;
  }
  IrcUser* user = FindUser(nick);
  // With netStyle 0 a registered client may still send PASS, to prove a nickname it changed to
  // later. In other styles PASS is over after registration, and without a user record there is
  // nobody to send the error to.
  if (registered && config.netStyle != 0) {
    if (user != nullptr) SendNumericError(user, kErrAlreadyRegistered);
    return 0;
  }
  // Must be stored before CheckNickPassword: the registration which that call can complete reads
  // passPassword for the agent claim, the nickname and the client class.
  passPassword = password;
  // A copy, because the call below may release the lock while it registers the user, and the
  // closing line must go to the nick it started with.
  const std::string userNick = nick;
  if (CheckNickPassword(user, password, &guard) != 0) return 0;
  // Refused: the registration it completed failed, or too many wrong
  // passwords (that one has had its ERROR line already).
  if (badNickPasswords < kMaxBadNickPasswords) SendClosingLink(userNick);
  return -1;
}

// Returns 1 when the connection may go on, which includes a repeated USER from a client and a
// registration that still waits for something. Returns 0 when there is no user record, when
// RegisterUser refused, or when a server repeats a user who is registered already. The user may be
// gone after a 0.
int IrcConnection::CompleteUserInfo(const std::string& userName, const std::string& host,
                                    const std::string& serverName, const std::string& realName,
                                    TableLockGuard* guard) {
  IrcUser* user = FindUser(nick);
  if (user == nullptr) return 0;
  if (serverLink == nullptr && registered) {
    SendNumericError(user, kErrAlreadyRegistered);
    return 1;
  }
  // A local user may send USER once, even while registration is still waiting. On a server link
  // only a completed registration counts as a repeat, and it is passed over without a reply.
  if (user->registered || (serverLink == nullptr && user->userReceived)) {
    if (serverLink == nullptr) SendNumericError(user, kErrAlreadyRegistered);
    return serverLink == nullptr ? 1 : 0;
  }
  user->SetUserName(userName);
  user->SetHost(host);
  user->address = peerAddress;
  user->serverName = serverName;
  user->realName = realName;
  StripLeadingBlanks(user->realName);
  StripColon(user->realName);
  user->userReceived = true;
  user->lastActivity = Clock::Now();
  // USER came before NICK: the details are stored and userReceived is set, but registration has to
  // wait for a real nickname.
  if (user->provisionalNick) return 1;
  if (RegisterUser(user, guard) != 0) return 1;
  const bool local = serverLink == nullptr;
  // Copied while the lock is held, since nick and the user record may change during the wait.
  const std::string refusedNick = nick;
  // The caller's guard must be free before a second guard on the same table is acquired, and
  // nobody should be locked out during the sleep. From here on the user pointer may be stale, so
  // the code below goes by refusedNick.
  guard->Release();
  if (local) Clock::SleepMs(2000);
  TableLockGuard exclusive(&UserTable(), kLockExclusive);
  exclusive.Acquire();
  // A refused remote user has no connection of its own to close, so its record is removed here
  // under the exclusive lock. If it has vanished meanwhile, deleting null does nothing. A local
  // user's record is left in place and only gets the closing line.
  if (!local) delete FindUser(refusedNick);
  if (local) SendClosingLink(refusedNick);
  exclusive.Release();
  // The caller expects its guard to be held on return, as it was on entry.
  guard->Acquire();
  return 0;
}

// Sends the quit reason that the failed check stored in the user. The connection id is compared
// because callers may have released the lock, and the nick could by now belong to another
// connection.
void IrcConnection::SendClosingLink(const std::string& userNick) {
  IrcUser* user = FindUser(userNick);
  if (user == nullptr || user->connectionId != GetConnectionId()) return;
  std::string line = Format("ERROR :Closing Link: %s[%s@%s] (%s)", user->provisionalNick ? "" : user->nick.c_str(),
                            user->userName.c_str(), user->host.c_str(), user->quitReason.c_str());
  // Leaves two bytes for the line end within IRC's limit of 512.
  if (line.size() > 510) line.resize(510);
  SendLine(line);
}

// Registers a user introduced by a linked server. The result is 0 only when the user's server is
// not known as linked; CompleteUserInfo then deletes the record. A nickname conflict still gives
// 1, because the user is registered and stays.
int IrcConnection::RegisterRemoteUser(IrcUser* user, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  ServerLink* server = config.FindServer(user->serverName, kScopeAny, kLinkLinked);
  if (server == nullptr) {
    // The peer is told to drop the user too, so that both sides agree that it does not exist.
    SendLine(Format(":%s KILL %s :Desynched Ghost", config.GetServerName().c_str(), user->nick.c_str()));
    return 0;
  }
  server->nicks.push_back(user->nick);
  user->registered = true;
  user->signonTime = Clock::Now();
  // Only the global figures change; localUsers is left to Admit. The loop raises the maximum as
  // RaiseMax does.
  if (IrcServer* ircServer = GetIrcServer()) {
    const std::int32_t now = ircServer->globalUsers.fetch_add(1) + 1;
    std::int32_t seen = ircServer->globalUsersMax.load();
    while (now > seen && !ircServer->globalUsersMax.compare_exchange_weak(seen, now)) {
    }
  }
  if (user->serviceAgent) server->servicesNick = user->nick;
  // The announcement comes before the nickname check, so the other servers know the user even when
  // a conflict follows.
  SendUserToServers(user, serverLink, nullptr, guard);

  // A registered nick the user has not proven, or a nick that must be
  // registered: the user's own server is asked to settle it (CHALLENGE), or
  // told that only a nick change helps when nickname services are missing
  // on the way.
  auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(user->nick));
  bool failed = false;
  bool mustRegister = false;
  // A record is only enforced with netStyle 0 and registered nicknames switched on. If a record
  // exists but is not enforced, neither flag is set and the user passes.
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
  SendNumericError(user, kErrNotRegisteredNick, user->nick);
  std::string text = "Contact " + config.contact;
  if (!config.email.empty()) text += " (" + config.email + ")";
  text += " for information regarding registration of nicknames";
  if (withoutServices)
    SendLine(FitLine(Format(":%s NOTICE %s :%s", me.c_str(), user->nick.c_str(), text.c_str())));
  else
    SendLine(FitLine(Format(":%s CHALLENGE %s \"\" %s", me.c_str(), user->nick.c_str(), text.c_str())));
  return 1;
}

namespace {
// What the registered-nickname records say of a local user's nick.
struct NickStanding {
  // Registered to somebody, and neither the password nor a host mask proves
  // the user; password is then the record's.
  bool failed = false;
  // Not registered, on a server that requires registered nicks.
  bool mustRegister = false;
  std::string password;
  // Not simply the opposite of failed: it stays false when the nick has no record or records are
  // not enforced. RegisterUser uses it to admit an owner whom no client class takes.
  bool proven = false;
};

// Looks the nick up and sets at most one of the three flags. A record with netStyle 2, for
// example, sets none: it is not enforced, and its existence rules out mustRegister.
NickStanding ReadNickStanding(const IrcUser& user, const std::string& passPassword) {
  IrcConfig& config = theIrcConfig();
  NickStanding standing;
  auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(user.nick));
  if (record != nullptr && config.netStyle == 0 && config.useRegisteredNicks) {
    if (!record->Accepts(user, passPassword)) {
      standing.failed = true;
      standing.password = record->password;
    }
  } else if (record == nullptr && !user.serviceAgent && config.useRegisteredNicks && config.regNickRequired) {
    standing.mustRegister = true;
  }
  standing.proven = record != nullptr && !standing.failed && config.netStyle == 0 && config.useRegisteredNicks;
  return standing;
}

// False when the user is refused.
bool ClaimServiceAgent(IrcConnection& self, IrcUser* user) {
  IrcConfig& config = theIrcConfig();
  const bool claimsAgent =
      config.agentClass.password == "*" ||
      (!self.passPassword.empty() && SecretEquals(self.passPassword, config.agentClass.password));
  // Users from a server link are passed here unchanged, whatever password the link itself gave.
  if (!claimsAgent || self.serverLink != nullptr) return true;
  // The agent's password admits nobody but the in-process agent: a client
  // that knows it still cannot claim the agent's rights over a socket.
  if (self.IsDirect()) {
    // Set before RegisterUser goes on, because the later steps read it: an agent needs no
    // registered nick, answers no cookie, takes the agent class, and is left out of the host limit
    // and the kill lines.
    user->serviceAgent = true;
    user->mayBeAdmin = true;
    user->SetHost(config.GetHostName());
    return true;
  }
  if (config.audit) LogLine("IMPERSONATESVCAGENT %s %s", user->nick.c_str(), user->host.c_str());
  user->quitReason = "No Authorization";
  return false;
}

// True when the registration waits for the cookie to come back in a PONG.
bool AskForPingCookie(IrcConnection& self, const IrcUser& user) {
  IrcConfig& config = theIrcConfig();
  if (user.serviceAgent) self.cookieAnswered = true;
  if (!config.noSpoof || self.cookieAnswered) return false;
  // One cookie serves the whole connection. If registration is tried again before the answer
  // arrives, the same cookie is sent, so a PONG to the earlier PING still fits.
  if (self.pingCookie.empty()) self.pingCookie = MakePingCookie();
  self.pingPending = true;
  // Sent ahead of the PING so that a user whose client does not answer by itself can type the
  // reply by hand.
  self.SendLine(Format("NOTICE %s :*** If you are having problems connecting due to ping timeouts, please type /raw "
                       "pong %s or /quote pong %s now.",
                       user.nick.c_str(), self.pingCookie.c_str(), self.pingCookie.c_str()));
  std::string help = Format("NOTICE %s :*** If you still have trouble connecting, please contact %s %s with the "
                            "name and version of the client you are using, and the server you tried to connect "
                            "to: (%s)",
                            user.nick.c_str(), config.contact.c_str(), config.email.c_str(),
                            config.GetHostName().c_str());
  if (help.size() > 510) help.resize(510);
  self.SendLine(help);
  self.SendLine("PING :" + self.pingCookie);
  return true;
}

// Null when no class takes the user. The look-up counts a use of the class,
// even for a registration that is then held back.
ClientClass* ChooseClientClass(const IrcUser& user) {
  IrcConfig& config = theIrcConfig();
  // The order matters: the agent gets its own class even when no classes are configured, and only
  // then does an empty list mean the default class for everybody.
  if (user.serviceAgent) return &config.agentClass;
  if (config.clientClasses.empty()) return &config.defaultClass;
  return FindClientClass(config.clientClasses, user);
}

// True when the registration waits in a nickname conflict, for PASS or a
// nick change to settle it.
bool HoldForNickProof(IrcConnection& self, IrcUser* user, const NickStanding& standing) {
  if (!standing.failed && !standing.mustRegister) return false;
  IrcConfig& config = theIrcConfig();
  // For a nick that must be registered, standing.password is empty, as there is no record to take
  // one from.
  config.AddNickEnforcement(user->nick, standing.password, false);
  user->nickConflict = true;
  user->nickConflictPassword = standing.password;
  const std::string& from = config.GetServerName();
  if (standing.failed) {
    SendNumericError(user, kErrNickAuthorizationRequired, user->nick);
    self.SendLine(Format(":%s NOTICE %s :Nickname %s is registered. You must provide the password (type /PASS "
                         "password) to use it",
                         from.c_str(), user->nick.c_str(), user->nick.c_str()));
    self.SendLine(Format(":%s NOTICE %s :If you do not know the password, please change to another nickname (type "
                         "/NICK anothernickname)",
                         from.c_str(), user->nick.c_str()));
  } else {
    SendNumericError(user, kErrNotRegisteredNick, user->nick);
    SendNumericError(user, kErrRegistrationContact, config.contact + " at " + config.email);
  }
  return true;
}

// The admission checks: each false one has set the quit reason the client is
// closed with and told the operators.
bool PassesClientClass(IrcConnection& self, IrcUser* user, const ClientClass* clientClass,
                       const std::string& refusal, TableLockGuard* guard) {
  if (clientClass == nullptr) {
    user->quitReason = "No Authorization";
    ServerNotice(&self, refusal + " -- Does not match any client class", guard);
    return false;
  }
  // An asterisk as the class password admits users without one.
  if (clientClass->password == "*" || SecretEquals(self.passPassword, clientClass->password)) return true;
  user->quitReason = "No Authorization/password";
  const std::string className = clientClass->name;
  ServerNotice(&self, refusal + "-- (" + className + ") password incorrect", guard);
  // The wait slows repeated tries at the password. The lock is free meanwhile, so user and
  // clientClass must not be touched after it. CompleteUserInfo adds two seconds of its own when
  // the refusal came through USER.
  Pause(guard, 2000);
  return false;
}

// Allows two users from one host unless the class permits more. With one other user there, others
// is 1 and the newcomer passes; with two it is 2 and the third is refused. The walk covers the
// whole user table, so it also counts users of other servers and those still registering.
bool PassesHostLimit(IrcConnection& self, IrcUser* user, const ClientClass& clientClass, const std::string& refusal,
                     TableLockGuard* guard) {
  if (clientClass.multipleClients) return true;
  int others = 0;
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* other = static_cast<IrcUser*>(entry);
    if (other != user && !other->serviceAgent && other->host == user->host) ++others;
  }
  if (others < 2) return true;
  user->quitReason = "No more connections allowed from your host";
  ServerNotice(&self, refusal + "-- (" + clientClass.name + ") multiple clients from host", guard);
  return false;
}

bool PassesSpecialEvent(IrcConnection& self, IrcUser* user, const ClientClass& clientClass,
                        const std::string& refusal, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  // Only the class whose mask is a bare asterisk is subject to the event; users who match a
  // narrower class pass as usual.
  if (!config.specialEvent || clientClass.GetHostMask() != "*") return true;
  // Set before the event is known to be open. Admit reads it and leaves out the connect notice for
  // the audience.
  user->audience = true;
  if (config.eventOpen) return true;
  user->quitReason = "Special Event is not available";
  ServerNotice(&self, refusal, guard);
  return false;
}

// The pause before the 465 releases the lock: the user is found again by
// userNick, and may be gone.
bool PassesKLines(IrcConnection& self, IrcUser* user, const std::string& userNick, const std::string& refusal,
                  TableLockGuard* guard) {
  if (user->serviceAgent) return true;
  // The first line that matches decides, and its reason goes into the closing line.
  for (auto& kLine : theIrcConfig().kLines) {
    if (!kLine->Matches(*user)) continue;
    user->kLined = true;
    user->quitReason = kLine->reason.empty() ? std::string("K-lined") : "K-lined: " + kLine->reason;
    ServerNotice(&self, refusal + " -- Klined:" + kLine->reason, guard);
    // Taken before the pause, so that afterwards a different user who has picked up the same nick
    // is not sent the error.
    const int myId = self.GetConnectionId();
    Pause(guard, 30000);
    auto* still = FindUser(userNick);
    if (still != nullptr && still->connectionId == myId) SendNumericError(still, kErrYoureBannedCreep);
    return false;
  }
  return true;
}

// The user counts from here on: registered, in the figures, announced.
void Admit(IrcConnection& self, IrcUser* user, const ClientClass& clientClass, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  self.pingFrequency = clientClass.pingSeconds;
  self.registered = true;
  user->registered = true;
  user->signonTime = Clock::Now();
  IrcServer* server = self.GetIrcServer();
  // Without a server object the user is registered all the same, but there are no figures to
  // update and no notice to send.
  if (server == nullptr) return;
  // The agent has its own counter and never shows in the local or global user figures.
  if (user->serviceAgent) {
    server->serviceAgentCount.fetch_add(1);
  } else {
    RaiseMax(server->localUsers, server->localUsersMax);
    RaiseMax(server->globalUsers, server->globalUsersMax);
    if (config.IsOwnDomain(user->host)) server->ownDomainUsers.fetch_add(1);
  }
  if (!user->audience && !user->serviceAgent)
    server->SendServerNotice(user,
                             Format("*** Notice -- Client connecting on port %i: %s (%s@%s)", self.GetListenPort(),
                                    user->nick.c_str(), user->userName.c_str(), user->GetDisplayHost().c_str()),
                             guard, false, true);
}

void SendWelcome(IrcConnection& self, IrcUser* user, const ClientClass& clientClass, bool provenNick,
                 TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  // The built-in classes have every sign-on switch off: a server with no
  // classes configured sends the bare welcome.
  const bool sendWelcome = clientClass.sendWelcome;
  const bool sendLusers = clientClass.sendLusers;
  const bool sendMotd = clientClass.sendMotd;
  std::string networkName = "the Internet Relay Chat Network";
  // A class with the welcome switched on names the network by its description, or by the product
  // when that is empty; other classes get the generic wording.
  if (sendWelcome) networkName = config.description.empty() ? kProductName : config.description;
  SendNumericReply(user, kRplWelcome, networkName, user->nick);
  if (!user->eventUser) {
    SendNumericReply(user, kRplYourHost, config.GetServerName(), std::string(kProductName) + " " + kVersion);
    SendNumericReply(user, kRplCreated, kCreated);
  }
  SendNumericReply(user, kRplMyInfo, config.GetServerName(), Format("LQ%s oiwsagch biklmnoprstv", kVersion));
  // A restricted user never gets the figures. A web client gets them whatever its class says, and
  // anybody else only when the class asks for it and the user is not an event user.
  if (!self.restricted && (self.webClient || (!user->eventUser && sendLusers))) self.SendLusers(user, guard);
  if (sendMotd && !user->eventUser) self.SendMotd(user, guard);
  if (self.webClient) {
    for (const std::string& sounds : config.soundList) SendNumericReply(user, kRplOperNotice, sounds);
  }
  // The other servers hear of the user only after the client's own replies have gone out.
  self.SendUserToServers(user, nullptr, nullptr, guard);
  if (provenNick) SendIdentifyToServices(user, self.passPassword);
  if (config.audit) LogLine("SIGNON %s %s", user->nick.c_str(), user->host.c_str());
}
}  // namespace

// Takes a user with nick and details through admission. Returns 0 for a refusal, and 1 when the
// user is admitted or waits for a cookie or a nickname proof. A waiting user is not registered
// yet, so the caller must not read 1 as admitted.
int IrcConnection::RegisterUser(IrcUser* user, TableLockGuard* guard) {
  // The kill-line pause releases the lock: afterwards the user is found again
  // by this nick.
  const std::string userNick = user->nick;
  // Comes first because it may set serviceAgent, which the nickname standing on the next line
  // depends on.
  if (!ClaimServiceAgent(*this, user)) return 0;
  const NickStanding standing = ReadNickStanding(*user, passPassword);
  if (serverLink != nullptr) return RegisterRemoteUser(user, guard);

  user->signonTime = Clock::Now();
  // Built once while the user is surely there; each check below adds its own ending.
  const std::string refusal = Format("*** Notice -- Unauthorized connection from %s[%s@%s]", user->nick.c_str(),
                                     user->userName.c_str(), user->GetDisplayHost().c_str());
  // The cookie comes before the class look-up, so a connection that never answers does not count
  // as a use of a class.
  if (AskForPingCookie(*this, *user)) return 1;
  ClientClass* clientClass = ChooseClientClass(*user);
  if (HoldForNickProof(*this, user, standing)) return 1;
  // Whoever has proven ownership of a registered nick is admitted under the default class when no
  // configured class matches.
  if (standing.proven && clientClass == nullptr) clientClass = &theIrcConfig().defaultClass;
  if (!PassesClientClass(*this, user, clientClass, refusal, guard)) return 0;
  if (clientClass->webOnly) restricted = true;
  // The kill lines come last since a match holds the thread for 30 seconds. The checks pause only
  // when they refuse, so after they all pass the lock has not been released by a pause and user
  // can still be used in Admit.
  if (!PassesHostLimit(*this, user, *clientClass, refusal, guard) ||
      !PassesSpecialEvent(*this, user, *clientClass, refusal, guard) ||
      !PassesKLines(*this, user, userNick, refusal, guard))
    return 0;
  Admit(*this, user, *clientClass, guard);
  SendWelcome(*this, user, *clientClass, standing.proven, guard);
  return 1;
}
