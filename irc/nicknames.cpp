// NICK for local clients and the application of a nick to the user table.
#include "irc/nicknames.h"

#include <string>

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
#include "runtime/log.h"

namespace {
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
  }
  const bool hadUser = user != nullptr;

  std::size_t pos = 0;
  std::string newNick = NextWord(line, pos);
  if (!newNick.empty() && newNick[0] == ':') newNick.erase(0, 1);
  const std::string hopText = NextWord(line, pos);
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
    SendNumericTo(431, ":No nickname given");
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
        // Collisions between servers are settled once links carry users;
        // until then the incoming nick is dropped and nobody is removed.
        if (IrcServer* server = GetIrcServer())
          server->SendServerNotice(nullptr, "*** Notice -- Nick collision on " + existing->nick, &guard, false,
                                   false);
        return 0;
      }
      SendLine(Format(":%s 433 %s %s :Nickname is already in use", config.GetServerName().c_str(),
                      current.c_str(), newNick.c_str()));
      if (hadUser) return 0;
      newNick = NextProvisionalNick("T%i");
      provisional = true;
    }
  }

  bool leftConflict = false;
  if (user != nullptr && user->nickConflict) {
    leftConflict = true;
    user->nickConflict = false;
    user->nickConflictPassword.clear();
  }
  const std::string oldNick = nick;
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

  if (leftConflict && config.RemoveNickEnforcement(oldNick)) {
    if (auto* again = static_cast<IrcUser*>(UserTable().Find(nick)); again != nullptr && !again->nickConflict) {
      if (again->registered) {
        SendNumericReply(again, 298, again->nick);
      } else if (again->userReceived) {
        if (RegisterUser(again, &guard) == 0) return -1;
        if ((again = static_cast<IrcUser*>(UserTable().Find(nick))) != nullptr && !again->nickConflict)
          SendNumericReply(again, 298, again->nick);
      }
    }
  }
  return 0;
}
