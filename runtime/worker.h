// The worker pool of a server: threads that do all connection work (open,
// write, read, line handling, close). A signalled connection goes to the
// worker already running it, else to an idle worker, else to a new one; a
// worker with nothing to do for 60 seconds ends. One worker runs one
// connection at a time, and one connection is run by one worker at a time.
#pragma once

#include <atomic>

#include "runtime/thread.h"

class Job;
class ServerThread;

class WorkerThread : public Thread {
 public:
  // A worker that has run nothing for this long ends.
  static constexpr int kIdleMs = 60000;

  explicit WorkerThread(ServerThread* server);

  bool InitInstance() override;
  // Runs the connection with that id (ServerThread::RunConnection).
  bool OnMessage(WPARAM connectionId) override;
  // The idle timer: ends the worker unless work was handed to it meanwhile.
  bool OnTimer() override;

  // The job it is running now, null between jobs.
  Job* GetJob();
  void SetJob(Job* job);
  ServerThread* GetServer() const { return server; }
  // Hand-overs not yet handled, and whether the idle timer ended it (snapshots).
  int GetPending() const { return pending.load(); }
  bool IsRetiring() const { return retiring.load(); }

 private:
  friend class WorkerManager;

  ServerThread* server;
  Job* job = nullptr;  // GUARDED_BY(this)
  // Hand-overs chosen by WorkerManager::Dispatch and not yet handled; a
  // worker with one pending never retires, so its pointer stays good until
  // the post is made.
  std::atomic<int> pending{0};
  // Set when the idle timer ends the worker; Dispatch skips it from then on.
  std::atomic<bool> retiring{false};
};

class WorkerManager : public ThreadManager {
 public:
  explicit WorkerManager(ServerThread* owner);
  // Stops and waits for every worker while this is still a WorkerManager:
  // an ending worker calls the manager's virtual OnThreadExit.
  ~WorkerManager() override;

  // Chooses the worker for a signalled job: the one already running it, else
  // an idle one, else a new one (started and waited for). The chosen worker
  // is reserved so that it cannot retire; the caller posts the job's id to it
  // with PostJob once it has released the job lock, so that the worker never
  // finds the lock still held by the signaller.
  WorkerThread* Dispatch(Job* job);
  // Posts the job id to a worker returned by Dispatch.
  static void PostJob(WorkerThread* worker, int jobId);

  ServerThread* owner;
};
