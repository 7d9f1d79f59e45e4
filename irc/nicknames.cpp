// NICK for local clients and the application of a nick to the user table,
// and the registered nickname's password that settles a nickname conflict.
#include "irc/nicknames.h"

#include <optional>
#include <string>

#include "irc/access_entries.h"
#include "irc/command_helpers.h"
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

// Not SplitWord: the real name of an introduction is what follows the one
// blank after the server word, further blanks (and a colon behind them)
// included, so the words are taken by position.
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
    if (FindUser(candidate) == nullptr) return candidate;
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

bool SpeaksForServices(const IrcUser& user) {
  if (user.serviceAgent) return true;
  if (!user.remote) return false;
  const ServerLink* server = theIrcConfig().FindServerNamed(user.serverName, kScopeAny, kLinkLinked);
  return server != nullptr && server->providesServices && EqualsNoCase(server->servicesNick, user.nick);
}

bool OwnsNick(const IrcUser& user) {
  return user.identified || (theIrcConfig().useRegisteredNicks && !user.nickConflict);
}

void SendIdentifyToServices(IrcUser* user, const std::string& password) {
  if (user == nullptr) return;
  const std::string& services = theIrcConfig().GetServicesNick();
  if (services.empty()) return;
  IrcUser* agent = FindUser(services);
  if (agent == nullptr || !SpeaksForServices(*agent) || agent == user) return;
  auto message =
      MakeMessage<PrefixedMessage>("PRIVMSG " + services + " :Identify " + user->nick + " " + password, user);
  agent->Send(message.get());
}

namespace {
// The kill a collision decides: this server removes the user, as a KILL of
// its own; tell first gives a local victim the collision numeric.
void KillForCollision(IrcConnection& self, IrcUser* victim, bool tell, TableLockGuard* guard) {
  if (tell) SendNumericError(victim, kErrNickCollision, victim->nick);
  self.KillUser(victim, nullptr, "Nick collision", guard, 2);
}

// The registered-nickname checks after a registered user's nick change:
// a nick whose proof the user already gave identifies it to the nickname
// services, a registered nick without proof and (where registration is
// required) an unregistered one put the user in a nickname conflict.
void CheckNickAfterChange(IrcConnection& self) {
  IrcConfig& config = theIrcConfig();
  IrcUser* user = FindUser(self.nick);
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
    SendNumericError(user, kErrNickAuthorizationRequired, user->nick);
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
  SendNumericError(user, kErrNotRegisteredNick, user->nick);
  config.AddNickEnforcementNoPassword(user->nick);
  std::string contact = config.contact;
  if (!config.email.empty()) contact += " at " + config.email;
  if (user->remote && !user->IsServerWithoutServices()) {
    self.SendLine(FitLine(Format(":%s CHALLENGE %s \"\" %s", me.c_str(), user->nick.c_str(), contact.c_str())));
    return;
  }
  SendNumericError(user, kErrRegistrationContact, contact);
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
    if (IrcUser* again = FindUser(incomingNick); again != nullptr && again->remote)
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
    user = FindUser(nick);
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
  // The proof was for the nick given up; the new one has none yet.
  user->identified = false;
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

namespace {
// One NICK line on its way through the steps of OnNick.
struct NickChange {
  NickChange(IrcConnection& connection, TableLockGuard& hold)
      : self(connection), guard(hold), isLink(connection.serverLink != nullptr) {}

  IrcConnection& self;
  TableLockGuard& guard;
  const bool isLink;
  // The connection's user (null before its first nick), looked up again by
  // each step that may release the lock or remove users; stale once the
  // nick is applied.
  IrcUser* user = nullptr;
  bool hadUser = false;
  std::string newNick;
  int hopCount = 0;
  std::time_t timestamp = 0;
  // What a link's introduction adds.
  std::string userToken;
  std::string hostToken;
  std::string serverToken;
  std::string realName;
  // The nick the refusals are addressed to: the old one, or "*".
  std::string current;
  bool provisional = false;
  bool leftConflict = false;
  // Before the nick was applied, for the NICK line of a held-back
  // registration.
  std::string oldNick;
  std::string oldUserName;
  std::string oldHost;
};

// False when the connection's nick has lost its record.
bool LookUpUser(NickChange& change) {
  if (change.self.nick.empty()) return true;
  change.user = FindUser(change.self.nick);
  change.hadUser = change.user != nullptr;
  return change.hadUser;
}

// A user banned in one of its rooms keeps its nick there. Only our own users
// are held to it: the network already carries a remote user's new nick, and
// refusing it here would leave this server out of step.
bool KeptByBan(const NickChange& change) {
  IrcUser* user = change.user;
  if (user == nullptr || !theIrcConfig().NetStyleAllows(3) || user->remote) return false;
  for (const std::string& name : user->joinedChannels) {
    IrcChannel* channel = FindChannel(name);
    if (channel != nullptr && channel->IsBanned(user)) {
      SendNumericError(user, kErrBannedNickChange, channel->GetName());
      return true;
    }
  }
  return false;
}

void ParseNick(NickChange& change, const std::string& line) {
  std::size_t pos = 0;
  change.newNick = WithoutColon(NextWord(line, pos));
  // The plain introduction carries the hop count as a trailing parameter.
  const std::string hopText = WithoutColon(NextWord(line, pos));
  const std::string timeText = NextWord(line, pos);
  change.userToken = NextWord(line, pos);
  change.hostToken = Unquote(NextWord(line, pos));
  change.serverToken = Unquote(NextWord(line, pos));
  change.realName = WithoutColon(pos < line.size() ? line.substr(pos + 1) : std::string());
  change.hopCount = hopText.empty() ? 0 : std::atoi(hopText.c_str());
  change.timestamp = timeText.empty() ? Clock::Now() : std::atoll(timeText.c_str());
}

// Each step below gives the handler's result when NICK ends there, nothing
// when it goes on.
std::optional<int> TakeNewNick(NickChange& change) {
  IrcConnection& self = change.self;
  const std::size_t limit = static_cast<std::size_t>(theIrcConfig().GetNickLengthLimit());
  if (change.newNick.size() > limit) change.newNick.resize(limit);
  change.current = self.nick.empty() ? std::string("*") : self.nick;
  if (change.newNick.empty()) {
    if (!change.isLink) self.SendOwnError(kErrNoNicknameGiven);
    return 0;
  }
  if (change.newNick == self.nick) return 0;
  return std::nullopt;
}

// NICK's 432 and 433 keep the texts clients have always seen; the table's rows for them read differently.
std::string NickRefusalLine(Numeric numeric, const NickChange& change, const std::string& text) {
  return BuildNumericLine(numeric, change.newNick + " :" + text, theIrcConfig().GetServerName(), change.current);
}

// 432, and a user-less client goes on under a numeric nick.
int RefuseNick(NickChange& change, const std::string& comment) {
  std::string reply = NickRefusalLine(kErrErroneusNickname, change, "Erroneus Nickname");
  if (!comment.empty()) reply += " :" + comment;
  // A reserved nick's comment is the administrator's text of any length.
  if (reply.size() > 510) reply.resize(510);
  change.self.SendLine(reply);
  if (change.hadUser) return 0;
  return change.self.SetNick(NextProvisionalNick("%i"), 0, 0, true, &change.guard) ? 0 : -1;
}

std::optional<int> RefuseBadNick(NickChange& change) {
  IrcConfig& config = theIrcConfig();
  IrcConnection& self = change.self;
  if (!change.isLink && !(self.passPassword == config.GetAgentPassword() && !self.passPassword.empty()) &&
      !(change.user != nullptr && change.user->isOperator)) {
    std::string comment;
    if (config.IsReservedNick(change.newNick, comment)) return RefuseNick(change, comment);
    // The refusal shows the nick with the substitution in it.
    if (self.FilterForbiddenWords(change.newNick, comment)) return RefuseNick(change, std::string());
  }
  if (!IsValidNick(change.newNick)) {
    if (!change.isLink) return RefuseNick(change, std::string());
    if (config.netStyle == 0) return 0;
  }
  return std::nullopt;
}

// After a 433: a client with a user keeps its nick, one without goes on
// under a provisional nick.
std::optional<int> GoOnProvisional(NickChange& change) {
  if (change.hadUser) return 0;
  change.newNick = NextProvisionalNick("T%i");
  change.provisional = true;
  return std::nullopt;
}

std::optional<int> KeepServiceNicks(NickChange& change) {
  IrcConfig& config = theIrcConfig();
  if (config.netStyle != 0 || !(EqualsNoCase(change.newNick, "nickserv") || EqualsNoCase(change.newNick, "chanserv")))
    return std::nullopt;
  if (change.isLink) {
    change.self.SendLine(":" + config.GetServerName() + " KILL " + change.newNick + " Reserved nickname");
    return 0;
  }
  change.self.SendLine(NickRefusalLine(kErrNicknameInUse, change, "Nickname is already in use/Reserved"));
  return GoOnProvisional(change);
}

// Quick repeated changes wait, with the table free for everybody else; the
// user may be gone after the pause.
std::optional<int> PauseQuickChange(NickChange& change) {
  IrcUser* user = change.user;
  if (user == nullptr || user->remote || user->provisionalNick || Clock::Now() - user->nickTime >= 2)
    return std::nullopt;
  change.guard.Release();
  Clock::SleepMs(2000);
  change.guard.Acquire();
  change.user = FindUser(change.self.nick);
  if (change.user == nullptr) return change.isLink ? 0 : -1;
  return std::nullopt;
}

// A peer that stamps its nicks settles the collision by the stamps; any
// other loses the existing user and brings nothing here.
std::optional<int> SettleLinkCollision(NickChange& change, IrcUser* existing) {
  IrcConnection& self = change.self;
  const bool extendedPeer = self.serverLink->peerNetStyle != 1;
  if (change.hostToken.empty() || !theIrcConfig().NetStyleAllows(2) || !extendedPeer) {
    if (IrcServer* server = self.GetIrcServer())
      server->SendServerNotice(nullptr, "*** Notice -- Nick collision on " + existing->nick, &change.guard, false,
                               false);
    KillForCollision(self, existing, true, &change.guard);
    return 0;
  }
  if (self.ResolveNickCollision(change.user, existing, change.userToken, change.hostToken, change.timestamp,
                                &change.guard) == 1)
    return 0;
  // The kills may have taken the changing user too.
  if (change.hadUser && (change.user = FindUser(self.nick)) == nullptr) return 0;
  return std::nullopt;
}

std::optional<int> SettleCollision(NickChange& change) {
  if (change.provisional) return std::nullopt;
  IrcUser* existing = FindUser(change.newNick);
  if (existing == nullptr || existing == change.user) return std::nullopt;
  if (change.isLink) return SettleLinkCollision(change, existing);
  change.self.SendLine(NickRefusalLine(kErrNicknameInUse, change, "Nickname is already in use"));
  return GoOnProvisional(change);
}

// The service agents take the user's room-operator rights away when it
// leaves a registered nick it never proved.
void LeaveConflict(NickChange& change) {
  IrcUser* user = change.user;
  if (user == nullptr || !user->nickConflict) return;
  change.leftConflict = true;
  user->nickConflict = false;
  user->nickConflictPassword.clear();
  IrcConfig& config = theIrcConfig();
  IrcUser* servicesUser = FindUser(config.GetServicesNick());
  const std::string room = GetServicesDiagnosticsChannel();
  IrcChannel* diagnostics = FindChannel(room);
  if (config.useRegisteredNicks && servicesUser != nullptr && diagnostics != nullptr)
    diagnostics->SendFromUser("PRIVMSG " + room + " :" + kNickConflictChangeNick + " " + change.newNick, servicesUser,
                              kToOtherMembers);
}

std::optional<int> ApplyNick(NickChange& change) {
  IrcConnection& self = change.self;
  change.oldNick = self.nick;
  change.oldUserName = change.user != nullptr ? change.user->userName : std::string();
  change.oldHost = change.user != nullptr ? change.user->host : std::string();
  if (!self.SetNick(change.newNick, change.timestamp, change.hopCount, change.provisional, &change.guard)) {
    if (change.isLink) return 0;
    // A refused registration pauses before the close, as USER's does.
    self.SendClosingLink(self.nick);
    change.guard.Release();
    Clock::SleepMs(2000);
    return -1;
  }
  if (change.isLink && !change.hadUser && !change.userToken.empty() &&
      self.CompleteUserInfo(change.userToken, change.hostToken, change.serverToken, change.realName,
                            &change.guard) == 0)
    return 0;
  return std::nullopt;
}

// The user left a nickname conflict: its enforcement entry goes, and the
// registration the conflict held back completes.
int FinishConflict(NickChange& change) {
  if (!change.leftConflict) return 0;
  IrcConnection& self = change.self;
  const bool hadEntry = theIrcConfig().RemoveNickEnforcement(change.oldNick);
  IrcUser* again = FindUser(self.nick);
  if (again == nullptr || again->nickConflict) return 0;
  if (again->registered) {
    if (hadEntry) SendNumericReply(again, kRplNickConflictResolved, again->nick);
    return 0;
  }
  if (!again->userReceived || again->provisionalNick || change.isLink) return 0;
  // Whether or not the service agent still keeps the nick's enforcement
  // entry: otherwise the client would wait for good.
  self.SendLine(Format(":%s!%s@%s NICK :%s", change.oldNick.c_str(), change.oldUserName.c_str(),
                       change.oldHost.c_str(), self.nick.c_str()));
  if (self.RegisterUser(again, &change.guard) == 0) {
    self.SendClosingLink(self.nick);
    return -1;
  }
  // Registration may have paused with the lock released.
  if ((again = FindUser(self.nick)) != nullptr && !again->nickConflict)
    SendNumericReply(again, kRplNickConflictResolved, again->nick);
  return 0;
}
}  // namespace

int IrcConnection::OnNick(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  NickChange change(*this, guard);
  if (!LookUpUser(change) || KeptByBan(change)) return 0;
  ParseNick(change, line);
  if (auto done = TakeNewNick(change)) return *done;
  if (auto done = RefuseBadNick(change)) return *done;
  if (auto done = KeepServiceNicks(change)) return *done;
  if (auto done = PauseQuickChange(change)) return *done;
  if (auto done = SettleCollision(change)) return *done;
  LeaveConflict(change);
  if (auto done = ApplyNick(change)) return *done;
  if (change.hadUser) CheckNickAfterChange(*this);
  return FinishConflict(change);
}

int IrcConnection::CheckNickPassword(IrcUser* user, const std::string& password, TableLockGuard* guard) {
  if (user == nullptr) return 1;
  user->passPassword = password;
  if (!user->nickConflict) return 1;
  if (user->nickConflictPassword.empty()) {
    SendLine(Format("NOTICE %s :*** You cannot use a password here. You must change your nickname", nick.c_str()));
    return 1;
  }
  if (SecretEquals(password, user->nickConflictPassword)) {
    user->nickConflict = false;
    user->nickConflictPassword.clear();
    if (!user->remote) passPassword = password;
    SendIdentifyToServices(user, password);
    if (!user->registered) {
      const std::string userNick = user->nick;
      if (RegisterUser(user, guard) == 0) return 0;
      // Registration may have paused with the lock released.
      if ((user = FindUser(userNick)) == nullptr) return 1;
    }
    SendNumericReply(user, kRplPasswordAccepted, user->nick);
    return 1;
  }
  if (user->remote) {
    SendNumericReply(user, kRplPasswordIncorrect, user->nick);
    return 1;
  }
  // The password itself never goes to the log.
  if (theIrcConfig().audit) LogLine("BADNICKPASS %s %s", user->nick.c_str(), user->host.c_str());
  if (++badNickPasswords < kMaxBadNickPasswords) {
    SendNumericReply(user, kRplPasswordIncorrect, user->nick);
    return 1;
  }
  SendNumericError(user, kErrTooManyPasswordFailures);
  SendLine("ERROR :Connection closed.  Too many incorrect password attempts");
  if (IrcServer* server = GetIrcServer())
    server->SendServerNotice(nullptr,
                             Format("*** Notice -- %s!%s@%s has been disconnected due to an excessive number of "
                                    "incorrect passwords",
                                    user->nick.c_str(), user->userName.c_str(), user->GetDisplayHost().c_str()),
                             guard, false, false);
  return 0;
}
