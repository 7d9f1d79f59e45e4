// Threads and thread managers. Every thread of the process except the main
// thread is a Thread: an object with its own message queue, on which work
// arrives as posted messages (Post) and ticks of its timer (SetTimer). A
// handler that returns false ends its thread. Every running thread is
// registered with a ThreadManager, which keeps it in an idle or a busy map,
// counts it, and can ask all its threads to quit and wait for them.
//
// Lock order: a thread's own lock, then its manager's lock, then the
// manager's maps.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "platform/this_thread.h"
#include "platform/thread_queue.h"
#include "runtime/locked_collections.h"
#include "runtime/locks.h"
#include "runtime/thread_context.h"

class Thread;
class ThreadManager;

// The OS thread id, the key of a manager's maps.
using ThreadId = platform::ThreadId;
using ThreadMap = LockedMap<ThreadId, Thread*>;

// The priorities a manager gives its threads, as Windows numbers them.
// Below normal lowers the thread's nice value; above normal is tried and
// silently left at normal when the process may not raise it.
inline constexpr int THREAD_PRIORITY_IDLE = -15;
inline constexpr int THREAD_PRIORITY_LOWEST = -2;
inline constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
inline constexpr int THREAD_PRIORITY_NORMAL = 0;
inline constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int THREAD_PRIORITY_HIGHEST = 2;
inline constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;

// A manual-reset event: not signalled until Set, then signalled until Reset.
class ManualResetEvent {
 public:
  explicit ManualResetEvent(bool initiallySet = false) : set(initiallySet) {}
  ManualResetEvent(const ManualResetEvent&) = delete;
  ManualResetEvent& operator=(const ManualResetEvent&) = delete;

  void Set();
  void Reset();
  bool IsSet() const;
  // Waits up to realTimeoutMs (-1: no limit); true when signalled.
  bool Wait(std::int64_t realTimeoutMs = -1) const;

 private:
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  bool set;  // GUARDED_BY(lock)
};

struct ThreadState;  // shared between a Thread, its OS thread and its waiters

// Waits for a thread's end without touching the Thread object: take it while
// the object surely exists (for example right after Start) and wait on it
// later, when the thread may have deleted itself long ago.
class ThreadWaitHandle {
 public:
  ThreadWaitHandle() = default;
  // Like Thread::Wait: true when the thread has ended (or was never started,
  // or the handle is empty) within seconds (scaled; negative: no limit).
  bool Wait(int seconds) const;
  bool IsEnded() const { return Wait(0); }

 private:
  friend class Thread;
  explicit ThreadWaitHandle(std::shared_ptr<ThreadState> state) : state(std::move(state)) {}
  std::shared_ptr<ThreadState> state;
};

// A thread with a message queue. The RWLock base is the thread's own lock;
// every handler runs with it held exclusively, and other threads that read
// the thread's state take it.
//
// Life: created by its owner, started through a manager (or Start with a
// null manager), then it lives on its own OS thread until a handler returns
// false or it receives a quit; then ExitInstance unregisters it and, when
// autoDelete is set (the default), the object is deleted. Nobody may use a
// Thread* after its thread has ended; owners learn of the end through
// ThreadManager::OnThreadExit.
class Thread : public RWLock {
 public:
  Thread();
  ~Thread() override;

  // Starts the OS thread for manager (may be null) with the given priority;
  // when wait is set, returns only once InitInstance has run (or failed).
  // Throws std::bad_alloc when no thread can be created. A second Start is
  // ignored.
  void Start(ThreadManager* manager, int priority, bool wait);

  // Posts WM_THREAD_POST (0x464) with arg; callable from any thread.
  virtual void Post(WPARAM arg);
  // Asks the thread to end: posts WM_QUIT. Subclasses may turn this into a
  // graceful stop; the base quit stays reachable as QuitThread.
  virtual void Quit();
  // Handler of a posted message; the default returns Process().
  virtual bool OnMessage(WPARAM arg);
  // Default: false, so that a plain Thread ends on its first message.
  virtual bool Process();
  // Handler of the thread's timer; default: false.
  virtual bool OnTimer();

  // Starts (non-zero ms, on the scaled clock) or stops (0) the thread's
  // timer; a running timer is killed first. Callable from any thread.
  void SetTimer(unsigned ms);

  // True at once when called on the thread itself; else waits up to
  // seconds (scaled; negative: no limit) for the OS thread to end, and is
  // false only on time-out. Safe while the thread deletes itself: the
  // object must exist when Wait is called, not while it waits. A thread
  // that was never started counts as ended.
  bool Wait(int seconds);
  // A handle for waiting after the object may be gone.
  ThreadWaitHandle GetWaitHandle() const { return ThreadWaitHandle(state); }

  // Posts WM_QUIT whatever Quit does in a subclass; a handler that returns
  // false ends its thread through this.
  void QuitThread() { queue.PostQuit(); }

  // The queue's eventfd, readable while a posted message waits (for a
  // subclass that waits on an epoll set, see WaitForWork).
  int QueueEventFd() const { return queue.EventFd(); }
  // The OS thread id, 0 until the thread runs.
  ThreadId GetThreadId() const { return threadId.load(std::memory_order_acquire); }

  ThreadManager* GetManager() const { return manager.load(std::memory_order_acquire); }

  // Fields (the times are seconds since 1970 on the scaled clock).
  std::atomic<unsigned> timerId{0};          // running timer, 0 = none
  std::atomic<std::time_t> startTime{0};     // when the thread started
  std::atomic<std::time_t> lastActivity{0};  // end of the last handled message or tick
  // Delete the object when its thread ends (set before Start). A thread
  // that is not auto-deleted is deleted by its owner after Wait.
  bool autoDelete = true;

 protected:
  // On the new thread: sets tlsCurrentThread, stamps the times, registers
  // with the manager (idle) and sets the started event. True to run.
  virtual bool InitInstance();
  // For threads that start with work already posted (workers): like
  // InitInstance, but registered busy, so that the thread is never seen
  // idle. A subclass's InitInstance returns InitInstanceBusy().
  bool InitInstanceBusy();
  // On the thread, after the loop: unregisters from the manager (which
  // calls OnThreadExit) and stops the timer. Overrides call the base last.
  virtual int ExitInstance();
  // Handles WM_TIMER and WM_THREAD_POST (true); anything else is
  // unhandled (false) and dropped.
  virtual bool PreTranslateMessage(const ThreadMessage& msg);

  // The handler frame: under the thread's own lock, busy in the manager,
  // the handler, quit when it returned false, lastActivity, idle again.
  void HandleTimer();
  void HandleUserMessage(WPARAM arg);

  // The wait hook of the message loop. The loop calls it before it handles
  // the messages that wait (with realTimeoutMs 0) and, when none waits,
  // with the real milliseconds until the next timer tick (-1: no timer).
  // It must return when realTimeoutMs passes or the queue's eventfd
  // (QueueEventFd) becomes readable; it must not block when realTimeoutMs
  // is 0. The default waits on the queue alone. A thread that also waits
  // on sockets overrides it with an epoll wait on a set that holds the
  // eventfd, dispatches its socket events there, and returns; the loop then
  // handles posted messages and due timers. Runs without the thread's lock.
  virtual void WaitForWork(std::int64_t realTimeoutMs);

  ThreadQueue queue;

 private:
  static void Run(Thread* thread, std::shared_ptr<ThreadState> state, int priority);
  void MessageLoop();
  static void ApplyPriority(int priority);

  std::atomic<ThreadManager*> manager{nullptr};
  std::atomic<ThreadId> threadId{0};
  // Shared with the OS thread and waiters, so that Start and Wait do not
  // depend on the object, which may delete itself meanwhile.
  const std::shared_ptr<ThreadState> state;
  std::mutex timerLock;     // makes kill-and-start of the timer one step
  bool registered = false;  // touched only on the thread: OnThreadStarted ran
};

// Keeps a set of threads: counts, an idle and a busy map, quit and wait.
// The RWLock base is the manager lock; Lock() and Unlock() take it
// exclusively.
class ThreadManager : public RWLock {
 public:
  explicit ThreadManager(int priority = THREAD_PRIORITY_NORMAL);
  // StopAll(-1), then waits until every thread started through this manager
  // has stopped touching it (also those still starting). That wait comes too
  // late for a subclass's part: a subclass (its OnThreadExit, its members)
  // calls StopAll(-1) in its own destructor, or its owner does before.
  ~ThreadManager() override;

  // Called by an ending thread, under the manager lock, after it left the
  // maps. Default: nothing.
  virtual void OnThreadExit(Thread* thread);

  // Starts thread with this manager and its priority.
  void StartThread(Thread* thread, bool wait);

  // Called by the threads themselves (the thread holds its own lock): the
  // thread's lock (shared, nested) is taken before the manager lock, as the
  // lock order says. A caller that holds the manager lock must also hold
  // t's lock already.
  void OnThreadStarted(Thread* t);
  void OnThreadEnded(Thread* t);
  void SetBusy(Thread* t);
  void SetIdle(Thread* t);

  // Quit() on every busy, then every idle thread, and on threads that are
  // still starting (their quit waits in their queue). Only posts.
  void QuitAll();
  // QuitAll, then waits (outside all locks) up to seconds (scaled; -1: no
  // limit, 0: not at all) for both maps to empty and no thread to be still
  // starting or inside OnThreadExit; true when they are.
  bool StopAll(int seconds);
  // Waits (without quitting anything) up to seconds (scaled; -1: no limit)
  // until every thread started through this manager has ended for good: its
  // object deleted and its last touch of the manager done. StopAll's empty
  // maps come a little earlier. Not from a thread of this manager.
  bool WaitForDetach(int seconds);

  std::int32_t GetAlive() const { return alive.load(std::memory_order_relaxed); }
  std::int32_t GetTotal() const { return total.load(std::memory_order_relaxed); }
  std::int32_t GetPeak() const { return peak.load(std::memory_order_relaxed); }
  int GetPriority() const { return priority; }
  // Threads started but not yet registered (a snapshot).
  int GetStarting();

  // Written only under the manager lock; readable without it (snapshots).
  std::atomic<std::int32_t> alive{0};
  std::atomic<std::int32_t> total{0};
  std::atomic<std::int32_t> peak{0};
  ThreadMap busyMap{31};
  ThreadMap idleMap{31};
  const int priority;

 private:
  friend class Thread;
  // Bookkeeping of threads between Start and their last touch of the
  // manager, so that neither StopAll nor the destructor miss them.
  void Attach(Thread* t);        // before the OS thread exists
  void StartFailed(Thread* t);   // the OS thread could not be made
  void InitDone(Thread* t);      // after InitInstance, whatever it returned
  void Detach();                 // the thread's very last touch
  bool Settled();                // REQUIRES: exitMutex held

  std::unordered_set<Thread*> starting;  // GUARDED_BY(exitMutex)
  int attached = 0;                      // GUARDED_BY(exitMutex)
  // Registered threads that have not yet returned from OnThreadExit: StopAll
  // reports success only after the last one has, so that an owner destroying
  // the manager right after it never races an ending thread's virtual call.
  int registeredCount = 0;  // GUARDED_BY(exitMutex)
  std::mutex exitMutex;
  std::condition_variable exitChanged;
};
