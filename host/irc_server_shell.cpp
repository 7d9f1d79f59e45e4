/*
 * Builds an "IRC" server thread whose connections answer true to OnOpen and add nothing else, with
 * the listener limit taken from IrcBotServer.
 */
#include "host/irc_server_shell.h"

#include "services/irc_bot_server.h"

namespace {

class SilentConnection : public Connection {
 public:
  bool OnOpen(int /*outgoing*/) override { return true; }
};

}  // namespace

IrcServerShell::IrcServerShell(const std::string& name) : ServerThread(name, "IRC") {}

int IrcServerShell::GetMaxListeners() { return IrcBotServer::MaxListeners(); }

Connection* IrcServerShell::CreateConnection(int /*outgoing*/) { return new SilentConnection(); }
