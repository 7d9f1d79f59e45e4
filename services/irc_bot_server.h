// The services agent's server thread ("IRCBot"). It reads the IRC server's
// per-server values (its registry key is "IRC"), listens on no port and, once
// the services agent exists, joins it to the IRC server in-process.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/server_thread.h"

class IrcBotServer : public ServerThread {
 public:
  explicit IrcBotServer(const std::string& name = "IRCBot");

  // 25 on Windows NT (always, on this system), else 10. The IRC server uses
  // the same limit for its listening ports.
  int GetMaxListeners() override;
  static int MaxListeners();

  // Every 15 seconds: decides whether an agent connection should run.
  void OnHousekeeping() override;

  // The agent's side of the in-process link; there is no agent yet.
  Connection* CreateConnection(int outgoing) override;
  // 0: never listens, whatever the "IRC" key holds.
  std::uint16_t GetDefaultPort() override;
};
