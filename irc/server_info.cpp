// What a user may ask of the server itself: VERSION, TIME, INFO and ADMIN
// (each of which may name another server to ask instead), USERHOST, the
// disabled USERS and SUMMON, and REHASH for operators. VERSION and ADMIN
// also answer a connection that has not registered yet.
#include <ctime>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "platform/format.h"
#include "platform/local_time.h"
#include "platform/socket.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/process_info.h"
#include "runtime/process_settings.h"
#include "runtime/server_registry.h"
#include "runtime/server_thread.h"

namespace {

// The date the program was built, in the compiler's form ("Apr  8 1998").
constexpr const char* kBuildDate = __DATE__;

// The long local time of TIME and INFO; glibc's "-" drops the leading zero
// where the other runtime's "#" does.
std::string LongLocalTime(std::time_t when) { return platform::FormatLocalTime(when, "%A %B %-d, %Y -- %-H:%M %Z"); }

// The argument text of a query that may name a server: blanks around it
// dropped.
std::string TargetText(const std::string& line) {
  std::string text = line;
  StripLeadingBlanks(text);
  StripTrailingBlanks(text);
  return text;
}

// "d" for the debug option, the network style's letter, "f" for flood
// control, "u" when users may register rooms.
std::string VersionFlags(const IrcConfig& config) {
  std::string flags;
  if (Settings().debug.load()) flags += 'd';
  static const char kStyleLetters[] = {'n', 'i', 'l'};
  if (config.netStyle >= 0 && config.netStyle < 3) flags += kStyleLetters[config.netStyle];
  if (config.floodControl) flags += 'f';
  if (config.allowUserRegisteredRooms) flags += 'u';
  return flags;
}

// A reply for the sender when there is one (a remote sender's goes back
// over its link), else straight to the bare connection.
template <class... Args>
void ReplyTo(IrcConnection* connection, IrcUser* sender, int numeric, const Args&... args) {
  if (sender != nullptr)
    SendNumericReply(sender, numeric, args...);
  else
    SendNumericReplyTo(connection, numeric, args...);
}

}  // namespace

// A query naming another server (or a nick on one) is answered there; a
// connection not registered yet may ask only this server. True when the
// query is done with here.
bool IrcConnection::AnsweredElsewhere(IrcUser* sender, const std::string& target, const char* command) {
  if (target.empty()) return false;
  if (sender == nullptr) {
    SendNumericErrorTo(this, kErrNotRegistered);
    return true;
  }
  return ForwardToServer(sender, target, command, target, true) != 0;
}

int IrcConnection::OnVersion(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  const std::string target = TargetText(line);
  if (AnsweredElsewhere(sender, target, "Version")) return 0;
  IrcConfig& config = theIrcConfig();
  std::string version = std::string("LQ") + kProgramVersion;
  for (char& c : version)
    if (c == ' ') c = '-';
  ReplyTo(this, sender, kRplVersion, version, "", config.GetServerName(), VersionFlags(config));
  return 0;
}

int IrcConnection::OnUsers(std::string&) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  if (IrcUser* sender = FindUser(nick)) SendNumericError(sender, kErrUsersDisabled);
  return 0;
}

int IrcConnection::OnSummon(std::string&) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  if (IrcUser* sender = FindUser(nick)) SendNumericError(sender, kErrSummonDisabled);
  return 0;
}

int IrcConnection::OnUserhost(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  const std::vector<std::string> nicks = SplitWords(WithoutColon(TargetText(line)), " ,");
  if (nicks.empty()) {
    SendNumericError(sender, kErrNeedMoreParams, "USERHOST");
    return 0;
  }
  const bool realHosts = sender->isOperator && sender->isAdmin;
  std::string reply = Format(":%s %i %s :", sender->serverName.c_str(), 302, sender->nick.c_str());
  bool first = true;
  for (const std::string& name : nicks) {
    IrcUser* user = FindUser(name);
    if (user == nullptr) continue;
    const std::string item = Format("%s%s=+%s@%s", user->nick.c_str(), user->isOperator ? "*" : "",
                                    user->userName.c_str(), (realHosts ? user->host : user->GetDisplayHost()).c_str());
    // A reply that would not fit ends with the items that did.
    if (reply.size() + item.size() + 1 >= kMaxIrcLine) break;
    if (!first) reply += ' ';
    reply += item;
    first = false;
  }
  auto message = MakeMessage<PrefixedMessage>(reply, std::string());
  sender->Send(message.get());
  return 0;
}

int IrcConnection::OnTime(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  const std::string target = TargetText(line);
  if (!target.empty() && ForwardToServer(sender, target, "TIME", target, true) != 0) return 0;
  SendNumericReply(sender, kRplTime, GetServerName(), LongLocalTime(Clock::Now()));
  return 0;
}

int IrcConnection::OnRehash(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  // On a link the parser has let through only prefixes that lie behind it;
  // a prefix that names a server, or none, is no operator and asks nothing.
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  const std::string target = TargetText(line);
  if (!target.empty() && ForwardToServer(sender, target, "REHASH", target, false) != 0) return 0;
  if (!sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return 0;
  }
  SendNumericReply(sender, kRplRehashing, "RegistryInfo");
  if (IrcServer* server = GetIrcServer())
    server->SendServerNotice(sender, sender->nick + " is rehashing the server configuration", &guard, true, false);
  // A reload takes the tables' locks exclusively, so none may be held here.
  guard.Release();
  theIrcConfig().CheckReload();
  return 0;
}

int IrcConnection::OnInfo(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  const std::string target = TargetText(line);
  if (!target.empty() && ForwardToServer(sender, target, "INFO", target, true) != 0) return 0;

  IrcConfig& config = theIrcConfig();
  IrcServer* server = GetIrcServer();
  const int localUsers = server != nullptr ? server->localUsers.load() : 0;
  SendNumericReply(
      sender, kRplInfo,
      Format("%i Registered users, %i signed-on currently", config.GetRegisteredNickTable().GetCount(), localUsers));
  SendNumericReply(sender, kRplInfo, Format("%s version %s, compiled %s", "Loquorium", kProgramVersion, kBuildDate));
  const std::time_t started = server != nullptr ? server->startTime.load() : 0;
  SendNumericReply(sender, kRplInfo, "Up since " + LongLocalTime(started));

  std::string host = config.bindHost;
  if (host.empty()) {
    if (server != nullptr)
      if (const char* bound = server->GetAddress()) host = bound;
    net::Endpoint local;
    if (host.find('.') == std::string::npos && GetLocalAddress(&local)) host = net::DottedAddress(local.address);
  }
  int webPort = 0;
  ServerRegistry::WithServer(ServerRegistry::kHttp, [&](ServerThread& web) { webPort = web.GetPort(); });
  if (webPort != 0) {
    std::string url = "To connect from the web, use URL: http://" + host;
    if (webPort != 80) url += Format(":%i", webPort);
    SendNumericReply(sender, kRplInfo, url);
  }
  std::string hint = "To connect from an IRC client, type  /SERVER " + host;
  const int ircPort = server != nullptr ? server->GetPort() : config.port;
  if (ircPort != 6667) hint += Format(" %i", ircPort);
  SendNumericReply(sender, kRplInfo, hint);
  SendNumericReply(sender, kRplEndOfInfo);
  return 0;
}

int IrcConnection::OnAdmin(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  const std::string target = TargetText(line);
  if (AnsweredElsewhere(sender, target, "ADMIN")) return 0;
  IrcConfig& config = theIrcConfig();
  ReplyTo(this, sender, kRplAdminMe, config.GetServerName());
  ReplyTo(this, sender, kRplAdminLoc1, config.description);
  std::string contact = config.contact;
  if (!config.email.empty()) contact += " (email: " + config.email + ")";
  ReplyTo(this, sender, kRplAdminEmail, contact);
  if (sender == nullptr || config.netStyle != 0) return 0;
  for (const std::string& adminNick : config.GetAdminsOnline()) {
    IrcUser* admin = FindUser(adminNick);
    if (admin == nullptr || admin->remote || admin->serviceAgent || !admin->isOperator || !admin->isAdmin) continue;
    SendNumericReply(sender, kRplAdminOnline, admin->nick + (admin->away ? " (Away)" : ""));
  }
  return 0;
}
