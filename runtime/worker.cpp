#include "runtime/worker.h"

#include "runtime/connection.h"
#include "runtime/server_thread.h"
#include "runtime/thread_context.h"

WorkerThread::WorkerThread(ServerThread* server) : server(server) {}

bool WorkerThread::InitInstance() {
  tlsCurrentWorker = this;
  tlsCurrentServer = server;
  tlsCurrentServerName = server->name.c_str();
  // Its first work is already on the way: never seen idle before it ran.
  return InitInstanceBusy();
}

bool WorkerThread::OnMessage(WPARAM connectionId) {
  server->RunConnection(static_cast<int>(connectionId));
  // A worker whose hand-over found nothing to run must still retire in time.
  SetTimer(kIdleMs);
  pending.fetch_sub(1);
  return true;
}

bool WorkerThread::OnTimer() {
  // A hand-over chosen before this tick is on its way; Dispatch can only
  // have chosen us while we sat in the idle map, before this handler began.
  if (pending.load() > 0) return true;
  retiring.store(true);
  return false;
}

Job* WorkerThread::GetJob() {
  LockGuard guard(this, kLockShared);
  return job;
}

void WorkerThread::SetJob(Job* newJob) {
  LockGuard guard(this, kLockExclusive);
  job = newJob;
}

WorkerManager::WorkerManager(ServerThread* owner) : ThreadManager(0), owner(owner) {}

WorkerManager::~WorkerManager() {
  StopAll(-1);
  // The last worker's OnThreadExit ran under the manager lock; taking it
  // once orders that call before this object changes type.
  LockGuard guard(this, kLockExclusive);
}

WorkerThread* WorkerManager::Dispatch(Job* job) {
  {
    LockGuard guard(this, kLockExclusive);
    if (WorkerThread* bound = job->GetBoundWorker()) {
      bound->pending.fetch_add(1);
      return bound;
    }
    ThreadMap::Iterator it(idleMap);
    while (Thread* thread = it.GetNext()) {
      auto* worker = static_cast<WorkerThread*>(thread);
      if (worker->retiring.load()) continue;
      worker->pending.fetch_add(1);
      return worker;
    }
  }
  // Started outside the manager lock: the new thread registers under it.
  auto* worker = new WorkerThread(owner);
  worker->pending.store(1);
  StartThread(worker, true);
  return worker;
}

void WorkerManager::PostJob(WorkerThread* worker, int jobId) { worker->Post(static_cast<WPARAM>(jobId)); }
