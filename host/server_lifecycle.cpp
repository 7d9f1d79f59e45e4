#include "host/server_lifecycle.h"

#include "directory/admin_server.h"
#include "irc/irc_server.h"
#include "host/server_app.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/server_registry.h"
#include "runtime/server_thread.h"
#include "services/irc_bot_server.h"
#include "web/http_server.h"

CServerManager::CServerManager() : ThreadManager(THREAD_PRIORITY_NORMAL) {}

CServerManager::~CServerManager() {
  // The base destructor waits too, but by then this object's OnThreadExit is
  // gone; an ending server must still find its pointer cleared.
  StopAll(-1);
}

void CServerManager::OnThreadExit(Thread* thread) {
  if (auto* server = dynamic_cast<ServerThread*>(thread)) ServerRegistry::Clear(server);
}

CServerManager& ServerManager() {
  static CServerManager manager;
  return manager;
}

void ConstructProcessObjects() {
  // In the order they must exist; function-local statics are destroyed in
  // the reverse order of their construction.
  ServerManager();
  theIrcConfig();
  UserTable();
  ChanTable();
}

ServerThread* CServerApp::CreateIrcServer() { return new IrcServer("IRC"); }
ServerThread* CServerApp::CreateIrcBotServer() { return new IrcBotServer("IRCBot"); }
ServerThread* CServerApp::CreateHttpServer() { return new HttpServer("HTTP"); }
ServerThread* CServerApp::CreateAdminServer() { return new AdminServer("Admin"); }

void CServerApp::StartServers(bool wait) {
  // The services agent's server joins the IRC server in-process, so the IRC
  // server starts first; then the web server and the directory publisher.
  struct {
    ServerRegistry::Slot slot;
    ServerThread* (CServerApp::*create)();
  } const order[] = {
      {ServerRegistry::kIrc, &CServerApp::CreateIrcServer},
      {ServerRegistry::kIrcBot, &CServerApp::CreateIrcBotServer},
      {ServerRegistry::kHttp, &CServerApp::CreateHttpServer},
      {ServerRegistry::kAdmin, &CServerApp::CreateAdminServer},
  };
  for (const auto& entry : order) {
    ServerThread* server = (this->*entry.create)();
    if (!server) continue;
    // Stored before the start, so that a server ending at once clears it.
    ServerRegistry::Set(entry.slot, server, dynamic_cast<WebServerSettings*>(server));
    ServerManager().StartThread(server, wait);
  }
}

void CServerApp::StopServers() { ServerManager().QuitAll(); }

bool CServerApp::WaitForServers(int seconds) {
  // The manager waits on the scaled clock; the bound here is real seconds.
  const double scale = Clock::Scale() > 0 ? Clock::Scale() : 1.0;
  int scaled = int(seconds * scale);
  if (scaled < 1) scaled = 1;
  // Empty maps are not enough: an ending server still runs its destructor
  // after it has left them.
  return ServerManager().StopAll(scaled) && ServerManager().WaitForDetach(scaled) && ServerRegistry::AllStopped();
}
