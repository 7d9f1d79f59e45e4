/*
 * Keeps a server pointer per slot and lets callers use the object behind it without its being
 * deleted meanwhile. SlotUse counts itself as a user for the length of a callback or settings
 * read; Clear empties the slot, then waits until that count is zero. Get, IsRunning and AllStopped
 * read the atomic pointer without the lock and hold nothing.
 */
#include "runtime/server_registry.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace ServerRegistry {
namespace {

struct SlotState {
  std::atomic<ServerThread*> server{nullptr};
  WebServerSettings* web = nullptr;  // guarded by lock
  int users = 0;                     // WithServer callbacks running; guarded by lock
};

std::mutex lock;
std::condition_variable released;
SlotState slots[kSlotCount];

bool ValidSlot(Slot slot) { return slot >= 0 && slot < kSlotCount; }

// Holds a slot's object alive for the scope: Clear() waits for it.
class SlotUse {
 public:
  explicit SlotUse(Slot slot) : slot_(slot) {
    std::lock_guard<std::mutex> hold(lock);
    // The pointer is read and the user counted under one hold of the lock, so Clear either waits
    // for this user or has already left null here.
    server_ = slots[slot].server.load();
    web_ = slots[slot].web;
    if (server_) ++slots[slot].users;
  }
  ~SlotUse() {
    // A scope that found no server never counted itself.
    if (!server_) return;
    std::lock_guard<std::mutex> hold(lock);
    if (--slots[slot_].users == 0) released.notify_all();
  }
  ServerThread* server() const { return server_; }
  WebServerSettings* web() const { return web_; }

 private:
  Slot slot_;
  ServerThread* server_ = nullptr;
  WebServerSettings* web_ = nullptr;
};

}  // namespace

const char* SlotName(Slot slot) {
  static const char* const names[kSlotCount] = {"IRC", "IRCBot", "HTTP", "Admin"};
  return ValidSlot(slot) ? names[slot] : "";
}

void Set(Slot slot, ServerThread* server, WebServerSettings* web) {
  if (!ValidSlot(slot)) return;
  std::lock_guard<std::mutex> hold(lock);
  slots[slot].server.store(server);
  // web is never set without a server, so a SlotUse that sees web has been counted too.
  slots[slot].web = server ? web : nullptr;
}

bool Clear(ServerThread* server) {
  if (!server) return false;
  std::unique_lock<std::mutex> hold(lock);
  bool found = false;
  for (auto& slot : slots) {
    // The loop goes on after a match, as one server may fill several slots.
    if (slot.server.load() != server) continue;
    found = true;
    // Readers that already hold the object finish before it may go away;
    // new readers see the cleared pointer.
    slot.server.store(nullptr);
    slot.web = nullptr;
    // Waiting releases the lock, which the leaving SlotUse needs. Called from inside a callback,
    // this would wait for its own caller for ever.
    released.wait(hold, [&slot] { return slot.users == 0; });
  }
  return found;
}

ServerThread* Get(Slot slot) { return ValidSlot(slot) ? slots[slot].server.load() : nullptr; }

bool IsRunning(Slot slot) { return Get(slot) != nullptr; }

bool AllStopped() {
  for (auto& slot : slots)
    if (slot.server.load()) return false;
  return true;
}

bool WithServer(Slot slot, const std::function<void(ServerThread&)>& fn) {
  if (!ValidSlot(slot)) return false;
  SlotUse use(slot);
  if (!use.server()) return false;
  // Runs without the lock held; the count alone keeps Clear waiting.
  fn(*use.server());
  return true;
}

bool GetWebDataDirectory(std::string& folder) {
  SlotUse use(kHttp);
  if (!use.web()) return false;
  folder = use.web()->GetDataDirectory();
  return true;
}

bool GetWebDefaultRoom(std::string& room) {
  SlotUse use(kHttp);
  if (!use.web()) return false;
  room = use.web()->GetDefaultRoom();
  return true;
}

}  // namespace ServerRegistry
