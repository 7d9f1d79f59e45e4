#include "runtime/connection.h"

#include <cstring>
#include <thread>

#include "runtime/clock.h"
#include "runtime/listener.h"
#include "runtime/log.h"
#include "runtime/process_settings.h"
#include "runtime/reg_key.h"
#include "runtime/server_thread.h"
#include "runtime/thread_context.h"
#include "runtime/worker.h"

namespace {
// Deliveries one pass of a connection may queue before its remaining lines
// wait for its next turn: a few lines to a large room, a buffer's worth of
// lines to single users.
constexpr int kPassDeliveries = 4096;
// Deliveries queued by the pass the calling worker runs.
constinit thread_local int tlsPassDeliveries = 0;

// How long output may stall before the connection gives up on it.
constexpr std::time_t kSendTimeoutSeconds = 120;
constexpr int kUsable = Connection::kBufferSize - 1;

// Guards both ends' linkedPeer (and the hand-over of a pending request) of
// every direct link. Held only for pointer changes and the wakes that must
// not reach a peer that is being deleted.
std::mutex& LinkLock() {
  static std::mutex lock;
  return lock;
}

// A message made here that belongs to another server's books: it was counted
// on this thread's server when it was made, and is counted again by the side
// that finally releases it.
void Uncount(ServerThread* server) {
  if (server == nullptr) return;
  server->messagesAlive.Decrement();
  server->messagesCreated.Decrement();
}
}  // namespace

// ---------------------------------------------------------------- Job

void Job::Signal() {
  if (state.load() >= kClosing) return;
  signal.Set(1);
  // Already queued or running from the queue: whoever holds the entry sees
  // the flag (the worker looks again after it gives the entry back).
  if (scheduled.exchange(true)) return;
  ServerThread* server = GetServer();
  if (server == nullptr) {
    scheduled.store(false);
    return;
  }
  server->workers.Enqueue(GetJobId());
}

bool Job::Run(WorkerThread* worker, int maxPasses) {
  if (running.load()) {
    signal.Set(1);
    return false;
  }
  boundWorker.store(worker);
  for (int passes = 0; (maxPasses == 0 || passes < maxPasses) && signal.TestAndClear() != 0; ++passes) {
    running.store(true);
    if (state.load() == kNew) state.store(Open() ? kActive : kClosing);
    if (state.load() == kActive) {
      Unlock();
      bool more = Process();
      // What this pass queued to other connections goes out now, one send
      // each, rather than after the whole backlog of this one was read.
      if (worker != nullptr) worker->FlushDeferred();
      Lock(INFINITE);
      if (!more) state.store(kClosing);
    }
    if (state.load() == kClosing) {
      OnClosed();
      state.store(kClosed);
    }
    running.store(false);
  }
  boundWorker.store(nullptr);
  return true;
}

// ---------------------------------------------------------------- set-up

Connection::Connection(int context) : owner(tlsCurrentListener), context(context) {
  if (ServerThread* server = GetServer()) connectionId = server->connectionIdSource.Increment() + 1;
  sendQueue.SetConnectionId(connectionId);
}

Connection::~Connection() {
  // Inbound traffic of a direct link was uncounted by the sender; count it
  // here so that its release balances.
  while (RawMessage* message = inQueue != nullptr ? inQueue->RemoveHead() : nullptr) {
    if (ServerThread* server = tlsCurrentServer) server->messagesAlive.Increment();
    message->Release();
  }
  sendQueue.ReleaseAll();
}

ServerThread* Connection::GetServer() {
  return owner != nullptr ? owner->GetServerThread() : tlsCurrentServer;
}

int Connection::GetListenPort() { return owner != nullptr ? owner->GetPort() : 0; }

bool Connection::Connect(const std::string& host, int port) {
  remoteName = host;
  remotePort = port;
  std::string bindHost;
  if (RegKey* root = OpenConfigKey()) {
    if (root->Open() != nullptr) root->QueryString("Hostname", bindHost);
    delete root;
  }
  // No notifications until the worker has connected: an unconnected socket
  // would report a hang-up at once.
  if (!Create(0, net::kStreamSocket, 0, bindHost.empty() ? nullptr : bindHost.c_str())) return false;
  if (const int seconds = GetConnectTimeout(); seconds > 0)
    net::SetConnectTimeout(fd(), Clock::RealMs(std::int64_t(seconds) * 1000));
  return true;
}

bool Connection::OpenDirect(Listener* peer) {
  remoteName = "DIRECT";
  direct = true;
  inQueue = std::make_unique<InQueue>();
  if (peer != nullptr) {
    {
      std::lock_guard<std::mutex> guard(LinkLock());
      linkPending = true;
    }
    peer->RequestDirect(this);
  }
  return true;
}

bool Connection::Link(Connection* peer) {
  {
    std::lock_guard<std::mutex> guard(LinkLock());
    peer->linkPending = false;
    if (!peer->closedWhilePending) {
      linkedPeer = peer;
      peer->linkedPeer = this;
      peer->Wake(0);
      return true;
    }
  }
  // The requester gave up while its request waited; it is ours to hand back.
  peer->owner->ConnectionClosed(peer);
  return false;
}

void Connection::DropDirectRequest() {
  {
    std::lock_guard<std::mutex> guard(LinkLock());
    linkPending = false;
    if (!closedWhilePending) {
      // Opens without a peer and so closes, as if its peer had gone.
      Wake(kClosePeerClosed);
      return;
    }
  }
  owner->ConnectionClosed(this);
}

void Connection::SetIdleTimeout(int seconds) {
  idleDeadline.store(seconds != 0 ? Clock::Now() + seconds : 0);
}

// ---------------------------------------------------------------- output

bool Connection::Queue(Message* message) {
  if (!active.load()) {
    message->Release();
    return false;
  }
  sendQueue.AddUnique(message);
  message->Release();
  return Kick();
}

bool Connection::SendRaw(const char* data, int length) {
  return Queue(MakeMessage<RawMessage>(data, length).Detach());
}

bool Connection::SendLine(const std::string& text) { return Queue(MakeMessage<Message>(text).Detach()); }

bool Connection::Kick() {
  ++tlsPassDeliveries;
  if (GetCurrentConnection() == this) {
    // The pass under way writes it with everything else it queues: the
    // job's loop runs another pass, which starts by writing the queue.
    signal.Set(1);
    return closeReason.load() == 0;
  }
  if (!direct && active.load()) {
    WorkerThread* worker = tlsCurrentWorker;
    if (worker != nullptr && worker->GetServer() == GetServer()) {
      worker->DeferFlush(this);
      return true;
    }
    if (worker == nullptr) {
      WriteQueued();
      return true;
    }
  }
  Wake(0);
  return true;
}

void Connection::WaitUnpinned() {
  // A pin lasts one batch of non-blocking sends.
  while (pins.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void Connection::TakeWriterTurn() {
  // A turn is held only for non-blocking sends, so the wait is short.
  while (!TryWriterTurn()) std::this_thread::yield();
}

bool Connection::TryWriterTurn() {
  bool free = false;
  return writing.compare_exchange_strong(free, true, std::memory_order_acquire);
}

void Connection::WriteQueued() {
  for (;;) {
    if (sendBlocked.load() || !active.load() || closeReason.load() != 0) {
      // A closing connection drains on its own worker.
      if (!active.load() || closeReason.load() != 0) Wake(0);
      return;
    }
    if (!TryWriterTurn()) return;
    const bool ok = WriteBatches();
    GiveWriterTurn();
    if (!ok) {
      // Its worker closes it.
      Wake(0);
      return;
    }
    // Lines queued while the turn was held, by threads that found it taken.
    if (sendBlocked.load() || sendQueue.IsEmpty()) return;
  }
}

bool Connection::WriteBatches() {
  constexpr int kBatch = 64;
  // Enough for a few dozen lines; a batch stops growing past it.
  constexpr std::size_t kBatchBytes = 32768;
  thread_local std::string out;
  thread_local std::string line;
  Message* batch[kBatch];
  for (;;) {
    const int taken = sendQueue.RemoveBatch(batch, kBatch);
    if (taken == 0) return true;
    out.clear();
    int used = 0;
    int result = 1;
    for (; used < taken && out.size() < kBatchBytes; ++used) {
      Message* message = batch[used];
      if (!message->CanBatch()) break;
      message->Format(this, line);
      out.append(line);
      message->Release();
    }
    if (used < taken) {
      // What the batch did not take goes back first, in order. A message
      // that writes itself goes alone, once what came before it is out.
      const bool alone = used == 0;
      sendQueue.ReturnBatch(batch + used + (alone ? 1 : 0), taken - used - (alone ? 1 : 0));
      if (alone) {
        result = batch[0]->Deliver(this);
        batch[0]->Release();
      }
    }
    if (!out.empty()) result = SendBytes(out.data(), out.size());
    if (out.capacity() > 4 * kBatchBytes) std::string().swap(out);
    if (result <= 0) return closeReason.load() == 0;
  }
}

int Connection::Send(const std::string& data) {
  if (closeReason.load() != 0) return 0;
  if (direct) {
    std::lock_guard<std::mutex> guard(LinkLock());
    Connection* peer = linkedPeer;
    if (peer == nullptr) {
      // The other end has gone: like a socket whose peer closed.
      SetCloseReason(kClosePeerClosed);
      return 0;
    }
    peer->inQueue->AddTail(MakeMessage<RawMessage>(data).Detach());
    Uncount(tlsCurrentServer);
    peer->Wake(0);
    return 1;
  }
  return SendBytes(data.data(), data.size());
}

int Connection::SendBytes(const char* data, std::size_t length) {
  if (closeReason.load() != 0) return 0;
  long sent = Socket::Send(data, length);
  if (sent == static_cast<long>(length)) {
    if (sendDeadline.load(std::memory_order_relaxed) != 0) sendDeadline.store(0);
    return 1;
  }
  std::time_t now = Clock::Now();
  std::time_t deadline = sendDeadline.load();
  if (deadline != 0 && deadline <= now) {
    SetCloseReason(kCloseSendTimeout);
    Log(kLogDebug, "Timeout on send to %s", remoteName.c_str());
    return 0;
  }
  if (sent < 0) {
    int error = Socket::GetLastError();
    if (error != net::kWsaEwouldblock) {
      SetCloseReason(error != 0 ? error : net::kWsaEconnreset);
      Log(kLogDebug, "Error on send to %s: %s", remoteName.c_str(), GetSocketErrorText());
      return 0;
    }
    sent = 0;
    if (deadline == 0) sendDeadline.store(now + kSendTimeoutSeconds);
  } else {
    sendDeadline.store(now + kSendTimeoutSeconds);
  }
  // The unwritten rest goes first next time, and the socket's writable
  // notification brings the worker back for it.
  sendBlocked.store(true);
  MakeMessage<RawMessage>(data + sent, static_cast<int>(length - static_cast<std::size_t>(sent)))
      .Detach()
      ->QueueFirstTo(this);
  return 0;
}

// ---------------------------------------------------------------- signals

void Connection::SetCloseReason(int error) {
  if (error == 0) return;
  int none = 0;
  closeReason.compare_exchange_strong(none, error);
}

void Connection::Wake(int error) {
  SetCloseReason(error);
  Signal();
}

void Connection::OnClose(int error) {
  closeRequested.store(true);
  Wake(error);
}

void Connection::OnReceive(int error) { Wake(error); }
void Connection::OnSend(int error) { Wake(error); }
void Connection::OnConnect(int error) { Wake(error); }

void Connection::CheckTimeouts() {
  std::time_t now = Clock::Now();
  std::time_t idle = idleDeadline.load();
  std::time_t send = sendDeadline.load();
  if ((idle != 0 && idle <= now) || (send != 0 && send <= now)) Wake(0);
}

bool Connection::OnLimitExceeded() {
  SendLine("Connection limit exceeded");
  return false;
}

bool Connection::OnLine(int, const char*) { return true; }

// ---------------------------------------------------------------- the job

bool Connection::Open() {
  ServerThread* server = GetServer();
  if (direct) {
    bool linked;
    {
      std::lock_guard<std::mutex> guard(LinkLock());
      linked = linkedPeer != nullptr;
    }
    if (!linked) {
      // The request was dropped or the server stops before the link was
      // made: nothing to talk to, so close as if the peer had gone.
      SetCloseReason(kClosePeerClosed);
      active.store(false);
      done = true;
      return false;
    }
    active.store(true);
    active.store(OnOpen(outgoing ? 1 : 0));
    done = !active.load();
    return active.load();
  }

  Select(0);
  SetBlocking(true);
  bool connected = false;
  if (outgoing) {
    // A blocking connect: the pool replaces this worker meanwhile.
    Clock::BlockingScope blocking;
    connected = ConnectTo(remoteName.c_str(), static_cast<unsigned>(remotePort));
  }
  if (!outgoing) {
    ResolvePeer();
    Select(FD_READ | FD_WRITE | FD_CLOSE);
    active.store(true);
    active.store(OnOpen(0));
  } else if (!connected) {
    SetCloseReason(Socket::GetLastError() != 0 ? Socket::GetLastError() : net::kWsaEconnrefused);
    Log(kLogWarning, "Could not connect to %s:%i: %s", remoteName.c_str(), remotePort, GetSocketErrorText());
    active.store(false);
    OnOpen(1);
  } else {
    if (remoteName.empty() || !(remoteName[0] >= '0' && remoteName[0] <= '9')) ResolvePeer();
    SetBlocking(false);
    Select(FD_READ | FD_WRITE | FD_CLOSE);
    active.store(true);
    active.store(OnOpen(1));
  }

  if (server != nullptr && !server->AdjustConnections(1) && active.load()) {
    server->AdjustConnections(-1);
    Clock::SleepMs(1000);
    active.store(OnLimitExceeded());
    Clock::SleepMs(1000);
    // Given back when the connection closes.
    server->AdjustConnections(1);
  }
  done = !active.load();
  return active.load();
}

bool Connection::Process() {
  if (done) return false;
  if (lingering) {
    Linger();
    return !done;
  }
  CheckIdle();
  if (FlushQueue()) Wake(0);
  if (Receive()) Wake(0);
  if (done && StartLinger()) done = false;
  return !done;
}

void Connection::CheckIdle() {
  std::time_t deadline = idleDeadline.load();
  if (deadline == 0 || deadline > Clock::Now()) return;
  idleDeadline.store(0);
  if (!OnIdleTimeout()) OnClose(0);
}

bool Connection::FlushQueue() {
  bool wrote = false;
  TakeWriterTurn();
  // Woken by the socket or a timer: try again whatever a writer saw.
  sendBlocked.store(false);
  if (direct) {
    while (Message* message = sendQueue.RemoveHead()) {
      int result = message->Deliver(this);
      message->Release();
      if (result <= 0) break;
      wrote = true;
    }
  } else if (!sendQueue.IsEmpty()) {
    WriteBatches();
    wrote = true;
  }
  if (closeReason.load() != 0) {
    active.store(false);
    sendQueue.ReleaseAll();
  }
  GiveWriterTurn();
  if (!active.load() && sendQueue.IsEmpty()) done = true;
  // Another pass only when there is more to write and the socket takes it.
  return wrote && !sendBlocked.load() && !sendQueue.IsEmpty();
}

// A socket closed while the peer's input is still unread, or while more
// of it arrives, is reset, and the reset throws away what the peer has not
// read yet: the last lines this side sent (a KILL and its closing ERROR to
// a client that is still typing). So a connection this side closes shuts
// only its sending half once everything is written, and reads and drops
// input until the peer closes too, for at most the send time-out. A close
// on an error, a direct link or a stopping server ends at once.
//
// The protocol hears of the close, and the connection stops counting,
// before the peer sees the end of its stream, as without the wait: a peer
// that reconnects at once finds the records of its last connection gone.
bool Connection::StartLinger() {
  if (direct || lingering || !closeRequested.load() || closeReason.load() != 0 || !IsOpen()) return false;
  ServerThread* server = GetServer();
  if (server != nullptr && server->IsServerStopping()) return false;
  OnLine(kLineClosed, nullptr);
  if (server != nullptr) server->AdjustConnections(-1);
  closeTold = true;
  if (!ShutDown(net::kShutdownSend)) return false;
  lingering = true;
  sendDeadline.store(Clock::Now() + kSendTimeoutSeconds);
  return true;
}

void Connection::Linger() {
  // A bounded share per pass, so that a peer that keeps sending does not
  // hold the worker; edge-triggered readiness needs the next pass asked.
  constexpr int kReadsPerPass = 16;
  thread_local char scratch[kBufferSize];
  ServerThread* server = GetServer();
  const std::time_t deadline = sendDeadline.load();
  if ((server != nullptr && server->IsServerStopping()) || (deadline != 0 && deadline <= Clock::Now())) {
    done = true;
    return;
  }
  for (int reads = 0; reads < kReadsPerPass; ++reads) {
    const long got = Socket::Receive(scratch, sizeof scratch);
    if (got > 0) continue;
    if (got < 0 && Socket::GetLastError() == net::kWsaEwouldblock) return;
    done = true;
    return;
  }
  Wake(0);
}

bool Connection::Receive() {
  if (!active.load()) return false;
  if (closeRequested.load() || closeReason.load() != 0) {
    // A stopping server's last words to its peer are queued while the
    // connection still takes output, so that the next pass writes them.
    ServerThread* server = GetServer();
    if (!shutdownTold && closeReason.load() == 0 && server != nullptr && server->IsServerStopping()) {
      shutdownTold = true;
      OnShutdown();
    }
    active.store(false);
    return true;
  }
  // Lines are assembled here and handed over in place; only the bytes of
  // an unfinished line are kept on the connection between reads.
  thread_local char buffer[kBufferSize];
  if (fill > 0) std::memcpy(buffer, pending.get(), static_cast<std::size_t>(fill));
  tlsPassDeliveries = 0;
  if (linesWaiting) {
    // The last pass left whole lines behind: they come before more input.
    linesWaiting = false;
  } else if (direct) {
    if (!ReceiveFromPeer(buffer)) return false;
  } else {
    long got = Socket::Receive(buffer + fill, static_cast<std::size_t>(kUsable - fill));
    if (got == 0) {
      active.store(false);
      return true;
    }
    if (got < 0) {
      int error = Socket::GetLastError();
      if (error == net::kWsaEwouldblock) return false;
      SetCloseReason(error != 0 ? error : net::kWsaEconnreset);
      Log(kLogDebug, "Error on receive from %s - %s", remoteName.c_str(), GetSocketErrorText());
      active.store(false);
      return true;
    }
    fill += static_cast<int>(got);
  }
  buffer[fill] = '\0';
  AssembleLines(buffer);

  if (!linesWaiting && !closeRequested.load() && expectedLength != 0 && fill > 0 &&
      bytesReceived + static_cast<std::uint64_t>(fill) >= expectedLength) {
    bytesReceived += static_cast<std::uint64_t>(fill);
    buffer[fill] = '\0';
    fill = 0;
    if (!OnLine(kLineReceived, buffer)) OnClose(0);
  }
  if (!linesWaiting && fill >= kUsable) {
    active.store(false);
    SetCloseReason(kCloseBufferFull);
    Log(kLogDebug, "Error on receive from %s - Data exceeded internal buffer length", remoteName.c_str());
  }
  if (fill == 0) {
    pending.reset();
    pendingCapacity = 0;
  } else {
    if (pendingCapacity < fill) {
      pendingCapacity = fill < 256 ? 256 : kBufferSize;
      pending.reset(new char[static_cast<std::size_t>(pendingCapacity)]);
    }
    std::memcpy(pending.get(), buffer, static_cast<std::size_t>(fill));
  }
  return true;
}

bool Connection::ReceiveFromPeer(char* buffer) {
  RawMessage* message = inQueue->RemoveHead();
  if (message == nullptr) return false;
  const std::string* text = message->GetText(this);
  std::size_t room = static_cast<std::size_t>(kUsable - fill);
  std::size_t take = text->size() < room ? text->size() : room;
  std::memcpy(buffer + fill, text->data(), take);
  fill += static_cast<int>(take);
  if (take < text->size()) {
    // What did not fit waits at the head for the next pass. It crossed the
    // link like its original, so it is booked the same way.
    inQueue->AddHead(MakeMessage<RawMessage>(text->data() + take, static_cast<int>(text->size() - take)).Detach());
    Uncount(tlsCurrentServer);
  }
  if (ServerThread* server = tlsCurrentServer) server->messagesAlive.Increment();
  message->Release();
  return true;
}

void Connection::AssembleLines(char* buffer) {
  int start = 0;
  while (!closeRequested.load() && start < fill) {
    if (tlsPassDeliveries >= kPassDeliveries) {
      // This pass has queued its share; the rest waits for the
      // connection's next turn, so that one client's lines to a large room
      // cannot hold a worker while the others wait.
      linesWaiting = true;
      break;
    }
    char* begin = buffer + start;
    std::size_t length = static_cast<std::size_t>(fill - start);
    char* lf = static_cast<char*>(std::memchr(begin, '\n', length));
    char* cr = static_cast<char*>(std::memchr(begin, '\r', lf != nullptr ? static_cast<std::size_t>(lf - begin) : length));
    char* end = cr != nullptr ? cr : lf;
    if (end == nullptr) break;
    int next = static_cast<int>(end - buffer) + 1;
    if (*end == '\r' && next < fill && buffer[next] == '\n') ++next;
    *end = '\0';
    bytesReceived += static_cast<std::uint64_t>(next - start);
    start = next;
    if (!OnLine(kLineReceived, begin)) OnClose(0);
  }
  if (start > 0) {
    fill -= start;
    std::memmove(buffer, buffer + start, static_cast<std::size_t>(fill));
    buffer[fill] = '\0';
  }
}

void Connection::OnClosed() {
  ServerThread* server = GetServer();
  if (!closeTold) {
    if (server != nullptr && server->IsServerStopping() && !shutdownTold) {
      shutdownTold = true;
      OnShutdown();
    }
    int reason = closeReason.load();
    Unlock();
    OnLine(reason == 0 || reason == kClosePeerClosed ? kLineClosed : kLineError, nullptr);
    Lock(INFINITE);
  }

  if (direct) {
    {
      std::lock_guard<std::mutex> guard(LinkLock());
      if (linkPending) {
        // The peer listener still holds our request; it hands us back.
        closedWhilePending = true;
        return;
      }
      if (Connection* peer = linkedPeer) {
        peer->linkedPeer = nullptr;
        linkedPeer = nullptr;
        if (closeReason.load() != kClosePeerClosed) peer->Wake(kClosePeerClosed);
      }
    }
    owner->ConnectionClosed(this);
    return;
  }
  if (server != nullptr && !closeTold) server->AdjustConnections(-1);
  ShutDown(net::kShutdownBoth);
  owner->ConnectionClosed(this);
}

Connection* GetCurrentConnection() { return tlsCurrentConnection; }
