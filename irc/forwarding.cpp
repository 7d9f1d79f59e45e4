// The hunt-server rule: a query that names a server (or a user whose server
// is meant) is answered here when that server is this one, and is otherwise
// passed on unchanged towards it; the answers come back as numerics.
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
