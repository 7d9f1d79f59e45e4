// The services agent's server thread ("IRCBot"). It reads the IRC server's
// per-server values (its registry key is "IRC"), listens on no port, and
// every 15 seconds sees that exactly one services agent is logged in to the
// IRC server over a direct link while the configuration asks for
// registered rooms or nicknames, and that it winds down when neither is
// wanted any more.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/server_thread.h"

class ServiceAgent;

class IrcBotServer : public ServerThread {
 public:
  explicit IrcBotServer(const std::string& name = "IRCBot");

  // 25 on Windows NT (always, on this system), else 10. The IRC server uses
  // the same limit for its listening ports.
  int GetMaxListeners() override;
  static int MaxListeners();

  // Every 15 seconds: starts, keeps or stops the agent.
  void OnHousekeeping() override;

  // The agent's end of the direct link.
  Connection* CreateConnection(int outgoing) override;
  // 0: never listens, whatever the "IRC" key holds.
  std::uint16_t GetDefaultPort() override;

  // ---- the agent slot: none, pending (a link was asked for), or an agent ----
  // The agent made for the pending link takes the slot as it logs in; false
  // for any other agent (a second one, which must go at once).
  bool TakePendingSlot(ServiceAgent* candidate);
  // Empties the slot when it holds candidate, pending or logged in; true
  // when it did. A link that never came about thus frees the slot too.
  bool ReleaseSlot(ServiceAgent* candidate);
  bool IsSlotEmpty();

 private:
  enum class Slot { kNone, kPending, kAgent };
  std::mutex slotLock;
  Slot slot = Slot::kNone;        // GUARDED_BY(slotLock)
  ServiceAgent* agent = nullptr;  // GUARDED_BY(slotLock)
};
