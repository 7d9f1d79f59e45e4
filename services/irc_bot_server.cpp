#include "services/irc_bot_server.h"

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "runtime/hash_table.h"
#include "runtime/process_settings.h"
#include "runtime/server_registry.h"
#include "services/service_agent.h"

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

// Only the housekeeping asks for connections (this server listens on no
// port), so the agent made here is the one the pending slot waits for.
Connection* IrcBotServer::CreateConnection(int) {
  auto* created = new ServiceAgent();
  std::lock_guard<std::mutex> guard(slotLock);
  slot = Slot::kPending;
  agent = created;
  return created;
}

bool IrcBotServer::TakePendingSlot(ServiceAgent* candidate) {
  std::lock_guard<std::mutex> guard(slotLock);
  if (slot != Slot::kPending || agent != candidate) return false;
  slot = Slot::kAgent;
  return true;
}

bool IrcBotServer::ReleaseSlot(ServiceAgent* candidate) {
  std::lock_guard<std::mutex> guard(slotLock);
  if (slot == Slot::kNone || agent != candidate) return false;
  slot = Slot::kNone;
  agent = nullptr;
  return true;
}

bool IrcBotServer::IsSlotEmpty() {
  std::lock_guard<std::mutex> guard(slotLock);
  return slot == Slot::kNone;
}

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
  // Outside network style 0 no agent starts; one that runs already keeps
  // running, since only the two switches stop it.
  if (!agentAllowed) return;
  if (!agentWanted) {
    // A pending agent is left to log in; the next run asks it to stop.
    std::lock_guard<std::mutex> guard(slotLock);
    if (slot == Slot::kAgent) agent->RequestStop();
    return;
  }
  if (!IsSlotEmpty() || IsServerStopping()) return;
  ServerRegistry::WithServer(ServerRegistry::kIrc, [this](ServerThread& irc) {
    if (irc.IsServerStopping()) return;
    OpenDirect(&irc, 0);
  });
}
