// The line parser: every line an IRC connection receives after its start
// comes here first. It finds the line's source, looks its command word up in
// the command table, applies the gates of that row (nickname conflict,
// registration, special-event mode, restricted class), counts the command,
// applies flood control and hands the row's token back to the state
// machine, which runs the row's handler.
#include <atomic>
#include <cctype>
#include <ctime>
#include <string>

#include "irc/command_table.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "platform/local_time.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/message.h"
#include "runtime/process_settings.h"

namespace {
// strtok over a string: skips leading delimiters, returns the token and
// leaves pos just past the single delimiter that ended it (or at the end).
std::string NextToken(const std::string& text, std::size_t& pos, const char* delimiters) {
  std::size_t start = text.find_first_not_of(delimiters, pos);
  if (start == std::string::npos) {
    pos = text.size();
    return {};
  }
  std::size_t end = text.find_first_of(delimiters, start);
  if (end == std::string::npos) {
    pos = text.size();
    return text.substr(start);
  }
  pos = end + 1;
  return text.substr(start, end - start);
}

// PRIVMSG nickserv :identify ... (both words in any case).
bool IsNickservIdentify(const std::string& parameters) {
  std::size_t pos = 0;
  std::string target = NextToken(parameters, pos, " ");
  std::string word = NextToken(parameters, pos, " ");
  if (!word.empty() && word[0] == ':') word.erase(0, 1);
  return EqualsNoCase(target, "nickserv") && EqualsNoCase(word, "identify");
}

void WriteReceiveTrace(int connectionId, const std::string& source, const std::string& line) {
  const std::string clock = platform::FormatLocalTime(std::time(nullptr), "%X");
  WriteTraceLine(Format("%s#%d:%s -> %s", clock.c_str(), connectionId, source.c_str(), MaskTraceSecrets(line).c_str()));
}
}  // namespace

bool IrcConnection::SourceIsBehindLink(IrcUser* user, bool isQuit) {
  if (user != nullptr) return user->remote && user->connectionId == GetConnectionId();
  ServerLink* server = theIrcConfig().FindServer(nick, kScopeAny, kLinkLinked);
  // The name is matched as a mask there; a prefix is a name, not a pattern.
  if (server != nullptr && !EqualsNoCase(server->name, nick)) server = nullptr;
  if (server == nullptr) return isQuit;
  return server == serverLink || server->throughLink == serverLink;
}

int IrcConnection::ParseLine(std::string& line) {
  // The link list may be rewritten by a configuration load, so even the
  // link check looks at it under the lock.
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();

  if (serverLink != nullptr && (!IsConfiguredLink(serverLink) || serverLink->connectionId != GetConnectionId())) {
    serverLink = nullptr;
    return -1;
  }
  if (GetCloseReason() != 0) return -1;
  if (line.size() > kMaxIrcLine) line.resize(kMaxIrcLine);

  if (Settings().traceLog.load() || Settings().debug.load())
    WriteReceiveTrace(GetConnectionId(), serverLink != nullptr ? serverLink->name : nick, line);

  ResetPingTimer();
  std::string word;
  if (!ReadSourceAndWord(line, word)) return 0;

  IrcUser* user = nick.empty() ? nullptr : static_cast<IrcUser*>(UserTable().Find(nick));
  if (serverLink == nullptr && user != nullptr && user->connectionId != GetConnectionId()) return -1;

  // A peer speaks only for the users and servers that lie behind it; a
  // prefix naming anything else (a local operator, the service agent, a
  // server on another link) is dropped, whatever it asks.
  if (serverLink != nullptr && !nick.empty() && !SourceIsBehindLink(user, EqualsNoCase(word, "QUIT"))) return 0;

  const std::time_t now = Clock::Now();
  if (user != nullptr) user->lastLineTime.store(now);
  if (serverLink != nullptr) std::atomic_ref<std::time_t>(serverLink->lastLineTime).store(now);

  command = ToUpper(word);
  CommandInfo* row = FindCommand(command);
  if (row == nullptr) {
    AnswerUnknownWord(user, line);
    return 0;
  }
  stateMachine.event = row->token;
  if (!PassesGates(*row, user, line)) return 0;

  row->useCount.fetch_add(1, std::memory_order_relaxed);
  row->byteCount.fetch_add(static_cast<std::int32_t>(line.size()), std::memory_order_relaxed);

  if (CheckFlood(user, now) == -1) {
    guard.Release();
    std::string reason = "Excess flood";
    OnInternalQuit(reason);
    return -1;
  }
  guard.Release();
  return 1;
}

bool IrcConnection::ReadSourceAndWord(std::string& line, std::string& word) {
  if (line.empty()) return false;
  std::size_t pos = 0;
  if (serverLink != nullptr) {
    nick.clear();
    if (serverLink->closing) return false;
    if (line[0] == ':') {
      nick = NextToken(line, pos, ": ,");
      word = NextToken(line, pos, " ");
      if (!word.empty() && word[0] == ':') word = NextToken(line, pos, " ");
    } else {
      word = NextToken(line, pos, " ,");
    }
  } else {
    word = NextToken(line, pos, " ,");
  }
  command = word;
  if (word.empty()) return false;
  if (word[0] == ':') word.erase(0, 1);
  if (word.empty()) return false;
  line.erase(0, pos);
  return true;
}

void IrcConnection::AnswerUnknownWord(IrcUser* user, const std::string& parameters) {
  long long numeric = 0;
  for (std::size_t i = 0; i < command.size() && std::isdigit(static_cast<unsigned char>(command[i])) && i < 9; ++i)
    numeric = numeric * 10 + (command[i] - '0');
  // Numerics are relayed only for a registered peer server: a client has
  // no business sending them, least of all before it has a user record.
  if (numeric != 0 && (user == nullptr || user->remote) && serverLink != nullptr && registered &&
      RelayNumeric(nick, static_cast<int>(numeric), parameters))
    return;
  if (user != nullptr)
    SendLine(FormatNumericLine(NumericKind::kError, kErrUnknownCommand, GetServerName(), user->nick, command));
}

bool IrcConnection::PassesGates(const CommandInfo& row, IrcUser* user, const std::string& parameters) {
  const IrcConfig& config = theIrcConfig();
  if (user != nullptr && !user->remote && user->nickConflict) {
    // "nickserv identify" is how a user settles the conflict, so that one
    // PRIVMSG gets through; the registration gate is not asked again.
    if (!row.Allows(kInConflict) && !(row.token == kTokenPrivmsg && IsNickservIdentify(parameters))) {
      SendOwnError(kErrNickConflict);
      return false;
    }
  } else {
    const bool known =
        registered && ((user != nullptr && user->registered) || (user == nullptr && serverLink != nullptr));
    if (!known && !row.Allows(kUnregistered)) {
      if (serverLink == nullptr && !registered && !cookieAnswered && config.noSpoof) {
        SendLine("ERROR :Before you may use this server, you must type /RAW PONG " + pingCookie +
                 "  or  /QUOTE PONG " + pingCookie);
      } else {
        SendOwnError(kErrNotRegistered);
      }
      return false;
    }
  }

  // Lines of remote users were already accepted by their own server; dropping
  // them here would leave this server out of step with the network.
  if (config.specialEvent && user != nullptr && !user->isOperator && !user->remote && !row.Allows(kInEvent))
    return false;

  if (restricted && !row.Allows(kRestricted)) {
    SendOwnError(kErrUnknownCommand, "Your client is restricted -- " + command);
    return false;
  }
  return true;
}

int IrcConnection::CheckFlood(IrcUser* user) { return CheckFlood(user, Clock::Now()); }

int IrcConnection::CheckFlood(IrcUser* user, std::time_t now) {
  const CommandInfo* row = FindCommandByToken(stateMachine.event);
  if (row != nullptr && row->Allows(kFloodFree)) return 0;
  if (user == nullptr) return 0;
  const std::int32_t previous = static_cast<std::int32_t>(user->lastCommandTime.exchange(now));
  if (previous == 0) return 0;
  if (serverLink != nullptr || user->serviceAgent || (!user->remote && user->isOperator && user->isAdmin)) return 0;
  const IrcConfig& config = theIrcConfig();
  const std::int32_t current = static_cast<std::int32_t>(now);
  if (current - previous > config.floodInterval) {
    std::int32_t penalties = user->floodPenalties.load();
    if (penalties > 0) user->floodPenalties.store(penalties - 1);
    return 0;
  }
  const std::int32_t lastPenalty = static_cast<std::int32_t>(user->lastPenaltyTime.load());
  if (lastPenalty != 0 && current - lastPenalty <= config.floodInterval) return 0;
  user->lastPenaltyTime.store(now);
  if (user->floodPenalties.fetch_add(1) + 1 >= config.floodMaxPenalties) {
    user->floodPenalties.store(0);
    if (config.floodControl) return -1;
  }
  return 0;
}
