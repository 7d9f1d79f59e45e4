#include "runtime/worker.h"

#include <algorithm>
#include <new>
#include <thread>

#include "runtime/connection.h"
#include "runtime/log.h"
#include "runtime/server_thread.h"
#include "runtime/thread_context.h"

namespace {
int DefaultLimit() {
  const unsigned cores = std::thread::hardware_concurrency();
  return std::max(4, static_cast<int>(cores));
}
}  // namespace

// ---------------------------------------------------------------- WorkerThread

WorkerThread::WorkerThread(ServerThread* server) : server(server) {}

bool WorkerThread::InitInstance() {
  tlsCurrentWorker = this;
  tlsCurrentServer = server;
  tlsCurrentServerName = server->name.c_str();
  Clock::SetBlockingHook(this);
  // Its first work is already waiting: never seen idle before it ran.
  return InitInstanceBusy();
}

int WorkerThread::ExitInstance() {
  Clock::SetBlockingHook(nullptr);
  server->workers.Retired(this);
  return Thread::ExitInstance();
}

bool WorkerThread::OnMessage(WPARAM connectionId) {
  server->RunConnection(static_cast<int>(connectionId));
  FlushDeferred();
  return true;
}

void WorkerThread::Quit() {
  QuitThread();
  server->workers.Wake(this);
}

Job* WorkerThread::GetJob() { return job.load(std::memory_order_acquire); }

void WorkerThread::SetJob(Job* newJob) { job.store(newJob, std::memory_order_release); }

void WorkerThread::DeferFlush(Connection* connection) {
  if (!connection->deferredFlush.exchange(true)) deferred.push_back(connection->GetConnectionId());
}

void WorkerThread::FlushDeferred() {
  // A chunk is worth a wake-up of another worker: each send costs as much
  // as waking the reader on the other end.
  constexpr std::size_t kShareChunk = 64;
  if (deferred.size() >= 2 * kShareChunk) server->workers.ShareFlush(deferred, kShareChunk);
  FlushIds(deferred.data(), deferred.size());
  deferred.clear();
}

void WorkerThread::FlushIds(const int* ids, std::size_t count) {
  // Each connection is looked up again, as it may have closed since, and
  // pinned: a few at a time under one short hold of the registry, so that
  // the sends themselves run without it and a registration waiting for
  // the registry never waits for a send.
  constexpr std::size_t kPerHold = 32;
  // Workers fanning out to the same room at once start at different
  // members: in step they would meet at every member, and the one holding a
  // member's turn would write the others' lines too, one worker doing what
  // all of them could.
  const std::size_t start = count > 1 ? (flushRound++ * 7919u) % count : 0;
  Connection* pinned[kPerHold];
  for (std::size_t done = 0; done < count; done += kPerHold) {
    const std::size_t end = std::min(count, done + kPerHold);
    std::size_t taken = 0;
    {
      LockGuard guard(&server->connections, kLockShared);
      for (std::size_t k = done; k < end; ++k) {
        std::size_t i = start + k;
        if (i >= count) i -= count;
        if (Connection* connection = server->connections.Lookup(ids[i])) {
          connection->Pin();
          pinned[taken++] = connection;
        }
      }
    }
    for (std::size_t k = 0; k < taken; ++k) {
      pinned[k]->deferredFlush.store(false);
      pinned[k]->WriteQueued();
      pinned[k]->Unpin();
    }
  }
}

void WorkerThread::BeforeBlocking() {
  if (blockingDepth++ != 0) return;
  // What this pass queued must not wait for the pause.
  if (Connection* own = tlsCurrentConnection) own->FlushQueue();
  FlushDeferred();
  server->workers.BeginBlocking();
}

void WorkerThread::AfterBlocking() {
  if (--blockingDepth != 0) return;
  server->workers.EndBlocking();
}

void WorkerThread::WaitForWork(std::int64_t) {
  WorkerManager::Task task;
  bool retire = false;
  while (server->workers.NextJob(this, &task, &retire)) {
    if (task.flush != nullptr) {
      FlushIds(task.flush->data(), task.flush->size());
      delete task.flush;
      continue;
    }
    server->RunScheduledJob(task.jobId);
    FlushDeferred();
  }
  // Retiring is the idle timer of a thread: the loop sees the quit and ends.
  if (retire) QuitThread();
}

// ---------------------------------------------------------------- WorkerManager

WorkerManager::WorkerManager(ServerThread* owner) : ThreadManager(0), owner(owner), limit(DefaultLimit()) {}

WorkerManager::~WorkerManager() {
  StopAll(-1);
  {
    std::lock_guard<std::mutex> guard(queueLock);
    for (std::size_t i = 0; i < queueSize; ++i) delete runQueue[(queueHead + i) % runQueue.size()].flush;
    queueSize = 0;
  }
  // The last worker's OnThreadExit ran under the manager lock; taking it
  // once orders that call before this object changes type.
  LockGuard guard(this, kLockExclusive);
}

void WorkerManager::SetLimit(int workers) {
  std::lock_guard<std::mutex> guard(queueLock);
  limit = std::max(1, workers);
}

void WorkerManager::Enqueue(int jobId) {
  bool start;
  {
    std::lock_guard<std::mutex> guard(queueLock);
    Task task;
    task.jobId = jobId;
    if (PushLocked(task)) return;
    start = NeedWorker(Ceiling());
  }
  if (start) StartWorker();
}

int WorkerManager::Ceiling() const {
  return limit + std::min(paused, kBlockedCeiling);
}

bool WorkerManager::PushLocked(const Task& task) {
  if (queueSize == runQueue.size()) {
    // Grow the ring, keeping the order.
    std::vector<Task> grown(std::max<std::size_t>(64, runQueue.size() * 2));
    for (std::size_t i = 0; i < queueSize; ++i) grown[i] = runQueue[(queueHead + i) % runQueue.size()];
    runQueue.swap(grown);
    queueHead = 0;
  }
  runQueue[(queueHead + queueSize) % runQueue.size()] = task;
  ++queueSize;
  if (sleepers.empty()) return false;
  // The most recently idle worker is the warmest one.
  WorkerThread* worker = sleepers.back();
  sleepers.pop_back();
  worker->woken = true;
  ++runnable;
  worker->wake.notify_one();
  return true;
}

void WorkerManager::ShareFlush(std::vector<int>& ids, std::size_t chunk) {
  std::lock_guard<std::mutex> guard(queueLock);
  // Only to workers that would otherwise sleep: a busy pool has better
  // things to do than wait in line behind this.
  while (!sleepers.empty() && ids.size() >= 2 * chunk) {
    Task task;
    task.flush = new std::vector<int>(ids.end() - static_cast<std::ptrdiff_t>(chunk), ids.end());
    ids.resize(ids.size() - chunk);
    PushLocked(task);
  }
}

bool WorkerManager::NeedWorker(int ceiling) {
  if (queueSize == 0 || !sleepers.empty() || runnable >= limit || workersAlive >= ceiling) return false;
  ++runnable;
  ++workersAlive;
  return true;
}

void WorkerManager::StartWorker() {
  auto* worker = new WorkerThread(owner);
  try {
    StartThread(worker, false);
  } catch (const std::bad_alloc&) {
    // No thread to be had: the job waits in the queue for a worker that
    // exists or for the next start, rather than ending the process.
    delete worker;
    {
      std::lock_guard<std::mutex> guard(queueLock);
      --runnable;
      --workersAlive;
    }
    Log(kLogError, "%s could not start a worker thread", owner->name.c_str());
  }
}

bool WorkerManager::NextJob(WorkerThread* worker, Task* task, bool* retire) {
  std::unique_lock<std::mutex> guard(queueLock);
  bool idleSeen = false;
  for (;;) {
    if (worker->quitAsked || worker->queue.HasPosted()) return false;
    if (queueSize != 0) {
      *task = runQueue[queueHead];
      queueHead = (queueHead + 1) % runQueue.size();
      --queueSize;
      if (idleSeen) {
        guard.unlock();
        SetBusy(worker);
      }
      return true;
    }
    if (!idleSeen) {
      // The maps are the pool's statistics; moving only when a worker goes
      // to sleep or wakes keeps them off the path of every job.
      idleSeen = true;
      guard.unlock();
      SetIdle(worker);
      guard.lock();
      continue;
    }
    sleepers.push_back(worker);
    worker->woken = false;
    --runnable;
    // Workers beyond the limit, started while others were blocked, end
    // soon once idle: their stacks and heaps need not wait a minute.
    const int idleMs = workersAlive > limit ? WorkerThread::kSurplusIdleMs : WorkerThread::kIdleMs;
    const bool signalled = worker->wake.wait_for(guard, std::chrono::milliseconds(Clock::RealMs(idleMs)),
                                                 [worker] { return worker->woken || worker->quitAsked; });
    if (worker->woken) continue;  // handed a job, and counted runnable again by the hand-over
    // Timed out or asked to quit while asleep: still in the list.
    sleepers.erase(std::find(sleepers.begin(), sleepers.end(), worker));
    ++runnable;
    if (!signalled && queueSize == 0) {
      *retire = true;
      return false;
    }
  }
}

void WorkerManager::Wake(WorkerThread* worker) {
  std::lock_guard<std::mutex> guard(queueLock);
  worker->quitAsked = true;
  worker->wake.notify_one();
}

void WorkerManager::Retired(WorkerThread*) {
  std::lock_guard<std::mutex> guard(queueLock);
  --runnable;
  --workersAlive;
}

void WorkerManager::BeginBlocking() {
  bool start;
  {
    std::lock_guard<std::mutex> guard(queueLock);
    --runnable;
    ++paused;
    start = NeedWorker(Ceiling());
  }
  if (start) StartWorker();
}

void WorkerManager::EndBlocking() {
  std::lock_guard<std::mutex> guard(queueLock);
  ++runnable;
  --paused;
}
