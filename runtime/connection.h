// One client or peer connection of a server, and the scheduling part that
// decides which worker runs it.
//
// Socket notifications and other threads never do connection work
// themselves: they only signal the job, and the server's worker pool runs it
// on a worker thread, one worker at a time per connection. Everything a
// protocol sees (OnOpen, OnLine, the time-out hooks) happens on that worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/locks.h"
#include "runtime/message.h"
#include "runtime/socket_util.h"

class Listener;
class ServerThread;
class WorkerThread;

// Why a connection closed, besides a socket error number.
inline constexpr int kCloseSendTimeout = 4321;
inline constexpr int kCloseBufferFull = 8888;
inline constexpr int kClosePeerClosed = 9999;

// Events of Connection::OnLine.
inline constexpr int kLineReceived = 1;
inline constexpr int kLineClosed = 2;
inline constexpr int kLineError = 3;

// The scheduling part of a connection. The Mutex base is the job lock: it is
// held by the worker that runs the job (except while Process runs) and by
// the owner while it deletes the connection.
class Job : public Mutex {
 public:
  enum State : int { kNew = 0, kActive = 1, kClosing = 2, kClosed = 3 };

  Job() = default;
  ~Job() override = default;

  virtual ServerThread* GetServer() = 0;
  // Notes that work is pending and, unless a worker already runs the job,
  // hands it to the server's worker pool. Any thread; never blocks on the job.
  virtual void Signal();
  // One pass of an active job, run without the job lock; false ends it.
  virtual bool Process() = 0;
  // First run: true makes the job active, false goes straight to closing.
  virtual bool Open() { return true; }
  // Last run, with the job lock held.
  virtual void OnClosed() {}
  // The id a worker is posted to find this job again (the connection id).
  virtual int GetJobId() const = 0;

  // On a worker, with the job lock held (ServerThread::RunConnection). False
  // when another worker is inside Process for this job: the signal is left
  // for that worker's loop, and the caller must not try again. With
  // maxPasses, stops after that many passes even when signalled again.
  bool Run(WorkerThread* worker, int maxPasses = 0);

  int GetState() const { return state.load(); }
  bool IsSignalled() const { return !signal.IsZero(); }
  WorkerThread* GetBoundWorker() const { return boundWorker.load(); }

 protected:
  friend class ServerThread;

  std::atomic<int> state{kNew};
  LockedCounter signal;
  std::atomic<bool> running{false};
  // The job is in its server's run queue or a worker runs it from there:
  // one entry in the queue however often it is signalled meanwhile. The
  // worker that took the entry clears it when it lets the job go.
  std::atomic<bool> scheduled{false};
  // Set and cleared only by the running worker under the job lock; read by
  // signallers to find that worker.
  std::atomic<WorkerThread*> boundWorker{nullptr};
};

// One client or peer connection. Protocols derive from it and supply OnOpen
// and OnLine.
class Connection : public Socket, public Job {
 public:
  static constexpr int kBufferSize = 4096;  // 4095 bytes of data and a NUL

  explicit Connection(int context = 0);
  ~Connection() override;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // ---- set-up, before the first wake ----
  // An outgoing connection to host:port; the connect itself happens on the
  // worker. False when the socket cannot be made (the last socket error says
  // why).
  bool Connect(const std::string& host, int port);
  // Seconds that connect may take before it counts as failed, asked by
  // Connect; 0 leaves it to the system (which gives up after about two
  // minutes).
  virtual int GetConnectTimeout() const { return 0; }
  // Names this end "DIRECT"; with a peer listener, asks it to create the
  // other end. No socket is made for a direct link.
  bool OpenDirect(Listener* peer);
  // Joins this connection and peer as the two ends of a direct link, and
  // wakes peer. False when peer gave up while its request waited (peer is
  // then handed back to its owner for deletion).
  bool Link(Connection* peer);
  // The accepting side cannot make the link: peer closes as if its other
  // end had gone.
  void DropDirectRequest();

  void SetIdleTimeout(int seconds);
  // The time (Clock::Now seconds) after which a stalled send is given up; 0 = none.
  void SetSendDeadline(std::time_t when) { sendDeadline.store(when); }
  std::time_t GetSendDeadline() const { return sendDeadline.load(); }

  ServerThread* GetServer() override;
  int GetListenPort();
  int GetConnectionId() const { return connectionId; }
  int GetJobId() const override { return connectionId; }
  Listener* GetOwner() const { return owner; }
  int GetCloseReason() const { return closeReason.load(); }
  bool IsActive() const { return active.load(); }
  bool IsOutgoing() const { return outgoing; }
  bool IsDirect() const { return direct; }
  int GetContext() const { return context; }

  // ---- output ----
  // Takes over one reference of message. False (and the reference released)
  // when the connection no longer accepts output.
  virtual bool Queue(Message* message);
  virtual bool SendRaw(const char* data, int length);
  // Queues text as one line; CR LF is added when it is written.
  virtual bool SendLine(const std::string& text);
  // Sees that queued output gets written: on this connection's own worker
  // by the pass under way, on another worker when its pass ends, on any
  // other thread at once; the connection's worker is woken only when the
  // socket would not take it. False only when the connection has failed.
  bool Kick();
  // Writes what is queued from whatever thread calls it, unless another
  // thread is writing (which then writes it too) or the socket is full
  // (the connection's worker writes it once the socket drains).
  void WriteQueued();

  // Keeps the connection from being deleted while a thread uses it outside
  // the registry's lock; taken only while the registry still holds it.
  void Pin() { pins.fetch_add(1, std::memory_order_acquire); }
  void Unpin() { pins.fetch_sub(1, std::memory_order_release); }
  // On the owner, after the id has left the registry: waits for the pins.
  void WaitUnpinned();
  // Called by Message::Deliver: 1 when all of data went, 0 when not (the rest
  // is queued first again, or the connection failed).
  int Send(const std::string& data);
  // A message that writes the socket itself from Deliver found it full:
  // the socket's writable notification brings the worker back, rather than
  // another pass at once.
  void MarkSendBlocked() { sendBlocked.store(true); }

  // ---- signals and closing (any thread) ----
  // Records error as the close reason when none is recorded yet, and signals.
  virtual void Wake(int error);
  // The socket's close notification and the program's own close request.
  void OnClose(int error) override;
  // Server timer: wakes the connection when a deadline has passed.
  void CheckTimeouts();

  // ---- protocol hooks (on the worker) ----
  virtual bool OnOpen(int outgoing) = 0;
  virtual void OnShutdown() {}
  virtual bool OnIdleTimeout() { return true; }
  virtual bool OnLimitExceeded();
  // kLineReceived with the line (without its end), kLineClosed or kLineError
  // with null. False closes the connection.
  virtual bool OnLine(int event, const char* text);

  // Socket notifications (on the owner's thread): they only wake the job.
  void OnReceive(int error) override;
  void OnSend(int error) override;
  void OnConnect(int error) override;

  // ---- fields the protocols and the message code use ----
  std::uint64_t bytesReceived = 0;
  // Chunk mode: the total of bytesReceived at which buffered data is handed
  // over without a line end; 0 = line mode.
  std::uint64_t expectedLength = 0;
  ConnQueue sendQueue;
  bool outgoing = false;
  int remotePort = 0;

 protected:
  // Job.
  bool Open() override;
  bool Process() override;
  void OnClosed() override;

  void CheckIdle();
  // Reads and hands over lines; true when it did something.
  bool Receive();

 public:
  // Writes queued messages on this connection's worker; true when something
  // was written.
  bool FlushQueue();

 private:
  friend class ServerThread;
  friend class Listener;
  friend class WorkerThread;

  void SetCloseReason(int error);
  bool ReceiveFromPeer(char* buffer);
  void AssembleLines(char* buffer);
  // Writes the queue in batches, one send each, with the writer's turn
  // held; false when the connection failed.
  bool WriteBatches();
  // One non-blocking send of data with the send time-out rules; the
  // unwritten rest is queued first. 1 when all of it went.
  int SendBytes(const char* data, std::size_t length);
  void TakeWriterTurn();
  bool TryWriterTurn();
  // The end of a connection this side closes: see connection.cpp.
  bool StartLinger();
  void Linger();
  void GiveWriterTurn() { writing.store(false, std::memory_order_release); }

  Listener* owner;
  // The received bytes of an unfinished line (fill of them), kept between
  // reads; lines are assembled in the worker's own buffer, so that an idle
  // connection holds no buffer at all.
  std::unique_ptr<char[]> pending;
  int pendingCapacity = 0;
  // pending holds whole lines that a pass left for the next one.
  bool linesWaiting = false;
  std::atomic<int> closeReason{0};
  int fill = 0;
  std::atomic<std::time_t> sendDeadline{0};
  std::atomic<std::time_t> idleDeadline{0};
  int connectionId = 0;
  bool done = false;
  // Written out and shut for sending; input is dropped until the peer
  // closes or the send time-out passes.
  bool lingering = false;
  // The protocol was told of the close (and the connection uncounted) when
  // the wait began.
  bool closeTold = false;
  // OnShutdown ran (once, while its lines could still be queued).
  bool shutdownTold = false;
  std::atomic<bool> closeRequested{false};
  std::atomic<bool> active{false};
  int context;
  // The other end of a direct link; guarded by the process-wide link lock,
  // cleared on both ends when either closes.
  Connection* linkedPeer = nullptr;
  // A direct link request waits at the peer listener; the connection must
  // not be deleted before that listener has answered it.
  bool linkPending = false;
  bool closedWhilePending = false;
  bool direct = false;
  // One thread at a time writes to the socket; whoever holds the turn
  // writes what others queue meanwhile.
  std::atomic<bool> writing{false};
  // The socket took less than it was given: writing waits for its worker,
  // which the socket's writable notification wakes.
  std::atomic<bool> sendBlocked{false};
  // A worker holds this connection's id for writing at the end of its pass.
  std::atomic<bool> deferredFlush{false};
  std::atomic<int> pins{0};
  // A direct link's inbound traffic; made when the connection becomes one
  // end of a link, so that socket connections do not carry it.
  std::unique_ptr<InQueue> inQueue;
};

// The connection whose job the calling worker runs; null off a worker.
Connection* GetCurrentConnection();
