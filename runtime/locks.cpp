#include "runtime/locks.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/thread_context.h"

namespace {

// A broken lock rule would deadlock or corrupt state later; stop here, where
// the stack still shows the culprit.
[[noreturn]] void LockRuleBroken(const char* what, int held, int asked) {
  std::fprintf(stderr, "RWLock: %s (held mode %d, mode %d)\n", what, held, asked);
  std::fflush(stderr);
  std::abort();
}

// The modes the calling thread holds, one record per lock. A thread holds
// few locks at a time, so a short array searched from its end (the most
// recent lock) beats any shared table, and the shared path never touches
// memory another thread writes.
struct HeldRecord {
  std::uint64_t lockId;
  int mode;
};
constexpr int kInlineRecords = 16;
constinit thread_local HeldRecord tlsHeld[kInlineRecords] = {};
constinit thread_local int tlsHeldCount = 0;
// Only for a thread holding more locks than fit inline.
thread_local std::vector<HeldRecord> tlsHeldOverflow;

HeldRecord* FindRecord(std::uint64_t lockId) {
  for (int i = tlsHeldCount - 1; i >= 0; --i)
    if (tlsHeld[i].lockId == lockId) return &tlsHeld[i];
  if (tlsHeldCount == kInlineRecords)
    for (HeldRecord& r : tlsHeldOverflow)
      if (r.lockId == lockId) return &r;
  return nullptr;
}

void AddRecord(std::uint64_t lockId, int mode) {
  if (tlsHeldCount < kInlineRecords) {
    tlsHeld[tlsHeldCount++] = {lockId, mode};
  } else {
    tlsHeldOverflow.push_back({lockId, mode});
  }
}

void RemoveRecord(HeldRecord* record) {
  if (record >= tlsHeld && record < tlsHeld + kInlineRecords) {
    HeldRecord* last = &tlsHeld[tlsHeldCount - 1];
    *record = *last;
    if (tlsHeldCount == kInlineRecords && !tlsHeldOverflow.empty()) {
      // Keep the inline array full while overflow records remain.
      *last = tlsHeldOverflow.back();
      tlsHeldOverflow.pop_back();
    } else {
      --tlsHeldCount;
    }
  } else {
    *record = tlsHeldOverflow.back();
    tlsHeldOverflow.pop_back();
  }
}

std::atomic<std::uint64_t> nextLockId{1};

// RWLock::state: readers inside in the low bits, the reader gate on top.
constexpr std::uint32_t kGate = 0x80000000u;
constexpr std::uint32_t kReaderMask = ~kGate;

}  // namespace

// ---- CritSec ----

CritSec::~CritSec() {
  // Waits for a holder to leave, as the holder may still be on its way out:
  // its last step is giving the word back.
  for (;;) {
    std::uint32_t now = word.load(std::memory_order_acquire);
    if (now == 0 || ownerId.load(std::memory_order_relaxed) == std::this_thread::get_id()) break;
    if (now == 1 && !word.compare_exchange_strong(now, 2, std::memory_order_acquire)) continue;
    word.wait(2, std::memory_order_acquire);
  }
  lockCount.store(-1, std::memory_order_relaxed);
}

bool CritSec::Lock() { return LockFor(INFINITE); }

bool CritSec::LockFor(DWORD timeoutMs) {
  const std::thread::id self = std::this_thread::get_id();
  if (lockCount.load(std::memory_order_relaxed) > 0 && ownerId.load(std::memory_order_relaxed) == self) {
    lockCount.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::uint32_t free = 0;
  if (!word.compare_exchange_strong(free, 1, std::memory_order_acquire)) {
    if (timeoutMs == 0) return false;
    if (timeoutMs == INFINITE) {
      // Marked as waited for, so that the holder wakes us when it leaves.
      while (word.exchange(2, std::memory_order_acquire) != 0) word.wait(2, std::memory_order_relaxed);
    } else {
      // Timed waits are rare (no protocol path uses them): look again every
      // millisecond until the time is up.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
      for (;;) {
        free = 0;
        if (word.compare_exchange_strong(free, 1, std::memory_order_acquire)) break;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  }
  owner.store(tlsCurrentThread, std::memory_order_relaxed);
  ownerId.store(self, std::memory_order_relaxed);
  lockCount.store(1, std::memory_order_relaxed);
  return true;
}

bool CritSec::Unlock() {
  // Leaving a section this thread is not in would corrupt it for its holder.
  if (lockCount.load(std::memory_order_relaxed) <= 0 ||
      ownerId.load(std::memory_order_relaxed) != std::this_thread::get_id())
    return false;
  if (lockCount.fetch_sub(1, std::memory_order_relaxed) > 1) return true;
  owner.store(nullptr, std::memory_order_relaxed);
  ownerId.store(std::thread::id(), std::memory_order_relaxed);
  // The next holder may destroy the section as soon as it gets in, so the
  // word is the last thing touched (the wake-up reads nothing of it).
  if (word.exchange(0, std::memory_order_release) == 2) word.notify_one();
  return true;
}

bool CritSec::IsLockedByCurrentThread() const {
  return lockCount.load(std::memory_order_relaxed) > 0 &&
         ownerId.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

// ---- Mutex ----

Mutex::~Mutex() = default;

bool Mutex::Unlock() { return CritSec::Unlock(); }

bool Mutex::Lock(DWORD timeoutMs) { return LockFor(timeoutMs); }

// ---- RWLock ----

RWLock::RWLock() : id(nextLockId.fetch_add(1, std::memory_order_relaxed)) {}

RWLock::~RWLock() { valid.store(false, std::memory_order_relaxed); }

bool RWLock::Lock() { return Lock(kLockExclusive, false); }

bool RWLock::Unlock() { return Unlock(kLockExclusive); }

int RWLock::HeldMode() const {
  const HeldRecord* record = FindRecord(id);
  return record ? record->mode : 0;
}

int RWLock::GetReaders() const {
  return static_cast<int>(state.load(std::memory_order_relaxed) & kReaderMask);
}

bool RWLock::IsGateClosed() const { return (state.load(std::memory_order_relaxed) & kGate) != 0; }

bool RWLock::Lock(int mode, bool nested) {
  if (!IsValid()) return false;
  if (mode < kLockShared || mode > kLockExclusive) return false;
  if (const HeldRecord* record = FindRecord(id)) {
    if (!nested) LockRuleBroken("lock requested again by its holder", record->mode, mode);
    if (record->mode < mode) LockRuleBroken("stronger mode requested while a weaker one is held",
                                            record->mode, mode);
    return false;
  }
  // Until Upgrade has run, an exclusive holder counts as an update holder.
  AddRecord(id, mode == kLockExclusive ? kLockUpdate : mode);
  if (mode == kLockShared) {
    EnterShared();
    return true;
  }
  CritSec::Lock();
  if (mode == kLockExclusive) Upgrade();
  return true;
}

bool RWLock::Upgrade() {
  if (!IsValid()) return false;
  HeldRecord* record = FindRecord(id);
  if (!record || record->mode != kLockUpdate)
    LockRuleBroken("upgrade without an update hold", record ? record->mode : 0, kLockExclusive);
  record->mode = kLockExclusive;
  CloseGate();
  return true;
}

bool RWLock::Unlock(int mode) {
  HeldRecord* record = FindRecord(id);
  int held = record ? record->mode : 0;
  if (held != mode) LockRuleBroken("unlock of a mode that is not held", held, mode);
  if (!record) return false;  // Unlock(0) while holding nothing
  RemoveRecord(record);
  switch (mode) {
    case kLockShared:
      LeaveShared();
      return true;
    case kLockUpdate:
      CritSec::Unlock();
      return true;
    case kLockExclusive:
      OpenGate();
      CritSec::Unlock();
      return true;
  }
  return false;
}

void RWLock::EnterShared() {
  bool counted = false;
  for (;;) {
    std::uint32_t before = state.fetch_add(1, std::memory_order_acquire);
    if ((before & kGate) == 0) {
      if (counted) blockedReaders.fetch_sub(1, std::memory_order_release);
      return;
    }
    // An exclusive holder has the gate, or waits for the readers inside:
    // step back out and wait behind it.
    LeaveShared();
    if (!counted) {
      counted = true;
      blockedReaders.fetch_add(1, std::memory_order_acq_rel);
    }
    std::uint32_t now = state.load(std::memory_order_relaxed);
    while (now & kGate) {
      state.wait(now, std::memory_order_relaxed);
      now = state.load(std::memory_order_relaxed);
    }
  }
}

void RWLock::LeaveShared() {
  std::uint32_t after = state.fetch_sub(1, std::memory_order_release) - 1;
  // The last reader out wakes an exclusive request waiting at the gate.
  if ((after & kGate) && (after & kReaderMask) == 0) state.notify_all();
}

void RWLock::CloseGate() {
  // Readers that waited behind the last exclusive holder go in before the
  // gate closes again: a stream of writers (a storm of quits, say) would
  // otherwise keep every reader out for as long as it lasts.
  while (blockedReaders.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  // Only the holder of the writer section gets here, so the gate is open.
  std::uint32_t now = state.fetch_or(kGate, std::memory_order_acquire) | kGate;
  while (now & kReaderMask) {
    state.wait(now, std::memory_order_acquire);
    now = state.load(std::memory_order_acquire);
  }
}

void RWLock::OpenGate() {
  state.fetch_and(kReaderMask, std::memory_order_release);
  state.notify_all();
}

// ---- LockGuard ----

LockGuard::LockGuard(RWLock* lock, int mode) : lock(lock), modeTaken(0) {
  if (lock && lock->Lock(mode, true)) modeTaken = mode;
}

LockGuard::~LockGuard() {
  if (modeTaken != 0) lock->Unlock(modeTaken);
}

// ---- LockedCounter ----
//
// Lock-free: the counters sit on the hottest paths (every message made and
// freed, every job signal), where a section per step serialised the cores.
// Each operation is still one indivisible step, which is all callers see.

std::int32_t LockedCounter::Increment() { return value.fetch_add(1); }

std::int32_t LockedCounter::Decrement() { return value.fetch_sub(1); }

std::int32_t LockedCounter::Set(std::int32_t v) {
  value.store(v);
  return v;
}

std::int32_t LockedCounter::TestAndClear() { return value.exchange(0); }
