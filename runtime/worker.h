// The worker pool of a server: threads that do all connection work (open,
// write, read, line handling, close). One connection is run by one worker
// at a time, and a worker runs one connection at a time.
//
// A signalled job enters the pool's run queue once, however often it is
// signalled before it runs (its scheduled flag), and goes to an idle worker
// when one sleeps, else to a new one. The pool keeps no more runnable
// workers than the machine has cores: more would only queue on the same
// cores and locks. A worker that blocks on purpose (a protocol pause, a
// name look-up, a blocking connect) does not count as runnable meanwhile,
// so pauses never starve the other connections. A worker with nothing to
// do for 60 seconds ends.
//
// Output to other connections that a worker queues while it runs a job is
// written when that job's pass ends, one send per connection for all that
// was queued to it, instead of one wake-up of the target's worker per line.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "runtime/clock.h"
#include "runtime/thread.h"

class Job;
class Connection;
class ServerThread;
class WorkerManager;

class WorkerThread : public Thread, public Clock::BlockingHook {
 public:
  // A worker that has run nothing for this long ends; sooner while more
  // workers are alive than the pool's limit.
  static constexpr int kIdleMs = 60000;
  static constexpr int kSurplusIdleMs = 5000;

  explicit WorkerThread(ServerThread* server);

  bool InitInstance() override;
  int ExitInstance() override;
  // Runs the job with that id (what a post to a worker means).
  bool OnMessage(WPARAM connectionId) override;
  void Quit() override;

  // The job it is running now, null between jobs.
  Job* GetJob();
  void SetJob(Job* job);
  ServerThread* GetServer() const { return server; }

  // Notes that output was queued to connection (of this worker's server)
  // and writes it when the current pass ends.
  void DeferFlush(Connection* connection);
  // Writes everything deferred so far; a long list is shared with workers
  // that sleep, so that one line to a large room leaves in parallel.
  void FlushDeferred();

  // Clock::BlockingHook: a pause on this worker.
  void BeforeBlocking() override;
  void AfterBlocking() override;

 protected:
  // Runs queued jobs until the thread has a message of its own (its quit)
  // or it has been idle too long.
  void WaitForWork(std::int64_t realTimeoutMs) override;

 private:
  friend class WorkerManager;

  // Writes the queued output of the connections with these ids, starting
  // at a different one each time.
  void FlushIds(const int* ids, std::size_t count);

  ServerThread* server;
  std::atomic<Job*> job{nullptr};
  std::vector<int> deferred;  // only touched by this thread
  std::size_t flushRound = 0;  // only touched by this thread
  // Guarded by the manager's queue lock.
  std::condition_variable wake;
  bool woken = false;
  bool quitAsked = false;
  int blockingDepth = 0;  // only touched by this thread
};

class WorkerManager : public ThreadManager {
 public:
  explicit WorkerManager(ServerThread* owner);
  // Stops and waits for every worker while this is still a WorkerManager:
  // an ending worker calls the manager's virtual OnThreadExit.
  ~WorkerManager() override;

  // Puts a job (by id) on the run queue and makes sure a worker will take
  // it: an idle one is woken, or a new one started while fewer than the
  // limit are runnable. Any thread; never blocks on a worker.
  void Enqueue(int jobId);
  // Hands chunks of at least `chunk` ids from the end of ids to sleeping
  // workers, which write those connections' output; removes them from ids.
  void ShareFlush(std::vector<int>& ids, std::size_t chunk);

  // Runnable workers at most (at least 4, else the number of cores).
  void SetLimit(int workers);

  ServerThread* owner;

 private:
  friend class WorkerThread;

  // A run-queue entry: a job to run, or connections to write for another
  // worker.
  struct Task {
    int jobId = 0;
    std::vector<int>* flush = nullptr;
  };

  // On the worker: the next task, sleeping while there is none; false when
  // the worker should look at its own messages (its quit) or, after the
  // idle time without work, retire (retire then set).
  bool NextJob(WorkerThread* worker, Task* task, bool* retire);
  // With queueLock held: appends a task; true when a sleeper was woken for it.
  bool PushLocked(const Task& task);
  // Asks a worker to stop, waking it when it sleeps.
  void Wake(WorkerThread* worker);
  // The ending worker leaves the runnable count.
  void Retired(WorkerThread* worker);
  void BeginBlocking();
  void EndBlocking();
  // Starts a worker when jobs wait, none sleeps, fewer than the limit run
  // and fewer than ceiling are alive; called with queueLock held, returns
  // whether to start one.
  bool NeedWorker(int ceiling);
  // How many workers may be alive now (queueLock held).
  int Ceiling() const;
  void StartWorker();

  std::mutex queueLock;
  std::vector<Task> runQueue;           // GUARDED_BY(queueLock), a ring
  std::size_t queueHead = 0;            // GUARDED_BY(queueLock)
  std::size_t queueSize = 0;            // GUARDED_BY(queueLock)
  std::vector<WorkerThread*> sleepers;  // GUARDED_BY(queueLock), most recent last
  int runnable = 0;                     // GUARDED_BY(queueLock): workers alive, not sleeping, not blocked
  int workersAlive = 0;                 // GUARDED_BY(queueLock): started and not retired
  int paused = 0;                       // GUARDED_BY(queueLock): workers in a pause or look-up
  int limit;
  // Workers in pauses (protocol waits, name look-ups, connects) are replaced
  // up to this many, so that clients made to wait cannot take every worker,
  // while a flood of them cannot make a thread each.
  static constexpr int kBlockedCeiling = 1024;
};
