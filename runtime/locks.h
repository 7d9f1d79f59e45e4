// The runtime's own locks. Every shared structure of the server is guarded by
// one of these: a recursive critical section that knows its owner, a mutex
// that can be taken with a time-out, and a three-mode reader/writer lock that
// knows which mode each thread holds, so that a nested request of an equal or
// weaker mode costs nothing and a request that would deadlock ends the process
// at once instead of hanging it.
//
// Thread-safety notes use the clang vocabulary in comments (GUARDED_BY,
// REQUIRES, ACQUIRE, RELEASE) to say which lock guards which field.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/format.h"

class Thread;

// No limit for Mutex::Lock(timeoutMs).
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;

// The modes of RWLock.
enum LockMode : int {
  kLockShared = 1,     // any number of holders
  kLockUpdate = 2,     // one holder; admits shared holders, excludes update and exclusive ones
  kLockExclusive = 3,  // one holder, nobody else
};

// A recursive critical section that records its recursion depth and its
// owner (the holder's tlsCurrentThread, null on threads that are not a
// Thread, such as the main thread).
class CritSec {
 public:
  CritSec() = default;
  // Waits for a holder to leave; afterwards the lock count reads -1.
  virtual ~CritSec();
  CritSec(const CritSec&) = delete;
  CritSec& operator=(const CritSec&) = delete;

  // Enters (recursively); always true.
  virtual bool Lock();
  // Leaves one level; true. REQUIRES: the calling thread holds the section.
  virtual bool Unlock();

  // Recursion depth of the holder, 0 when free, -1 once destroyed. A snapshot
  // when read by another thread.
  int GetLockCount() const { return lockCount.load(std::memory_order_relaxed); }
  Thread* GetOwner() const { return owner.load(std::memory_order_relaxed); }
  // Whether the calling thread is inside the section (for assertions).
  bool IsLockedByCurrentThread() const;

 protected:
  // Enters within timeoutMs (0 = try once, INFINITE = no limit), keeping the
  // count and owner; false on time-out.
  bool LockFor(DWORD timeoutMs);

 private:
  // The section is one word of our own rather than a recursive timed mutex,
  // so that a lock costs a few bytes (every connection has one) and a timed
  // wait stays visible to the thread sanitizer: 0 free, 1 held, 2 held with
  // waiters.
  std::atomic<std::uint32_t> word{0};
  std::atomic<std::int32_t> lockCount{0};                  // written by the holder
  std::atomic<Thread*> owner{nullptr};                     // written by the holder
  std::atomic<std::thread::id> ownerId{std::thread::id()};  // written by the holder
};

// A critical section that can be taken with a time-out. Lock(timeoutMs) is
// the normal way in; Lock() without a time-out is for a thread that already
// holds the Mutex and takes it once more (nested).
//
// Every Lock, timed or not, is balanced by exactly one Unlock, and the Mutex
// is free for other threads only after the outermost Unlock: a nested
// Lock()/Unlock() pair inside a timed hold never lets another thread in.
class Mutex : public CritSec {
 public:
  Mutex() = default;
  // Waits without limit for the holder to leave.
  ~Mutex() override;

  using CritSec::Lock;
  bool Unlock() override;
  // Waits up to timeoutMs real milliseconds (0 = try once, INFINITE = no
  // limit); false on time-out, true when the Mutex is now held by the
  // calling thread. Lock waits are not scaled by the clock seam: they bound
  // contention, not protocol time.
  virtual bool Lock(DWORD timeoutMs);
};

// Reader/writer lock with three modes (LockMode) and a per-thread record of
// the mode each thread holds. The CritSec base is the writer section, held by
// update and exclusive holders.
//
// Rules (a broken rule is a programming error that aborts the process at
// once, without unwinding):
// - Not nested: the calling thread must hold no mode of this lock.
// - Nested: a held mode lower than the one asked for is fatal; an equal or
//   higher one makes the call a no-op that returns false.
// - Unlock(mode) must name the mode the calling thread holds.
// Writers are preferred: once an exclusive request waits for the readers
// inside to leave, readers that arrive later wait behind it.
class RWLock : public CritSec {
 public:
  RWLock();
  ~RWLock() override;

  // Lock(kLockExclusive, false) and Unlock(kLockExclusive): "locking" an
  // object that derives from RWLock means taking it exclusively.
  bool Lock() override;
  bool Unlock() override;

  // Returns whether this call took the lock (false for a nested no-op, an
  // invalid lock or a mode outside 1..3).
  bool Lock(int mode, bool nested);
  // Turns the calling thread's update hold into an exclusive one: no new
  // reader gets in, and it waits for the readers inside to leave. REQUIRES:
  // the calling thread holds mode 2 (else fatal).
  bool Upgrade();
  // Releases the mode the calling thread holds; true for modes 1 to 3.
  bool Unlock(int mode);

  // The mode the calling thread holds on this lock, 0 when none.
  int HeldMode() const;
  // Current shared holders (a snapshot).
  int GetReaders() const;
  // Whether the reader gate is closed: an exclusive holder has it, or an
  // exclusive request waits for the readers inside (a snapshot).
  bool IsGateClosed() const;
  bool IsValid() const { return valid.load(std::memory_order_relaxed); }

 private:
  void RecordMode(int mode);
  void ForgetMode();
  void EnterShared();
  void LeaveShared();
  void CloseGate();
  void OpenGate();

  // Identifies the lock in the per-thread records; never reused, so a record
  // can never be mistaken for one of a later lock at the same address.
  const std::uint64_t id;
  std::atomic<bool> valid{true};
  // Readers inside (low bits) and the reader gate (kGate), closed while an
  // exclusive holder has it or waits for the readers to leave. The shared
  // path is one atomic add, with no global table to consult.
  std::atomic<std::uint32_t> state{0};
  // Readers that found the gate closed and have not got in since.
  std::atomic<std::uint32_t> blockedReaders{0};
};

// Scoped holder of one RWLock mode, taken nested: a guard on a lock that the
// thread already holds in an equal or stronger mode takes nothing, and a guard
// never releases what an outer holder took. A null lock takes nothing.
class LockGuard {
 public:
  LockGuard(RWLock* lock, int mode);
  ~LockGuard();
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;

  // The mode this guard took, 0 when it took nothing.
  int ModeTaken() const { return modeTaken; }

 private:
  RWLock* lock;
  int modeTaken;
};

// An integer counter whose every change is one indivisible step
// (statistics, connection limits, id sources, job signals).
class LockedCounter {
 public:
  explicit LockedCounter(std::int32_t initial = 0) : value(initial) {}

  // Both return the value before the change.
  std::int32_t Increment();
  std::int32_t Decrement();
  // Returns v.
  std::int32_t Set(std::int32_t v);
  // Returns the value and sets it to 0.
  std::int32_t TestAndClear();
  bool IsZero() const { return Get() == 0; }
  // A snapshot.
  std::int32_t Get() const { return value.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int32_t> value;
};
