/*
 * Drives the recursive locks, the three-mode RWLock, its guard and the counter through fixed call
 * sequences and then under contention. RWLock modes are plain numbers: 1 shared, 2 update, 3
 * exclusive, and Lock() tells whether it took anything, so a false result must not be paired with
 * an Unlock(). Tries from a second thread go through OnOtherThread(), which joins before it
 * returns; where a thread has to block, latches and the gate state put the steps in order.
 */
#include "runtime/locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <latch>
#include <mutex>
#include <thread>
#include <vector>

#include "runtime/thread_context.h"

namespace {

// Waits for a condition with a generous deadline; the outcome is what the
// tests assert, never the speed.
bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs fn on another thread and returns its result.
template <typename Fn>
auto OnOtherThread(Fn fn) {
  // The result is value-initialised first, so fn must return a default-constructible, assignable
  // type and not void. The join makes the write visible here without an atomic.
  decltype(fn()) result{};
  std::thread t([&] { result = fn(); });
  t.join();
  return result;
}

TEST(CritSecTest, CountsRecursionAndRecordsOwner) {
  CritSec section;
  // The pointer is an identity to compare and is not read through here. It is set inside the
  // worker, so the main thread keeps its null value for the last part.
  Thread* fakeThread = reinterpret_cast<Thread*>(0x1000);
  std::thread t([&] {
    tlsCurrentThread = fakeThread;
    EXPECT_TRUE(section.Lock());
    EXPECT_TRUE(section.Lock());
    EXPECT_EQ(2, section.GetLockCount());
    EXPECT_EQ(fakeThread, section.GetOwner());
    EXPECT_TRUE(section.IsLockedByCurrentThread());
    // The count goes 2, 1, 0. The owner stays recorded at 1 and is cleared at 0, so an inner
    // unlock does not give up ownership.
    section.Unlock();
    EXPECT_EQ(fakeThread, section.GetOwner());
    section.Unlock();
    EXPECT_EQ(0, section.GetLockCount());
    EXPECT_EQ(nullptr, section.GetOwner());
  });
  t.join();
  // The main thread is no Thread: its holds have no owner object.
  section.Lock();
  // A null owner does not mean a free lock: a plain thread can hold the section, so ownership
  // questions go to IsLockedByCurrentThread().
  EXPECT_EQ(nullptr, section.GetOwner());
  EXPECT_TRUE(section.IsLockedByCurrentThread());
  section.Unlock();
}

TEST(CritSecTest, UnlockByANonHolderIsRefusedAndLeavesTheHolderInside) {
  CritSec section;
  section.Lock();
  EXPECT_FALSE(OnOtherThread([&] { return section.Unlock(); }));
  EXPECT_EQ(1, section.GetLockCount());
  EXPECT_TRUE(section.IsLockedByCurrentThread());
  section.Unlock();
}

TEST(MutexTest, TimedLockFailsWhileAnotherThreadHoldsIt) {
  Mutex mutex;
  ASSERT_TRUE(mutex.Lock(INFINITE));
  EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(0); }));
  EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(20); }));
  mutex.Unlock();
  EXPECT_TRUE(OnOtherThread([&] {
    bool got = mutex.Lock(0);
    if (got) mutex.Unlock();
    return got;
  }));
}

// A nested Lock()/Unlock() pair inside a timed hold must not open the mutex
// to other threads before the outer holder lets go.
TEST(MutexTest, NestedPairKeepsOthersOutUntilTheOutermostUnlock) {
  Mutex mutex;
  ASSERT_TRUE(mutex.Lock(0));
  ASSERT_TRUE(mutex.Lock());
  mutex.Unlock();
  EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(0); }));
  ASSERT_TRUE(mutex.Lock(0));  // recursive timed hold by the same thread
  mutex.Unlock();
  EXPECT_FALSE(OnOtherThread([&] { return mutex.Lock(0); }));
  EXPECT_EQ(1, mutex.GetLockCount());
  mutex.Unlock();
  EXPECT_EQ(0, mutex.GetLockCount());
  EXPECT_TRUE(OnOtherThread([&] {
    bool got = mutex.Lock(0);
    if (got) mutex.Unlock();
    return got;
  }));
}

TEST(RWLockTest, NestedRequestsOfEqualOrWeakerModesAreNoOps) {
  struct Case {
    int held;
    int asked;
  };
  // The pairs cover the cases where the request is no stronger than the hold. The second argument
  // allows a nested request; without it a repeat by the holder aborts. Held 3 and asked 1 returns
  // false, keeps the record at 3, and one Unlock(3) brings it to 0.
  const Case cases[] = {{1, 1}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {3, 3}};
  for (const Case& c : cases) {
    RWLock lock;
    ASSERT_TRUE(lock.Lock(c.held, false));
    EXPECT_FALSE(lock.Lock(c.asked, true)) << c.held << "/" << c.asked;
    EXPECT_EQ(c.held, lock.HeldMode()) << c.held << "/" << c.asked;
    EXPECT_TRUE(lock.Unlock(c.held));
    EXPECT_EQ(0, lock.HeldMode());
  }
}

TEST(RWLockTest, ExclusiveIsRecordedAsUpdateUntilUpgraded) {
  RWLock lock;
  ASSERT_TRUE(lock.Lock(2, false));
  EXPECT_EQ(2, lock.HeldMode());
  // Upgrade() turns the hold from 2 into 3 in place, so there is one hold to give back, and it has
  // to be named by its new mode.
  EXPECT_TRUE(lock.Upgrade());
  EXPECT_EQ(3, lock.HeldMode());
  EXPECT_TRUE(lock.Unlock(3));
  ASSERT_TRUE(lock.Lock());
  EXPECT_EQ(3, lock.HeldMode());
  EXPECT_TRUE(lock.Unlock());
  EXPECT_EQ(0, lock.HeldMode());
}

TEST(RWLockTest, ModesOutsideTheRangeTakeNothing) {
  RWLock lock;
  EXPECT_FALSE(lock.Lock(0, false));
  EXPECT_FALSE(lock.Lock(4, true));
  EXPECT_EQ(0, lock.HeldMode());
  EXPECT_FALSE(lock.Unlock(0));
}

TEST(RWLockTest, TheRecordIsPerThread) {
  RWLock lock;
  ASSERT_TRUE(lock.Lock(1, false));
  EXPECT_EQ(0, OnOtherThread([&] { return lock.HeldMode(); }));
  EXPECT_TRUE(OnOtherThread([&] {
    bool got = lock.Lock(1, false);
    if (got) lock.Unlock(1);
    return got;
  }));
  EXPECT_EQ(1, lock.GetReaders());
  lock.Unlock(1);
  EXPECT_EQ(0, lock.GetReaders());
}

TEST(RWLockTest, ManyLocksHeldAtOnceKeepTheirOwnRecords) {
  // More than a thread usually holds, in and out of order.
  std::vector<RWLock> locks(40);
  // Modes cycle 1, 2, 3 with the index, so lock 4 is held in mode 2. Releasing even indexes first
  // removes records from between others that stay.
  for (size_t i = 0; i < locks.size(); ++i) ASSERT_TRUE(locks[i].Lock(1 + int(i % 3), false));
  for (size_t i = 0; i < locks.size(); i += 2) EXPECT_TRUE(locks[i].Unlock(1 + int(i % 3)));
  for (size_t i = 0; i < locks.size(); ++i)
    EXPECT_EQ(i % 2 ? 1 + int(i % 3) : 0, locks[i].HeldMode()) << i;
  // The decrement is inside the test, so the unsigned index runs from 39 down to 1 and cannot
  // wrap; index 0 was released with the even ones.
  for (size_t i = locks.size(); i-- > 1;)
    if (i % 2) {
      EXPECT_TRUE(locks[i].Unlock(1 + int(i % 3)));
    }
  for (RWLock& l : locks) EXPECT_EQ(0, l.HeldMode());
}

class RWLockDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(RWLockDeathTest, BrokenRulesAbort) {
  // Each statement runs in a child process, so the hold it leaves behind dies with the child.
  // Matching the error output ties a case to its own rule and not to just any crash.
  EXPECT_DEATH(
      {
        RWLock lock;
        lock.Lock(3, false);
        lock.Unlock(1);
      },
      "unlock of a mode that is not held");
  EXPECT_DEATH(
      {
        RWLock lock;
        lock.Lock(1, false);
        lock.Lock(3, true);
      },
      "stronger mode requested");
  EXPECT_DEATH(
      {
        RWLock lock;
        lock.Lock(1, false);
        lock.Lock(2, true);
      },
      "stronger mode requested");
  EXPECT_DEATH(
      {
        RWLock lock;
        lock.Lock(1, false);
        lock.Lock(1, false);
      },
      "requested again by its holder");
  EXPECT_DEATH(
      {
        RWLock lock;
        lock.Lock(1, false);
        lock.Upgrade();
      },
      "upgrade without an update hold");
  EXPECT_DEATH(
      {
        RWLock lock;
        lock.Unlock(1);
      },
      "unlock of a mode that is not held");
}

TEST(RWLockTest, UpdateHolderAdmitsReadersButNoSecondUpdater) {
  RWLock lock;
  ASSERT_TRUE(lock.Lock(2, false));
  EXPECT_TRUE(OnOtherThread([&] {
    bool got = lock.Lock(1, false);
    if (got) lock.Unlock(1);
    return got;
  }));

  std::atomic<bool> secondIn{false};
  std::latch trying(1);
  std::thread second([&] {
    trying.count_down();
    lock.Lock(2, false);
    secondIn = true;
    lock.Unlock(2);
  });
  trying.wait();
  // The pause gives the second updater a chance to get in wrongly. If it is slow to start, the
  // check passes without proving much, but a correct lock cannot fail it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(secondIn.load());
  lock.Unlock(2);
  second.join();
  EXPECT_TRUE(secondIn.load());
}

TEST(RWLockTest, UpgradeWaitsForTheReadersInside) {
  RWLock lock;
  std::latch readerIn(1), release(1);
  std::thread reader([&] {
    lock.Lock(1, false);
    readerIn.count_down();
    release.wait();
    lock.Unlock(1);
  });
  readerIn.wait();
  ASSERT_TRUE(lock.Lock(2, false));
  std::atomic<bool> upgraded{false};
  std::thread releaser([&] {
    // A closed gate means that Upgrade() has begun to wait. The reader stays inside until the
    // latch opens, so the flag must still be false. Should the gate stay open, the wait gives up
    // and the latch opens anyway, so the test fails instead of hanging.
    EXPECT_TRUE(WaitUntil([&] { return lock.IsGateClosed(); }));
    EXPECT_FALSE(upgraded.load());
    release.count_down();
  });
  EXPECT_TRUE(lock.Upgrade());
  upgraded = true;
  EXPECT_EQ(0, lock.GetReaders());
  lock.Unlock(3);
  releaser.join();
  reader.join();
}

// Writer preference: a reader that arrives while an exclusive request waits
// for the readers inside gets in only after the exclusive holder is done.
TEST(RWLockTest, ReadersArrivingBehindAWaitingWriterWaitForIt) {
  RWLock lock;
  std::mutex orderGuard;
  std::vector<char> order;
  // Called while the caller holds the RWLock, so the order of the letters is the order of entry.
  auto note = [&](char c) {
    std::lock_guard<std::mutex> g(orderGuard);
    order.push_back(c);
  };

  ASSERT_TRUE(lock.Lock(1, false));
  std::thread writer([&] {
    lock.Lock(3, false);
    note('W');
    lock.Unlock(3);
  });
  // The late reader may start only once the writer is known to be waiting; otherwise it could
  // enter beside the first reader and the order would prove nothing.
  ASSERT_TRUE(WaitUntil([&] { return lock.IsGateClosed(); }));

  std::latch readerTrying(1);
  std::thread lateReader([&] {
    readerTrying.count_down();
    lock.Lock(1, false);
    note('R');
    lock.Unlock(1);
  });
  readerTrying.wait();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  {
    std::lock_guard<std::mutex> g(orderGuard);
    EXPECT_TRUE(order.empty());
  }
  lock.Unlock(1);
  writer.join();
  lateReader.join();
  ASSERT_EQ(2u, order.size());
  EXPECT_EQ('W', order[0]);
  EXPECT_EQ('R', order[1]);
}

TEST(LockGuardTest, ReleasesOnlyWhatItTook) {
  RWLock lock;
  {
    LockGuard outer(&lock, 3);
    EXPECT_EQ(3, outer.ModeTaken());
    {
      LockGuard inner(&lock, 1);
      EXPECT_EQ(0, inner.ModeTaken());
    }
    EXPECT_EQ(3, lock.HeldMode());
  }
  EXPECT_EQ(0, lock.HeldMode());

  ASSERT_TRUE(lock.Lock(1, false));
  {
    LockGuard inner(&lock, 1);
    EXPECT_EQ(0, inner.ModeTaken());
  }
  EXPECT_EQ(1, lock.HeldMode());
  lock.Unlock(1);

  LockGuard none(nullptr, 3);
  EXPECT_EQ(0, none.ModeTaken());
}

TEST(LockedCounterTest, OperationsReturnTheDocumentedValues) {
  LockedCounter counter;
  // Increment() and Decrement() return the value before the change, Set() the new one, and
  // TestAndClear() the old one. The value runs 0, 1, 0, -1, 42, 43, 42.
  EXPECT_EQ(0, counter.Increment());
  EXPECT_EQ(1, counter.Get());
  EXPECT_EQ(1, counter.TestAndClear());
  EXPECT_EQ(0, counter.Get());
  EXPECT_TRUE(counter.IsZero());
  EXPECT_EQ(0, counter.Decrement());
  EXPECT_EQ(-1, counter.Get());
  EXPECT_EQ(42, counter.Set(42));
  EXPECT_EQ(42, counter.Increment());
  EXPECT_EQ(43, counter.Decrement());
  EXPECT_FALSE(counter.IsZero());
}

// Many threads against one lock in every mode: readers must always see the
// writers' two fields equal, and no increment may be lost.
TEST(RWLockContentionTest, MixedModesKeepInvariants) {
  RWLock lock;
  long a = 0, b = 0;  // GUARDED_BY(lock)
  std::atomic<long> sharedEntries{0};
  std::atomic<bool> torn{false};
  constexpr int kThreads = 12;
  constexpr int kRounds = 10000;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        // Twelve threads over six remainders put two threads in each case at equal i, so a round
        // has 4 writes and 8 shared reads: 40000 writes and 80000 reads in total.
        switch ((t + i) % 6) {
          case 0: {  // exclusive write
            LockGuard g(&lock, 3);
            ++a;
            ++b;
            break;
          }
          case 1: {  // update, read, upgrade, write
            lock.Lock(2, false);
            // The update hold keeps other writers out, so both fields can be read. Readers may
            // still be inside, so writing has to wait for Upgrade().
            long seen = a;
            if (seen != b) torn = true;
            {
              LockGuard nestedRead(&lock, 1);  // a no-op under the update hold
            }
            lock.Upgrade();
            ++a;
            ++b;
            lock.Unlock(3);
            break;
          }
          default: {  // shared read, with a nested guard
            LockGuard g(&lock, 1);
            LockGuard again(&lock, 1);
            if (a != b) torn = true;
            sharedEntries.fetch_add(1, std::memory_order_relaxed);
            break;
          }
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(torn.load());
  long writes = 0;
  for (int t = 0; t < kThreads; ++t)
    for (int i = 0; i < kRounds; ++i)
      if ((t + i) % 6 < 2) ++writes;
  EXPECT_EQ(writes, a);
  EXPECT_EQ(writes, b);
  EXPECT_EQ(long(kThreads) * kRounds - writes, sharedEntries.load());
  EXPECT_EQ(0, lock.GetReaders());
  EXPECT_FALSE(lock.IsGateClosed());
}

TEST(MutexContentionTest, TimedAndNestedHoldsExcludeEachOther) {
  Mutex mutex;
  LockedCounter counter;
  long plain = 0;  // GUARDED_BY(mutex)
  std::atomic<long> refused{0};
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRounds; ++i) {
        const DWORD timeouts[] = {INFINITE, 0, 50};
        DWORD timeout = timeouts[t % 3];
        // A refused thread holds nothing and must skip the unlocks. Threads 0, 3 and 6 wait
        // without limit, 1, 4 and 7 try once, and 2 and 5 wait for a while.
        if (!mutex.Lock(timeout)) {
          refused.fetch_add(1);
          continue;
        }
        mutex.Lock();  // nested, as a dispatcher does under a job lock
        ++plain;
        mutex.Unlock();
        // This increment comes after the nested unlock. If that unlock opened the mutex, two
        // threads could be here together and lose updates, and the total would fall below twice
        // the successful rounds.
        ++plain;
        mutex.Unlock();
        counter.Increment();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(2 * counter.Get(), plain);
  EXPECT_EQ(long(kThreads) * kRounds, counter.Get() + refused.load());
  EXPECT_EQ(0, mutex.GetLockCount());
}

}  // namespace
