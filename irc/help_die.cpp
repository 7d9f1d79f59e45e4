// HELP and DIE: the command list and the call for help that reaches the
// HelpOp users (user mode h) of the whole network, and the operator's stop of
// this server.
#include <cctype>
#include <string>

#include "irc/command_helpers.h"
#include "irc/command_table.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/message.h"

namespace {

// In network style 0, peers announcing a version below this one do not know
// HELP as a relayed line.
constexpr const char* kHelpRelayVersion = "122";

void StripTrailingSpace(std::string& text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
}

}  // namespace

// ---------------------------------------------------------------- HELP

int IrcConnection::OnHelp(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  std::string text = line;
  StripColon(text);
  StripTrailingSpace(text);

  IrcConfig& config = theIrcConfig();
  const std::string& me = config.GetServerName();
  if (text.empty()) {
    if (sender->remote) return 0;
    for (const CommandInfo* row = CommandTable(); row->word != nullptr; ++row) {
      if (row->listedInHelp) SendLine(Format(":%s NOTICE %s :%s", me.c_str(), sender->nick.c_str(), row->word));
    }
    SendLine(Format(":%s NOTICE %s :For help with Channel Registration issues, enter cmd /MSG SERVICES HELP", me.c_str(),
                    sender->nick.c_str()));
    return 0;
  }
  if (!config.NetStyleAllows(2)) return 0;

  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* helper = static_cast<IrcUser*>(entry);
    if (helper->remote || !helper->helpOp) continue;
    auto message = MakeMessage<PrefixedMessage>(
        Format("NOTICE %s :*** HelpOp from %s: %s", helper->nick.c_str(), sender->nick.c_str(), text.c_str()), me);
    helper->Send(message.get());
  }

  IrcServer* ircServer = GetIrcServer();
  if (ircServer == nullptr) return 0;
  auto message = MakeMessage<PrefixedMessage>("HELP :" + text, sender);
  for (const auto& link : config.serverLinks) {
    if (link->state != kLinkLinked || link->connectionId == 0 || link->closing) continue;
    if (link->connectionId == GetConnectionId()) continue;
    if (config.netStyle == 0 && link->version.compare(kHelpRelayVersion) < 0) continue;
    ircServer->SendTo(link->connectionId, message.get());
  }
  return 0;
}

// ---------------------------------------------------------------- DIE

int IrcConnection::OnDie(std::string&) {
  // The stop reason is written here and read by every connection as it
  // closes: a change of shared state, so the lock is held exclusively.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  // No server of ours passes DIE on, so one that arrives over a link speaks
  // for nobody we could check: it must not stop this server.
  if (sender->remote || serverLink != nullptr) return 0;
  IrcConfig& config = theIrcConfig();
  if (!sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return 0;
  }
  if (!sender->globalOperator) {
    SendNoticeTo(sender->nick, "You are not a global operator", config.GetServerName());
    return 0;
  }
  config.shutdownReason =
      Format("%s[%s@%s]", sender->nick.c_str(), sender->userName.c_str(), sender->GetDisplayHost().c_str());
  IrcServer* ircServer = GetIrcServer();
  if (ircServer != nullptr)
    ircServer->SendServerNotice(sender, Format("%s Issued die command", nick.c_str()), &guard, true, false);
  if (config.audit) LogLine("DIE %s %s", sender->nick.c_str(), sender->host.c_str());
  if (ircServer != nullptr) ircServer->Quit();
  return 0;
}
