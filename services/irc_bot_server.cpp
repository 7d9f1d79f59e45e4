#include "services/irc_bot_server.h"

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "runtime/hash_table.h"
#include "runtime/process_settings.h"

namespace {
constexpr int kHousekeepingSeconds = 15;
constexpr int kFirstHousekeepingSeconds = 5;
}  // namespace

IrcBotServer::IrcBotServer(const std::string& name) : ServerThread(name, "IRC") {}

int IrcBotServer::MaxListeners() { return Settings().isWindowsNT ? 25 : 10; }

int IrcBotServer::GetMaxListeners() { return MaxListeners(); }

std::uint16_t IrcBotServer::GetDefaultPort() {
  SetHousekeeping(kFirstHousekeepingSeconds);
  return 0;
}

// The agent's side of the direct link would be created here; the services
// agent does not exist yet, and nothing asks for a link while it does not.
Connection* IrcBotServer::CreateConnection(int) { return nullptr; }

void IrcBotServer::OnHousekeeping() {
  SetHousekeeping(kHousekeepingSeconds);

  bool agentAllowed;
  bool agentWanted;
  {
    TableLockGuard state(&UserTable(), kLockShared);
    state.Acquire();
    const IrcConfig& config = theIrcConfig();
    agentAllowed = config.NetStyleAllows(0);
    agentWanted = config.allowRegisteredRooms || config.useRegisteredNicks;
  }
  if (!agentAllowed) return;
  // With both switches off a running agent would be told to stop; with
  // either on, a missing agent would be joined to the IRC server over a
  // direct link. The services agent comes later: until it exists there is
  // no agent to stop and none is created, and nothing is logged.
  (void)agentWanted;
}
