// The hunt-server rule: a query that names a server (or a user whose server
// is meant) is answered here when that server is this one, and is otherwise
// passed on unchanged towards it; the answers come back as numerics, which
// are relayed to the user they are for. TRACE shows the way to a server or
// user, or this server's links, operators and users.
#include <atomic>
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
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/process_info.h"
#include "runtime/process_settings.h"

int IrcConnection::ForwardToServer(IrcUser* from, const std::string& target, const std::string& command,
                                   const std::string& arguments, bool byNick) {
  IrcConfig& config = theIrcConfig();
  const std::string line = command + " " + arguments;
  const std::string name = WithoutColon(target);
  HostMask mask(name);
  if (byNick) {
    if (IrcUser* user = FindUser(name)) mask.Set(user->serverName);
  }
  if (mask.Match(config.GetServerName())) return 0;

  ServerLink* found = config.FindServer(mask.GetPattern(), kScopeAny, kLinkLinked);
  if (found == nullptr) {
    if (from != nullptr) SendNumericError(from, kErrNoSuchServer, mask.GetPattern());
    return 1;
  }
  // The line leaves over the direct link through which that server is
  // reached; one that is being closed drops it, and it still counts as
  // handled.
  ServerLink* via = found->throughLink != nullptr ? found->throughLink : found;
  IrcServer* server = GetIrcServer();
  if (server == nullptr || via->state != kLinkLinked || via->closing || via->connectionId == 0) return 1;
  auto message = from != nullptr ? MakeMessage<PrefixedMessage>(line, from, std::string(), true)
                                 : MakeMessage<PrefixedMessage>(line, config.GetServerName());
  server->SendTo(via->connectionId, message.get());
  return 1;
}

bool IrcConnection::RelayNumeric(const std::string& source, int numeric, const std::string& rest) {
  std::string remainder;
  const std::string target = SplitWord(rest, remainder);
  IrcUser* user = FindUser(target);
  if (user == nullptr) return false;
  // A line without a prefix comes from the peer itself; a client cannot
  // make sense of an empty one.
  const std::string& from = source.empty() && serverLink != nullptr ? serverLink->name : source;
  auto message = MakeMessage<PrefixedMessage>(
      Format(":%s %i %s %s", from.c_str(), numeric, user->nick.c_str(), remainder.c_str()), std::string());
  user->Send(message.get());
  return true;
}

namespace {

// "nick[user@host]", with the seconds since its last line where the
// network style shows them.
std::string TraceUserText(const IrcUser& user, std::time_t now) {
  std::string text = user.nick + "[" + user.userName + "@" + user.GetDisplayHost() + "]";
  if (theIrcConfig().NetStyleAllows(3)) text += Format(" %lld", static_cast<long long>(now - user.lastLineTime.load()));
  return text;
}

}  // namespace

void IrcConnection::SendFullTrace(IrcUser* sender, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  const std::time_t now = Clock::Now();
  const bool seconds = config.NetStyleAllows(3);
  for (const auto& link : config.serverLinks) {
    if (link->state != kLinkLinked) continue;
    std::string me = config.GetServerName();
    if (seconds) {
      const std::time_t last = std::atomic_ref<std::time_t>(link->lastLineTime).load();
      me += Format(" %lld", static_cast<long long>(now - last));
    }
    SendNumericReply(sender, kRplTraceServer, 1000, 0, 0, link->name, "*", "*", me);
  }
  auto shown = [&](IrcUser* user) {
    return !user->invisible || IsAdminOperator(sender) || SharesChannel(sender, user, guard, false);
  };
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* user = static_cast<IrcUser*>(entry);
    if (!user->remote && user->isOperator && !user->serviceAgent && shown(user))
      SendNumericReply(sender, kRplTraceOperator, 0, TraceUserText(*user, now));
  }
  if (!sender->isOperator) return;
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* user = static_cast<IrcUser*>(entry);
    if (!user->remote && !user->isOperator && shown(user))
      SendNumericReply(sender, kRplTraceUser, 0, TraceUserText(*user, now));
  }
}

int IrcConnection::OnTrace(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  std::string target = line;
  StripLeadingBlanks(target);
  StripColon(target);
  if (target.empty()) {
    SendFullTrace(sender, &guard);
    return 0;
  }

  IrcUser* user = FindUser(target);
  ServerLink* found = config.FindServer(user != nullptr ? user->serverName : target, kScopeAny, kLinkLinked);
  if (found != nullptr) {
    const ServerLink* nextHop = found->throughLink != nullptr ? found->throughLink : found;
    SendNumericReply(sender, kRplTraceLink, Format("Loquorium.%s", kProgramVersion),
                     Format("-%i", Settings().debug.load() ? 1 : 0), target, nextHop->name);
    ForwardToServer(sender, found->name, "TRACE", target, false);
    return 0;
  }
  if (user != nullptr && !user->remote) {
    const std::time_t now = Clock::Now();
    if (user->isOperator)
      SendNumericReply(sender, kRplTraceOperator, 0, TraceUserText(*user, now));
    else if (sender->isOperator)
      SendNumericReply(sender, kRplTraceUser, 0, TraceUserText(*user, now));
    return 0;
  }
  // A remote user whose server is not (or no longer) linked is not
  // reachable; it is no name of this server either.
  if (user != nullptr || !HostMask(target).Match(config.GetServerName())) {
    SendNumericError(sender, kErrNoSuchServer, target);
    return 0;
  }
  SendFullTrace(sender, &guard);
  return 0;
}
