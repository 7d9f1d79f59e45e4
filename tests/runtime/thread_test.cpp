#include "runtime/thread.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/clock.h"

namespace {
// Waits (polling, real time) for cond with a generous deadline.
bool WaitUntil(const std::function<bool()>& cond, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// A latch that handlers can block on, so that a thread is held inside a
// handler (busy) for as long as the test needs.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m);
    open = true;
    cv.notify_all();
  }
  void Pass() {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [this] { return open; });
  }

 private:
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
};

// Counts destroyed objects, to see that auto-delete happened.
std::atomic<int> destroyed{0};

// Posted values: 0 ends the thread, kBlock blocks on the gate, others stay.
constexpr WPARAM kBlock = ~WPARAM{0};

class StayingThread : public Thread {
 public:
  explicit StayingThread(Gate* gate = nullptr) : gate(gate) {}
  ~StayingThread() override { ++destroyed; }

  bool OnMessage(WPARAM arg) override {
    ++handled;
    if (arg == kBlock && gate != nullptr) gate->Pass();
    // The handler runs busy, never idle.
    if (ThreadManager* m = GetManager()) {
      if (m->busyMap.Lookup(GetThreadId()) != this || m->idleMap.Lookup(GetThreadId()) != nullptr) ++misplaced;
    }
    return arg != 0;
  }

  static std::atomic<int> handled;
  static std::atomic<int> misplaced;
  Gate* gate;
};
std::atomic<int> StayingThread::handled{0};
std::atomic<int> StayingThread::misplaced{0};

// Scaled time for the tests that use timers or timed waits, put back after.
class ThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    savedScale = Clock::Scale();
    // The waits below are in real seconds unless a test scales time itself,
    // whatever an earlier test of this process left behind.
    Clock::SetScale(1);
    destroyed = 0;
    StayingThread::handled = 0;
    StayingThread::misplaced = 0;
  }
  void TearDown() override { Clock::SetScale(savedScale); }
  double savedScale = 1;
};

TEST_F(ThreadTest, PlainThreadEndsOnItsFirstMessageWithoutAManager) {
  Thread* thread = new Thread;
  thread->autoDelete = false;
  thread->Start(nullptr, THREAD_PRIORITY_NORMAL, true);
  EXPECT_NE(thread->GetThreadId(), 0);
  EXPECT_NE(thread->startTime.load(), 0);
  EXPECT_EQ(thread->GetManager(), nullptr);
  thread->Post(5);
  EXPECT_TRUE(thread->Wait(20));
  delete thread;

  // A thread that was never started counts as ended.
  Thread never;
  EXPECT_TRUE(never.Wait(0));
}

TEST_F(ThreadTest, PostsFromManyThreadsAreHandledInEachSendersOrderOnTheThread) {
  struct Recorder : Thread {
    bool OnMessage(WPARAM arg) override {
      if (tlsCurrentThread != this) wrongThread = true;
      if (arg == 0) return false;
      seen.push_back(arg);
      return true;
    }
    std::vector<WPARAM> seen;  // touched only on the thread until it ended
    bool wrongThread = false;
  };
  constexpr int kSenders = 6;
  constexpr int kEach = 2000;
  auto* thread = new Recorder;
  thread->autoDelete = false;
  ThreadManager manager;
  manager.StartThread(thread, false);
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([thread, s] {
      for (int i = 1; i <= kEach; ++i) thread->Post((static_cast<WPARAM>(s) << 32) | i);
    });
  }
  for (auto& t : senders) t.join();
  thread->Post(0);
  ASSERT_TRUE(thread->Wait(20));

  EXPECT_FALSE(thread->wrongThread);
  ASSERT_EQ(thread->seen.size(), static_cast<size_t>(kSenders * kEach));
  std::vector<WPARAM> last(kSenders, 0);
  for (WPARAM v : thread->seen) {
    int s = static_cast<int>(v >> 32);
    ASSERT_EQ(v & 0xffffffffu, last[s] + 1) << "sender " << s;
    last[s] = v & 0xffffffffu;
  }
  EXPECT_EQ(manager.GetAlive(), 0);
  EXPECT_EQ(manager.GetTotal(), 1);
  delete thread;
}

TEST_F(ThreadTest, TimerTicksOnScaledTimeAndAFalseTickEndsTheThreadIdle) {
  Clock::SetScale(100);  // a 15-second timer ticks every 150 ms
  struct Ticker : Thread {
    bool InitInstance() override {
      bool ok = Thread::InitInstance();
      SetTimer(15000);
      return ok;
    }
    bool OnTimer() override {
      ++ticks;
      if (ticks < 3) return true;
      lastActivity = 0;  // the frame must stamp it again after a false tick
      return false;
    }
    int ExitInstance() override {
      ThreadManager* m = GetManager();
      idleAtExit = m->idleMap.Lookup(GetThreadId()) == this && m->busyMap.Lookup(GetThreadId()) == nullptr;
      activityAtExit = lastActivity;
      timerAtExit = timerId;
      return Thread::ExitInstance();
    }
    int ticks = 0;
    bool idleAtExit = false;
    std::time_t activityAtExit = 0;
    unsigned timerAtExit = 0;
  };
  auto* thread = new Ticker;
  thread->autoDelete = false;
  ThreadManager manager;
  manager.StartThread(thread, true);
  ASSERT_TRUE(thread->Wait(3000)) << "30 s of real time";  // scaled seconds
  EXPECT_EQ(thread->ticks, 3);
  EXPECT_TRUE(thread->idleAtExit);
  EXPECT_NE(thread->activityAtExit, 0);
  EXPECT_NE(thread->timerAtExit, 0u);
  EXPECT_EQ(thread->timerId.load(), 0u) << "the timer is stopped at exit";
  EXPECT_EQ(manager.GetAlive(), 0);
  EXPECT_TRUE(manager.idleMap.IsEmpty());
  EXPECT_TRUE(manager.busyMap.IsEmpty());
  delete thread;
}

TEST_F(ThreadTest, TimerSetFromAnotherThreadReachesAThreadWaitingWithoutLimit) {
  Clock::SetScale(100);
  struct OneTick : Thread {
    bool OnTimer() override {
      ++ticks;
      return false;
    }
    std::atomic<int> ticks{0};
  };
  auto* thread = new OneTick;
  thread->autoDelete = false;
  thread->Start(nullptr, THREAD_PRIORITY_NORMAL, true);
  thread->SetTimer(15000);
  ASSERT_TRUE(thread->Wait(3000)) << "30 s of real time";
  EXPECT_EQ(thread->ticks.load(), 1);
  delete thread;
}

TEST_F(ThreadTest, WaitOnItselfReturnsAtOnceAndAWaitHandleOutlivesTheObject) {
  struct SelfWaiter : Thread {
    explicit SelfWaiter(std::atomic<int>* result) : result(result) {}
    ~SelfWaiter() override { ++destroyed; }
    bool OnMessage(WPARAM) override {
      // Were this a real wait, the thread would wait for its own end.
      *result = Wait(5) ? 1 : 2;
      return false;
    }
    std::atomic<int>* result;
  };
  std::atomic<int> result{0};
  auto* thread = new SelfWaiter(&result);  // auto-deleted
  thread->Start(nullptr, THREAD_PRIORITY_NORMAL, true);
  ThreadWaitHandle handle = thread->GetWaitHandle();
  thread->Post(1);
  ASSERT_TRUE(handle.Wait(20));
  EXPECT_EQ(result.load(), 1);
  EXPECT_EQ(destroyed.load(), 1) << "deleted before the end is reported";
  EXPECT_TRUE(handle.IsEnded());
}

TEST_F(ThreadTest, FalseHandlerEndsTheThreadEvenWhenQuitOnlyAsksForAStop) {
  // Like a server whose Quit only sets a flag and posts; a handler that
  // returned false must still end the thread rather than loop on posts.
  struct Graceful : Thread {
    void Quit() override {
      stopping = true;
      Post(1);
    }
    bool OnMessage(WPARAM) override {
      ++calls;
      return !stopping;
    }
    std::atomic<bool> stopping{false};
    std::atomic<int> calls{0};
  };
  auto* thread = new Graceful;
  thread->autoDelete = false;
  thread->Start(nullptr, THREAD_PRIORITY_NORMAL, true);
  thread->Quit();
  ASSERT_TRUE(thread->Wait(20));
  EXPECT_EQ(thread->calls.load(), 1);
  delete thread;
}

TEST_F(ThreadTest, QuitAllAndStopAllEndManyIdleAndBusyThreads) {
  constexpr int kThreads = 40;
  constexpr int kBlocked = 5;
  Gate gate;
  ThreadManager manager;
  std::vector<Thread*> threads;
  for (int i = 0; i < kThreads; ++i) {
    auto* t = new StayingThread(&gate);
    threads.push_back(t);
    manager.StartThread(t, false);
  }
  ASSERT_TRUE(WaitUntil([&] { return manager.GetAlive() == kThreads; }));
  for (int i = 0; i < kBlocked; ++i) threads[i]->Post(kBlock);
  ASSERT_TRUE(WaitUntil([&] { return manager.busyMap.GetCount() == kBlocked; }));
  EXPECT_EQ(manager.idleMap.GetCount(), kThreads - kBlocked);
  EXPECT_EQ(manager.GetPeak(), kThreads);

  // StopAll(0) asks every thread to quit and does not wait: the blocked
  // ones are still inside their handlers.
  EXPECT_FALSE(manager.StopAll(0));
  ASSERT_TRUE(WaitUntil([&] { return manager.GetAlive() == kBlocked; }));
  ASSERT_TRUE(WaitUntil([&] { return destroyed == kThreads - kBlocked; }));

  gate.Open();
  EXPECT_TRUE(manager.StopAll(20));
  EXPECT_TRUE(manager.idleMap.IsEmpty());
  EXPECT_TRUE(manager.busyMap.IsEmpty());
  EXPECT_EQ(manager.GetTotal(), kThreads);
  EXPECT_EQ(manager.GetPeak(), kThreads);
  EXPECT_EQ(StayingThread::misplaced.load(), 0);
  EXPECT_TRUE(manager.StopAll(0)) << "nothing left";
  EXPECT_TRUE(manager.WaitForDetach(20));
  EXPECT_EQ(destroyed.load(), kThreads) << "every object deleted once detached";
}

TEST_F(ThreadTest, StopAllSucceedsOnlyAfterTheLastOnThreadExitReturned) {
  // An owner destroys its manager as soon as StopAll succeeds; an ending
  // thread still inside OnThreadExit would then run on a dying object.
  struct HoldingManager : ThreadManager {
    ~HoldingManager() override { StopAll(-1); }
    void OnThreadExit(Thread*) override {
      entered = true;
      gate.Pass();
    }
    std::atomic<bool> entered{false};
    Gate gate;
  };
  HoldingManager manager;
  Gate handler;
  auto* thread = new StayingThread(&handler);
  manager.StartThread(thread, true);
  thread->Post(kBlock);
  ASSERT_TRUE(WaitUntil([&] { return manager.busyMap.GetCount() == 1; }));

  // StopAll posts its quit while the thread is busy, then waits.
  std::atomic<int> stopped{0};
  std::thread stopper([&] { stopped = manager.StopAll(60) ? 1 : 2; });
  handler.Open();
  ASSERT_TRUE(WaitUntil([&] { return manager.entered.load(); }));
  // The maps are empty now; a StopAll that looked only at them would return
  // at the next wake-up in this window, such as a thread that fails to start.
  struct Failing : Thread {
    bool InitInstance() override { return false; }
  };
  manager.StartThread(new Failing, true);
  WaitUntil([&] { return stopped != 0; }, 1);
  EXPECT_EQ(stopped.load(), 0);
  manager.gate.Open();
  stopper.join();
  EXPECT_EQ(stopped.load(), 1);
}

TEST_F(ThreadTest, ManagerDestroyedWhileItsThreadsAreStillStarting) {
  constexpr int kRounds = 20;
  constexpr int kThreads = 8;
  for (int round = 0; round < kRounds; ++round) {
    {
      ThreadManager manager;
      for (int i = 0; i < kThreads; ++i) manager.StartThread(new StayingThread, false);
      // The destructor quits threads that have not registered yet and waits
      // until none of them touches the manager any more.
    }
    ASSERT_EQ(destroyed.load(), (round + 1) * kThreads) << "round " << round;
  }
}

TEST_F(ThreadTest, IdleAndBusyStayConsistentUnderContention) {
  constexpr int kThreads = 8;
  constexpr int kSenders = 4;
  constexpr int kEach = 3000;
  ThreadManager manager;
  std::vector<Thread*> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.push_back(new StayingThread);
    manager.StartThread(threads.back(), true);
  }
  std::atomic<bool> stop{false};
  std::atomic<int> badSnapshots{0};
  // Readers walk the maps while the threads move between them.
  std::thread reader([&] {
    while (!stop) {
      int busy = manager.busyMap.GetCount();
      int idle = manager.idleMap.GetCount();
      if (busy < 0 || busy > kThreads || idle < 0 || idle > kThreads) ++badSnapshots;
      {
        LockGuard g(&manager, kLockShared);
        ThreadMap::Iterator it(manager.busyMap);
        while (Thread* t = it.GetNext()) {
          if (t->GetManager() != &manager) ++badSnapshots;
        }
      }
    }
  });
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&, s] {
      for (int i = 0; i < kEach; ++i) threads[(i + s) % kThreads]->Post(1);
    });
  }
  for (auto& t : senders) t.join();
  ASSERT_TRUE(WaitUntil([&] { return StayingThread::handled == kSenders * kEach; }));
  // Every thread returns to idle after its last handler.
  ASSERT_TRUE(WaitUntil([&] { return manager.idleMap.GetCount() == kThreads; }));
  stop = true;
  reader.join();
  EXPECT_EQ(manager.busyMap.GetCount(), 0);
  EXPECT_EQ(StayingThread::misplaced.load(), 0);
  EXPECT_EQ(badSnapshots.load(), 0);
  EXPECT_TRUE(manager.StopAll(20));
}

TEST_F(ThreadTest, BusyStartRegistersBusyAndFailedStartLeavesNoTrace) {
  struct Worker : Thread {
    bool InitInstance() override {
      bool ok = InitInstanceBusy();
      ThreadManager* m = GetManager();
      bool busy = m->busyMap.Lookup(GetThreadId()) == this && m->idleMap.Lookup(GetThreadId()) == nullptr;
      busyAtStart = busy ? 1 : 2;
      return ok;
    }
    bool OnMessage(WPARAM) override { return true; }
    std::atomic<int> busyAtStart{0};  // 0 until InitInstance has looked
  };
  struct Failing : Thread {
    bool InitInstance() override { return false; }
  };
  ThreadManager manager;
  auto* worker = new Worker;
  worker->autoDelete = false;
  worker->Post(1);  // work posted before the thread runs waits for it
  manager.StartThread(worker, true);
  // A waiting start returns once the base InitInstance has run, which may be
  // before the rest of the subclass's InitInstance.
  ASSERT_TRUE(WaitUntil([&] { return worker->busyAtStart != 0; }));
  EXPECT_EQ(worker->busyAtStart.load(), 1);
  ASSERT_TRUE(WaitUntil([&] { return manager.idleMap.Lookup(worker->GetThreadId()) == worker; }));

  // A failed InitInstance must neither hang a waiting Start nor count.
  auto* failing = new Failing;
  failing->autoDelete = false;
  manager.StartThread(failing, true);
  EXPECT_TRUE(failing->Wait(20));
  EXPECT_EQ(manager.GetAlive(), 1);
  EXPECT_EQ(manager.GetTotal(), 1);
  EXPECT_EQ(manager.GetStarting(), 0);
  delete failing;

  EXPECT_TRUE(manager.StopAll(20));
  EXPECT_TRUE(worker->Wait(20));
  delete worker;
}

TEST_F(ThreadTest, WaitHookRunsBeforeEveryBatchOfMessages) {
  // A thread that waits on its own poll set, as a listener does with its
  // sockets: the hook must see a zero time-out while messages wait, and get
  // its turn between bounded batches under a flood.
  struct Polling : Thread {
    void WaitForWork(std::int64_t realTimeoutMs) override {
      ++hookCalls;
      if (realTimeoutMs == 0) ++zeroCalls;
      maxRun = std::max(maxRun, run);
      run = 0;
      pollfd p{QueueEventFd(), POLLIN, 0};
      poll(&p, 1, static_cast<int>(realTimeoutMs));
    }
    bool OnMessage(WPARAM arg) override {
      ++run;
      ++handled;
      return arg != 0;
    }
    std::atomic<int> handled{0};
    int hookCalls = 0;
    int zeroCalls = 0;
    int run = 0;
    int maxRun = 0;
  };
  constexpr int kPosts = 1000;
  auto* thread = new Polling;
  thread->autoDelete = false;
  for (int i = 1; i <= kPosts; ++i) thread->Post(i);
  thread->Start(nullptr, THREAD_PRIORITY_NORMAL, false);
  // Later posts still reach a thread blocked in its own poll.
  ASSERT_TRUE(WaitUntil([&] { return thread->handled == kPosts; }));
  thread->Post(0);
  ASSERT_TRUE(thread->Wait(20));
  EXPECT_GE(thread->zeroCalls, kPosts / 64);
  EXPECT_LE(thread->maxRun, 64);
  delete thread;
}

TEST_F(ThreadTest, BelowNormalPriorityLowersTheThreadsNiceValue) {
  struct NiceProbe : Thread {
    bool InitInstance() override {
      nice = getpriority(PRIO_PROCESS, gettid());
      return Thread::InitInstance();
    }
    bool OnMessage(WPARAM) override { return false; }
    std::atomic<int> nice{-100};
  };
  int mine = getpriority(PRIO_PROCESS, gettid());
  ThreadManager manager(THREAD_PRIORITY_BELOW_NORMAL);
  auto* thread = new NiceProbe;
  thread->autoDelete = false;
  manager.StartThread(thread, true);
  EXPECT_GT(thread->nice.load(), std::min(mine, 18));
  thread->Post(1);
  ASSERT_TRUE(thread->Wait(20));
  delete thread;
}
}  // namespace
