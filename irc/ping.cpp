// PING, PONG and ERROR: keep-alives, the registration cookie, and errors
// that servers and the service agent report.
#include <string>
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
#include "runtime/clock.h"
#include "runtime/hash_table.h"

namespace {
// The origin is the client's own text: a long one must not carry the answer
// past the 510 bytes a line holds before its CR LF.
std::string CutLine(std::string line) {
  if (line.size() > 510) line.resize(510);
  return line;
}
}  // namespace

int IrcConnection::OnPing(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* user = FindUser(nick);
  std::string text = line;
  if (text.find_first_not_of(' ') == std::string::npos) {
    if (user != nullptr) SendNumericError(user, kErrNoOrigin);
    return 0;
  }
  StripColon(text);
  const std::vector<std::string> words = SplitWords(text);
  std::string origin = words.empty() ? std::string() : words[0];
  const std::string destination = words.size() > 1 ? words[1] : std::string();
  if (!destination.empty()) {
    // A connection without a user that is no link has nobody to take the
    // answer back to, so its PING goes nowhere else.
    if (user == nullptr && serverLink == nullptr) {
      if (!HostMask(destination).Match(config.GetServerName())) return 0;
    } else if (ForwardToServer(user, destination, "PING", text, false) != 0) {
      return 0;
    }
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
  const std::string text = WithoutColon(line);
  const std::vector<std::string> words = SplitWords(text, " :");
  const std::string origin = words.empty() ? std::string() : words[0];
  const std::string destination = words.size() > 1 ? words[1] : std::string();

  if (config.noSpoof && serverLink == nullptr && !pingCookie.empty() && !registered && !cookieAnswered) {
    IrcUser* user = FindUser(nick);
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
    user = FindUser(nick);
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

  IrcUser* user = FindUser(nick);
  if (origin.empty()) {
    if (user != nullptr) SendNumericError(user, kErrNoOrigin);
    return 0;
  }
  if (serverLink == nullptr && !EqualsNoCase(origin, config.GetServerName()) &&
      origin.find('.') == std::string::npos && (user == nullptr || origin != user->nick)) {
    if (user != nullptr) SendNumericError(user, kErrNoOrigin);
    return 0;
  }
  ResetPingTimer();
  if (user == nullptr && serverLink != nullptr && !destination.empty()) {
    // The answer of another server to a PING that was sent on for one of
    // our users goes on to the user the destination names, from the prefix
    // the parser checked (the origin is only the peer's word).
    if (IrcUser* asker = FindUser(destination)) {
      auto message = MakeMessage<PrefixedMessage>("PONG " + text, nick.empty() ? serverLink->name : nick);
      asker->Send(message.get());
    }
    return 0;
  }
  if (user == nullptr || (destination.empty() && !user->remote)) return 0;
  auto message = user->remote ? MakeMessage<PrefixedMessage>("PONG " + text, user)
                              : MakeMessage<PrefixedMessage>("PONG " + text, origin);
  user->Send(message.get());
  return 0;
}

int IrcConnection::OnError(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* user = FindUser(nick);
  const std::string text = WithoutColon(line);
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
