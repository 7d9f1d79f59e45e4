/*
 * Runs each Thread object on a detached OS thread and lets a manager count, stop and outlive its
 * threads. Start hands the object to Run, which goes through InitInstance, the message loop and
 * ExitInstance, then may delete the object. What must survive that deletion, the launched flag and
 * two events, sits in a shared ThreadState. The manager's maps and counters change under its
 * RWLock, while exitMutex guards what StopAll and WaitForDetach wait on. exitMutex comes after the
 * manager lock, so code holding it must not ask for that lock.
 */
#include "runtime/thread.h"

#include <chrono>
#include <new>
#include <system_error>
#include <thread>

#include "runtime/clock.h"

namespace {
// Messages handled between two calls of the wait hook, so that a thread
// that also waits on sockets sees them even under a flood of posts.
constexpr int kBatch = 64;

std::atomic<unsigned> nextTimerId{1};

unsigned NewTimerId() {
  unsigned id;
  // Zero stands for no timer in timerId, so it is skipped when the counter wraps round.
  do {
    id = nextTimerId.fetch_add(1, std::memory_order_relaxed);
  } while (id == 0);
  return id;
}

// Negative means no limit and stays so. Widening comes before the multiplication: 3000000 seconds
// make 3000000000 ms, more than a 32-bit int holds.
std::int64_t RealMsForSeconds(int seconds) {
  if (seconds < 0) return -1;
  return Clock::RealMs(static_cast<std::int64_t>(seconds) * 1000);
}
}  // namespace

struct ThreadState {
  std::atomic<bool> launched{false};
  ManualResetEvent started;
  ManualResetEvent ended;
};

// ---------------------------------------------------------------------------
// ManualResetEvent

void ManualResetEvent::Set() {
  std::lock_guard<std::mutex> guard(lock);
  set = true;
  changed.notify_all();
}

void ManualResetEvent::Reset() {
  std::lock_guard<std::mutex> guard(lock);
  set = false;
}

bool ManualResetEvent::IsSet() const {
  std::lock_guard<std::mutex> guard(lock);
  return set;
}

bool ManualResetEvent::Wait(std::int64_t realTimeoutMs) const {
  std::unique_lock<std::mutex> guard(lock);
  if (realTimeoutMs < 0) {
    changed.wait(guard, [this] { return set; });
    return true;
  }
  return changed.wait_for(guard, std::chrono::milliseconds(realTimeoutMs), [this] { return set; });
}

// ---------------------------------------------------------------------------
// ThreadWaitHandle

bool ThreadWaitHandle::Wait(int seconds) const {
  if (!state || !state->launched.load()) return true;
  return state->ended.Wait(RealMsForSeconds(seconds));
}

// ---------------------------------------------------------------------------
// Thread

Thread::Thread() : queue(Clock::NowMs, Clock::RealMs), state(std::make_shared<ThreadState>()) {}

Thread::~Thread() = default;

void Thread::Start(ThreadManager* newManager, int priority, bool wait) {
  // A copy of our own: once the lock below is released, the thread may end and delete this object,
  // and the wait at the end still needs the event.
  std::shared_ptr<ThreadState> s = state;
  {
    LockGuard guard(this, kLockExclusive);
    if (s->launched.exchange(true)) return;
    manager.store(newManager, std::memory_order_release);
    startTime = 0;
    lastActivity = 0;
    if (newManager != nullptr) newManager->Attach(this);
    try {
      // The new thread's first step (InitInstance) takes this lock, so it
      // cannot run before this point is left: it starts "suspended".
      std::thread(Run, this, s, priority).detach();
    } catch (const std::system_error&) {
      if (newManager != nullptr) newManager->StartFailed(this);
      manager.store(nullptr, std::memory_order_release);
      s->launched = false;
      throw std::bad_alloc();
    }
  }
  if (wait) s->started.Wait(-1);
}

void Thread::ApplyPriority(int priority) {
  if (priority == THREAD_PRIORITY_NORMAL) return;
  // Raising it needs privileges that a server rarely has; then the thread
  // stays at normal.
  platform::ShiftCurrentThreadPriority(priority);
}

void Thread::Run(Thread* thread, std::shared_ptr<ThreadState> s, int priority) {
  thread->threadId.store(platform::CurrentThreadId(), std::memory_order_release);
  tlsCurrentThread = thread;
  ApplyPriority(priority);
  // Read now, because the object may be gone by the time Detach needs the manager.
  ThreadManager* m = thread->GetManager();

  bool ok = thread->InitInstance();
  // Comes after InitInstance: a registered thread is already in registeredCount when it leaves
  // starting, so Settled never finds it in neither.
  if (m != nullptr) m->InitDone(thread);
  // Also after a failed InitInstance, so that a waiting Start returns.
  s->started.Set();
  if (ok) thread->MessageLoop();
  thread->ExitInstance();
  // The object goes before ended is set, so a waiter that returns knows it is gone. Without
  // autoDelete the owner may delete it from then on, hence only s and m are used below.
  if (thread->autoDelete) delete thread;

  tlsCurrentThread = nullptr;
  s->ended.Set();
  if (m != nullptr) m->Detach();
}

bool Thread::InitInstance() {
  tlsCurrentThread = this;
  LockGuard guard(this, kLockExclusive);
  std::time_t now = Clock::Now();
  startTime = now;
  lastActivity = now;
  if (ThreadManager* m = GetManager()) {
    m->OnThreadStarted(this);
    registered = true;
  }
  state->started.Set();
  return true;
}

bool Thread::InitInstanceBusy() {
  tlsCurrentThread = this;
  LockGuard own(this, kLockExclusive);
  ThreadManager* m = GetManager();
  // Held over both steps, so that nobody else holding the manager lock sees the thread between its
  // entry as idle and its move to busy.
  LockGuard managerGuard(m, kLockExclusive);
  // Qualified, because subclass overrides of InitInstance call this method and a virtual call
  // would recurse without end.
  bool ok = Thread::InitInstance();
  if (m != nullptr) m->SetBusy(this);
  return ok;
}

int Thread::ExitInstance() {
  LockGuard guard(this, kLockExclusive);
  // False without a manager, or when InitInstance failed before registering; ExitInstance runs in
  // both cases.
  if (registered) {
    GetManager()->OnThreadEnded(this);
    registered = false;
  }
  SetTimer(0);
  return 0;
}

void Thread::MessageLoop() {
  for (;;) {
    // Messages already posted turn the wait into a mere look. With 200 of them and no more coming,
    // the batches are 64, 64, 64 and 8, and the hook runs before each.
    WaitForWork(queue.HasPosted() ? 0 : queue.RealMsUntilNextTimer());
    ThreadMessage msg;
    for (int i = 0; i < kBatch && queue.Peek(msg); ++i) {
      if (msg.message == WM_QUIT) return;
      PreTranslateMessage(msg);
    }
  }
}

void Thread::WaitForWork(std::int64_t realTimeoutMs) { queue.Wait(realTimeoutMs); }

bool Thread::PreTranslateMessage(const ThreadMessage& msg) {
  switch (msg.message) {
    case WM_TIMER:
      HandleTimer();
      return true;
    case WM_THREAD_POST:
      HandleUserMessage(msg.wParam);
      return true;
    default:
      return false;
  }
}

void Thread::HandleTimer() {
  LockGuard guard(this, kLockExclusive);
  ThreadManager* m = registered ? GetManager() : nullptr;
  if (m != nullptr) m->SetBusy(this);
  // The base quit, not the virtual one: a subclass's Quit may only ask for a
  // graceful stop, and a handler that returned false must end the thread.
  if (!OnTimer()) QuitThread();
  lastActivity = Clock::Now();
  // QuitThread only posts, so even a thread about to end goes back to idle here; ExitInstance
  // takes it out of the maps.
  if (m != nullptr) m->SetIdle(this);
}

void Thread::HandleUserMessage(WPARAM arg) {
  LockGuard guard(this, kLockExclusive);
  ThreadManager* m = registered ? GetManager() : nullptr;
  if (m != nullptr) m->SetBusy(this);
  if (!OnMessage(arg)) QuitThread();
  lastActivity = Clock::Now();
  if (m != nullptr) m->SetIdle(this);
}

void Thread::Post(WPARAM arg) { queue.Post(WM_THREAD_POST, arg); }

void Thread::Quit() { QuitThread(); }

bool Thread::OnMessage(WPARAM) { return Process(); }

bool Thread::Process() { return false; }

bool Thread::OnTimer() { return false; }

void Thread::SetTimer(unsigned ms) {
  // A separate mutex rather than the thread's own lock, so another thread can change the timer
  // while a handler runs.
  std::lock_guard<std::mutex> guard(timerLock);
  unsigned old = timerId.exchange(0);
  if (old != 0) queue.KillTimer(old);
  if (ms == 0) return;
  unsigned id = NewTimerId();
  // The thread itself recomputes its wait after the handler; only another
  // thread's change must wake it.
  queue.SetTimer(id, ms, tlsCurrentThread != this);
  timerId = id;
}

bool Thread::Wait(int seconds) {
  // The ended event is set only after the loop is left, so a thread waiting for itself would never
  // wake.
  if (tlsCurrentThread == this) return true;
  return GetWaitHandle().Wait(seconds);
}

// ---------------------------------------------------------------------------
// ThreadManager

ThreadManager::ThreadManager(int priority) : priority(priority) {}

ThreadManager::~ThreadManager() {
  StopAll(-1);
  // StopAll returns once the maps are empty; the last threads may still be
  // leaving the manager's locks. Nothing may be destroyed under them.
  WaitForDetach(-1);
}

bool ThreadManager::WaitForDetach(int seconds) {
  std::unique_lock<std::mutex> guard(exitMutex);
  auto done = [this] { return attached == 0 && starting.empty(); };
  if (seconds < 0) {
    exitChanged.wait(guard, done);
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RealMsForSeconds(seconds));
  return exitChanged.wait_until(guard, deadline, done);
}

void ThreadManager::OnThreadExit(Thread*) {}

void ThreadManager::StartThread(Thread* thread, bool wait) { thread->Start(this, priority, wait); }

void ThreadManager::OnThreadStarted(Thread* t) {
  LockGuard threadGuard(t, kLockShared);
  LockGuard guard(this, kLockExclusive);
  // Separate load and store suffice, as the writers hold the manager lock. When alive goes 4, 5,
  // 4, peak stays at 5.
  std::int32_t now = alive.load(std::memory_order_relaxed) + 1;
  alive.store(now, std::memory_order_relaxed);
  total.fetch_add(1, std::memory_order_relaxed);
  if (now > peak.load(std::memory_order_relaxed)) peak.store(now, std::memory_order_relaxed);
  idleMap.SetAt(t->GetThreadId(), t);
  std::lock_guard<std::mutex> exitGuard(exitMutex);
  ++registeredCount;
}

void ThreadManager::OnThreadEnded(Thread* t) {
  LockGuard threadGuard(t, kLockShared);
  LockGuard guard(this, kLockExclusive);
  alive.fetch_sub(1, std::memory_order_relaxed);
  idleMap.RemoveKey(t->GetThreadId());
  busyMap.RemoveKey(t->GetThreadId());
  OnThreadExit(t);
  std::lock_guard<std::mutex> exitGuard(exitMutex);
  --registeredCount;
  exitChanged.notify_all();
}

void ThreadManager::SetBusy(Thread* t) {
  // Nested when a handler frame calls, but a worker in NextJob comes here without its own lock,
  // and the lock order wants that one first.
  LockGuard threadGuard(t, kLockShared);
  LockGuard guard(this, kLockExclusive);
  idleMap.RemoveKey(t->GetThreadId());
  busyMap.SetAt(t->GetThreadId(), t);
}

void ThreadManager::SetIdle(Thread* t) {
  LockGuard threadGuard(t, kLockShared);
  LockGuard guard(this, kLockExclusive);
  busyMap.RemoveKey(t->GetThreadId());
  idleMap.SetAt(t->GetThreadId(), t);
}

void ThreadManager::QuitAll() {
  // Keeps the threads in the maps from vanishing during the walk: an ending thread needs this lock
  // to unregister.
  LockGuard guard(this, kLockExclusive);
  {
    ThreadMap::Iterator it(busyMap);
    while (Thread* t = it.GetNext()) t->Quit();
  }
  {
    ThreadMap::Iterator it(idleMap);
    while (Thread* t = it.GetNext()) t->Quit();
  }
  // A thread that has not registered yet would be missed by both maps and
  // keep StopAll waiting for ever; its quit waits in its queue instead.
  std::lock_guard<std::mutex> exitGuard(exitMutex);
  // Pointers in starting stay valid here, since InitDone needs exitMutex to erase one before its
  // thread can go on to end. A thread between registering and InitDone is asked twice; its loop
  // ends at the first quit.
  for (Thread* t : starting) t->Quit();
}

bool ThreadManager::Settled() { return registeredCount == 0 && starting.empty(); }

bool ThreadManager::StopAll(int seconds) {
  // Called before exitMutex is taken, as QuitAll locks it itself. A thread started after this call
  // gets no quit from it, yet the wait covers that thread.
  QuitAll();
  std::unique_lock<std::mutex> guard(exitMutex);
  if (seconds < 0) {
    exitChanged.wait(guard, [this] { return Settled(); });
    return true;
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RealMsForSeconds(seconds));
  return exitChanged.wait_until(guard, deadline, [this] { return Settled(); });
}

int ThreadManager::GetStarting() {
  std::lock_guard<std::mutex> guard(exitMutex);
  return static_cast<int>(starting.size());
}

void ThreadManager::Attach(Thread* t) {
  std::lock_guard<std::mutex> guard(exitMutex);
  starting.insert(t);
  ++attached;
}

void ThreadManager::StartFailed(Thread* t) {
  std::lock_guard<std::mutex> guard(exitMutex);
  starting.erase(t);
  --attached;
  exitChanged.notify_all();
}

void ThreadManager::InitDone(Thread* t) {
  std::lock_guard<std::mutex> guard(exitMutex);
  starting.erase(t);
  exitChanged.notify_all();
}

void ThreadManager::Detach() {
  std::lock_guard<std::mutex> guard(exitMutex);
  --attached;
  // Notifying with exitMutex still held keeps a destructor in WaitForDetach from destroying
  // exitChanged before the call returns.
  exitChanged.notify_all();
}
