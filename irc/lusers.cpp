// LUSERS, MOTD and CREDITS: the informational replies that registration
// also sends on its own.
#include <ctime>
#include <string>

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
#include "runtime/hash_table.h"

namespace {
// Answers three queries under a shared user-table lock, with numeric replies to the user found by
// the connection's nick. Server counts come from running counters, or from a walk over users and
// links when a mask is given. Counts and the message of the day may first be forwarded to another
// server, in which case nothing is answered here. The message of the day and the credits go out
// through the same line splitter.
const char* const kCredits[4] = {
    "Loquorium 1.4, an IRC server for chat networks large and small.\n",
    "Server frame, process host and IRC protocol by the Loquorium developers.\n",
    "Thanks to everybody who ran a test network and sent us their logs.\n",
    "Say hello on the network you are on now.\n",
};

// Each non-empty line of text as 372, a trailing carriage return removed.
void SendLines(IrcUser* user, const std::string& text) {
  for (std::string line : SplitList(text, "\n")) {
    if (line.back() == '\r') line.pop_back();
    // A blank line in text with CR LF endings is a lone carriage return, empty by now, and is not
    // sent.
    if (!line.empty()) SendNumericReply(user, kRplMotd, line);
  }
}

// Counts direct links that are up: with three configured and two linked the result is 2.
int LinkedLinks(const IrcConfig& config) {
  int linked = 0;
  for (const auto& link : config.serverLinks)
    if (link->state == kLinkLinked) ++linked;
  return linked;
}
}  // namespace

void IrcConnection::SendLusers(IrcUser* user, TableLockGuard*) {
  IrcConfig& config = theIrcConfig();
  IrcServer* server = GetIrcServer();
  if (server == nullptr || user == nullptr) return;
  const int global = server->globalUsers.load();
  const int invisible = server->invisibleUsers.load();
  // The first figure is visible users only: 50 global with 8 invisible is sent as 42 and 8. The
  // added one is this server, which serverCount leaves out.
  SendNumericReply(user, kRplLuserClient, global - invisible, invisible, server->serverCount.load() + 1);
  // Service agents are included in operatorCount and are taken out here.
  const int operators = server->operatorCount.load() - server->serviceAgentCount.load();
  if (operators > 0) SendNumericReply(user, kRplLuserOp, operators);
  const int channels = server->GetVisibleChannelCount();
  if (channels != 0) SendNumericReply(user, kRplLuserChannels, channels);
  SendNumericReply(user, kRplLuserMe, server->localUsers.load(), LinkedLinks(config));
  SendNumericReply(user, kRplLocalUsers, server->localUsers.load(), server->localUsersMax.load());
  if (!config.serverLinks.empty())
    SendNumericReply(user, kRplGlobalUsers, server->globalUsers.load(), server->globalUsersMax.load());
}

// Counts afresh, because the running counters are not split by server. The mask is matched against
// server names, not nicks, and the caller must hold the table lock during the walk.
void IrcConnection::SendLusersForMask(IrcUser* user, const std::string& mask) {
  IrcConfig& config = theIrcConfig();
  HostMask pattern(mask);
  int users = 0, invisible = 0, operators = 0;
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* other = static_cast<IrcUser*>(entry);
    if (other->serviceAgent || !other->registered || !pattern.Match(other->serverName)) continue;
    ++users;
    if (other->invisible) ++invisible;
    if (other->isOperator) ++operators;
  }
  // This server has no record among the links, so it is matched by itself.
  int servers = pattern.Match(config.GetServerName()) ? 1 : 0;
  for (const auto& link : config.serverLinks)
    if (link->state == kLinkLinked) link->CountMatching(&pattern, &servers);
  SendNumericReply(user, kRplLuserClient, users - invisible, invisible, servers);
  if (operators != 0) SendNumericReply(user, kRplLuserOp, operators);
  if (IrcServer* server = GetIrcServer()) {
    // The mask does not narrow the channel count.
    const int channels = server->GetVisibleChannelCount();
    if (channels != 0) SendNumericReply(user, kRplLuserChannels, channels);
  }
  SendNumericReply(user, kRplLuserMe, 0, 0);
}

// Without a text, only the end numeric is sent, with no start line before it.
void IrcConnection::SendMotd(IrcUser* user, TableLockGuard*) {
  IrcConfig& config = theIrcConfig();
  if (!config.motd.empty()) {
    SendNumericReply(user, kRplMotdStart, config.GetServerName());
    std::tm when{};
    const std::time_t stamp = config.motdTime;
    // Fills a local buffer, so threads sharing the lock do not overwrite each other's result as
    // they could with localtime.
    localtime_r(&stamp, &when);
    // tm_mon counts from 0 and tm_year from 1900, so 2, 5 and 124 at 9:07 print as "3/5/2024
    // 9:07".
    SendNumericReply(
        user, kRplMotd,
        Format("%d/%d/%d %d:%02d", when.tm_mon + 1, when.tm_mday, when.tm_year + 1900, when.tm_hour, when.tm_min));
    SendLines(user, config.motd);
  }
  SendNumericReply(user, kRplEndOfMotd);
}

int IrcConnection::OnLusers(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* user = FindUser(nick);
  if (user == nullptr) return 0;
  std::string serverPart;
  const std::string mask = SplitWord(line, serverPart);
  // A nonzero result ends the work here; zero means this server answers itself.
  if (!serverPart.empty() && ForwardToServer(user, serverPart, "LUSERS", line, false) != 0) return 0;
  // A lone "*" would match every server, so it takes the cheaper path through the counters.
  if (!mask.empty() && mask != "*") {
    SendLusersForMask(user, mask);
  } else {
    SendLusers(user, &guard);
  }
  return 0;
}

int IrcConnection::OnMotd(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* user = FindUser(nick);
  if (user == nullptr) return 0;
  // Works on a copy, because the leading blanks are stripped and the whole parameter then serves
  // as the target.
  std::string target = line;
  StripLeadingBlanks(target);
  if (!target.empty() && ForwardToServer(user, target, "MOTD", target, true) != 0) return 0;
  SendMotd(user, &guard);
  return 0;
}

int IrcConnection::OnCredits(std::string&) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* user = FindUser(nick);
  if (user == nullptr || kCredits[0][0] == '\0') return 0;
  // Each entry ends in a newline, which SendLines splits off, so the credits arrive as 372 lines
  // without a start or end numeric.
  for (const char* text : kCredits) SendLines(user, text);
  return 0;
}
