// WHOWAS, LINKS and ISON: the read-only queries about users who left, the
// server tree and who is signed on. Each holds the IRC state lock shared for
// its whole run and answers nothing to a connection without a sender.
#include <cctype>
#include <climits>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/locks.h"

namespace {

// How far back an ordinary user may look into the history, in seconds;
// operators see all of it.
constexpr std::time_t kWhowasWindow = 15;

// The leading decimal number of text as atoi reads it (blanks, a sign, then
// digits), but saturated at the int range: the count comes from a client,
// and atoi's result for an out-of-range number is undefined.
int ReadCount(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  bool negative = false;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative = text[at++] == '-';
  long long value = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    if (value > INT_MAX) {
      value = static_cast<long long>(INT_MAX) + 1;
      break;
    }
  }
  if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
  return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// The words of a command's parameters, each without the ':' that marks a
// trailing parameter; a lone ':' is no word.
std::vector<std::string> ParameterWords(const std::string& text) {
  std::vector<std::string> words;
  for (std::string word : SplitWords(text)) {
    StripColon(word);
    if (!word.empty()) words.push_back(std::move(word));
  }
  return words;
}

std::string LeftAt(std::time_t when) {
  std::tm parts{};
  localtime_r(&when, &parts);
  char text[64];
  if (std::strftime(text, sizeof text, "%a %b %d %H:%M:%S %Y", &parts) == 0) return std::string();
  return text;
}

}  // namespace

// ---- WHOWAS ----

int IrcConnection::OnWhowas(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  IrcConfig& config = theIrcConfig();

  std::string text = line;
  StripLeadingBlanks(text);
  StripTrailingBlanks(text);
  const std::vector<std::string> words = ParameterWords(text);
  const std::string asked = words.empty() ? std::string() : words[0];
  // "WHOWAS nick 2 server", "WHOWAS nick server" and "WHOWAS nick 0 server"
  // all read: a word that atoi takes for a number other than 0 is a count,
  // one starting with "0" is the count 0 (no limit), any other word a server.
  int count = 0;
  std::string server;
  if (words.size() > 1) {
    const std::string& second = words[1];
    count = ReadCount(second);
    if (count == 0 && second[0] != '0')
      server = second;
    else if (words.size() > 2)
      server = words[2];
  }
  if (!server.empty() && !EqualsNoCase(server, config.GetServerName()) &&
      ForwardToServer(sender, server, "WHOWAS", text, true) != 0)
    return 0;
  if (asked.empty()) {
    SendNumericError(sender, kErrNoNicknameGiven);
    return 0;
  }

  const bool seesAll = sender->isOperator;
  const std::time_t now = Clock::Now();
  int matches = 0;
  for (const auto& entry : config.whowasHistory) {
    // Newest first, so the first entry out of the window ends it.
    if (!seesAll && now - entry->time > kWhowasWindow) break;
    if (!EqualsNoCase(entry->previousNick, asked)) continue;
    const std::string host = config.hideHostNames && !seesAll ? MaskHost(entry->host) : std::string(entry->host);
    SendNumericReply(sender, kRplWhowasUser, entry->previousNick, entry->userName, host, entry->realName);
    SendNumericReply(sender, kRplWhoisServer, entry->previousNick, entry->serverName, LeftAt(entry->time));
    // A count of 0 never equals a number of matches sent, nor does a
    // negative one: both mean no limit.
    if (++matches == count) break;
  }
  if (matches == 0) SendNumericError(sender, kErrWasNoSuchNick, asked);
  SendNumericReply(sender, kRplEndOfWhowas, asked);
  return 0;
}

// ---- LINKS ----

int IrcConnection::OnLinks(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  IrcConfig& config = theIrcConfig();

  std::string text = line;
  StripLeadingBlanks(text);
  StripTrailingBlanks(text);
  const std::vector<std::string> words = ParameterWords(text);
  std::string maskText;
  if (words.size() == 1) {
    maskText = words[0];
  } else if (words.size() > 1) {
    maskText = words[1];
    if (ForwardToServer(sender, words[0], "LINKS", text, false) != 0) return 0;
  }

  const HostMask mask(maskText);
  for (const auto& link : config.serverLinks)
    if (link->state == kLinkLinked) link->SendLinks(&mask, sender);
  const std::string& own = config.GetServerName();
  if (mask.IsEmpty() || mask.Match(own)) SendNumericReply(sender, kRplLinks, own, own, 0, config.description);
  SendNumericReply(sender, kRplEndOfLinks, maskText.empty() ? std::string("*") : mask.GetPattern());
  return 0;
}

// ---- ISON ----

int IrcConnection::OnIson(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;

  const std::vector<std::string> words = ParameterWords(line);
  if (words.empty()) {
    SendNumericError(sender, kErrNeedMoreParams, "ISON");
    return 0;
  }
  std::string online;
  for (const std::string& word : words) {
    const IrcUser* user = FindUser(word);
    if (user == nullptr || !user->registered) continue;
    if (!online.empty()) online += ' ';
    online += word;
  }
  SendNumericReply(sender, kRplIsOn, online);
  return 0;
}
