// PING, PONG and ERROR: keep-alives, the registration cookie, and errors
// that servers and the service agent report; and the nickname password
// that settles a nickname conflict.
#include <string>

#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "irc/access_entries.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"

namespace {
// The origin is the client's own text: a long one must not carry the answer
// past the 510 bytes a line holds before its CR LF.
std::string CutLine(std::string line) {
  if (line.size() > 510) line.resize(510);
  return line;
}

IrcUser* ConnectionUser(const std::string& nick) {
  return nick.empty() ? nullptr : static_cast<IrcUser*>(UserTable().Find(nick));
}

// The first two words of text, separated by any of the separators.
void SplitTwo(const std::string& text, const char* separators, std::string& first, std::string& second) {
  std::size_t pos = text.find_first_not_of(separators);
  if (pos == std::string::npos) return;
  std::size_t end = text.find_first_of(separators, pos);
  first = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
  if (end == std::string::npos) return;
  pos = text.find_first_not_of(separators, end);
  if (pos == std::string::npos) return;
  end = text.find_first_of(separators, pos);
  second = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}
}  // namespace

int IrcConnection::OnPing(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* user = ConnectionUser(nick);
  std::string text = line;
  if (text.find_first_not_of(' ') == std::string::npos) {
    if (user != nullptr) SendNumericError(user, 409);
    return 0;
  }
  if (!text.empty() && text[0] == ':') text.erase(0, 1);
  std::string origin, destination;
  SplitTwo(text, " ", origin, destination);
  if (!destination.empty() && !EqualsNoCase(destination, config.GetServerName())) {
    // Other servers are reached once links carry commands.
    if (user != nullptr) SendNumericError(user, 402, destination);
    return 0;
  }
  const std::string& me = config.GetServerName();
  if (origin.empty()) {
    SendLine(Format(":%s PONG %s", me.c_str(), me.c_str()));
    return 0;
  }
  if (user != nullptr && EqualsNoCase(origin, user->serverName)) origin = user->nick;
  SendLine(CutLine(":" + me + " PONG " + me + " " + origin));
  return 0;
}

int IrcConnection::OnPong(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  std::string text = line;
  if (!text.empty() && text[0] == ':') text.erase(0, 1);
  std::string origin, destination;
  SplitTwo(text, " :", origin, destination);

  if (config.noSpoof && serverLink == nullptr && !pingCookie.empty() && !registered && !cookieAnswered) {
    IrcUser* user = ConnectionUser(nick);
    if (user == nullptr || origin != pingCookie) {
      ResetPingTimer();
      return 0;
    }
    guard.Release();
    // Registration changes shared records: it runs under the exclusive hold,
    // never by asking again on top of the shared one.
    TableLockGuard exclusive(&UserTable(), kLockExclusive);
    exclusive.Acquire();
    cookieAnswered = true;
    pingPending = false;
    user = ConnectionUser(nick);
    if (user != nullptr && user->userReceived && !user->provisionalNick && !user->registered) {
      const std::string refusedNick = user->nick;
      if (RegisterUser(user, &exclusive) == 0) {
        SendClosingLink(refusedNick);
        exclusive.Release();
        Clock::SleepMs(2000);
        return -1;
      }
    }
    ResetPingTimer();
    return 0;
  }

  IrcUser* user = ConnectionUser(nick);
  if (origin.empty()) {
    if (user != nullptr) SendNumericError(user, 409);
    return 0;
  }
  if (serverLink == nullptr && !EqualsNoCase(origin, config.GetServerName()) &&
      origin.find('.') == std::string::npos && (user == nullptr || origin != user->nick)) {
    if (user != nullptr) SendNumericError(user, 409);
    return 0;
  }
  ResetPingTimer();
  if (user == nullptr || (destination.empty() && !user->remote)) return 0;
  // A PONG for somebody else reaches a remote user only once links carry
  // lines; a local one gets it with the origin as prefix.
  if (!user->remote) {
    auto message = MakeMessage<PrefixedMessage>("PONG " + text, origin);
    user->Send(message.get());
  }
  return 0;
}

int IrcConnection::OnError(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* user = ConnectionUser(nick);
  std::string text = line;
  if (!text.empty() && text[0] == ':') text.erase(0, 1);
  std::string sender;
  if (serverLink != nullptr) {
    sender = serverLink->name;
  } else if (user != nullptr && user->serviceAgent) {
    sender = user->nick;
  } else {
    return 0;
  }
  if (IrcServer* server = GetIrcServer())
    server->SendServerNotice(nullptr, ":ERROR from " + sender + " --" + text, &guard, false, false);
  return 0;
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
      if ((user = ConnectionUser(userNick)) == nullptr) return 1;
    }
    SendNumericReply(user, 296, user->nick);
    return 1;
  }
  if (user->remote) {
    SendNumericReply(user, 297, user->nick);
    return 1;
  }
  // The password itself never goes to the log.
  if (theIrcConfig().audit) LogLine("BADNICKPASS %s %s", user->nick.c_str(), user->host.c_str());
  if (++badNickPasswords < kMaxBadNickPasswords) {
    SendNumericReply(user, 297, user->nick);
    return 1;
  }
  SendNumericError(user, 496);
  SendLine("ERROR :Connection closed.  Too many incorrect password attempts");
  if (IrcServer* server = GetIrcServer())
    server->SendServerNotice(nullptr,
                             Format("*** Notice -- %s!%s@%s has been disconnected due to an excessive number of "
                                    "incorrect passwords",
                                    user->nick.c_str(), user->userName.c_str(), user->GetDisplayHost().c_str()),
                             guard, false, false);
  return 0;
}
