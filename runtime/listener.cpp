#include "runtime/listener.h"

#include "runtime/clock.h"
#include "runtime/connection.h"
#include "runtime/log.h"
#include "runtime/process_settings.h"
#include "runtime/server_thread.h"
#include "runtime/thread_context.h"

namespace {
// As many as the kernel allows (it caps the figure at net.core.somaxconn):
// thousands of clients reconnecting at once after a restart would
// otherwise overflow the queue and wait out the clients' SYN retries.
constexpr int kBacklog = 65535;
// Connections taken per notification; the rest wait for the next one, so
// that a flood of connects does not hold up the listener's other sockets.
constexpr int kAcceptsPerNotification = 32;
}

void ListenerOpenResult::Set(bool opened_, const std::string& boundName_) {
  std::lock_guard<std::mutex> guard(lock);
  finished = true;
  opened = opened_;
  boundName = boundName_;
  changed.notify_all();
}

bool ListenerOpenResult::Wait() {
  std::unique_lock<std::mutex> guard(lock);
  changed.wait(guard, [this] { return finished; });
  return opened;
}

std::string ListenerOpenResult::GetBoundName() {
  std::lock_guard<std::mutex> guard(lock);
  return boundName;
}

Listener::Listener(ServerThread* server, const char* host, int port)
    : port(port), bindHost(host != nullptr ? host : ""), server(server) {}

Listener::~Listener() {
  // Requests that arrived after the last pass still wait for an answer.
  while (Connection* requester = directRequests.RemoveHead()) requester->DropDirectRequest();
  // The thread has ended; its connections are handed over by their workers
  // until none is left.
  while (!liveConnections.IsZero()) {
    while (Connection* connection = closedQueue.RemoveHead()) {
      connection->Lock(INFINITE);
      server->RemoveConnection(connection);
      connection->Unlock();
      connection->WaitUnpinned();
      delete connection;
      liveConnections.Decrement();
    }
    if (!liveConnections.IsZero()) Clock::SleepMs(100);
  }
}

bool Listener::InitInstance() {
  Thread::InitInstance();
  tlsCurrentListener = this;
  tlsCurrentServer = server;
  tlsCurrentServerName = server->name.c_str();
  window = SocketWindow::Current();
  if (window != nullptr) window->WatchFd(QueueEventFd());
  bool opened = OpenSocket();
  // Once told, the server may go on and this object may be gone (a failed
  // opening ends the thread): nothing of this is touched afterwards.
  std::shared_ptr<ListenerOpenResult> result = openResult;
  if (result != nullptr) result->Set(opened, localName);
  return opened;
}

bool Listener::OpenSocket() {
  const char* host = bindHost.empty() ? nullptr : bindHost.c_str();
  if (!Create(static_cast<unsigned>(port), net::kStreamSocket, port != 0 ? FD_ACCEPT : 0, host)) {
    Log(kLogError, "%s:%i could not be opened: %s", bindHost.empty() ? "*" : bindHost.c_str(), port,
        GetSocketErrorText());
    return false;
  }
  if (port == 0) return true;
  if (!Listen(kBacklog)) {
    Log(kLogError, "Could not listen on %s:%i - %s", localName.c_str(), port, GetSocketErrorText());
    Close();
    return false;
  }
  if (Settings().debug) Log(kLogDebug, "%s opened port %s:%i", server->name.c_str(), localName.c_str(), port);
  return true;
}

void Listener::WaitForWork(std::int64_t realTimeoutMs) {
  if (window == nullptr) {
    Thread::WaitForWork(realTimeoutMs);
    return;
  }
  int timeout = realTimeoutMs < 0 ? -1 : (realTimeoutMs > 1000000 ? 1000000 : static_cast<int>(realTimeoutMs));
  window->Wait(timeout);
}

int Listener::GetPort() { return port; }

void Listener::Quit() {
  stopping.store(true);
  Post(0);
}

void Listener::ForceStop() { Quit(); }

bool Listener::Shutdown(int seconds) {
  Quit();
  for (int waited = 0; !liveConnections.IsZero(); ++waited) {
    if (seconds >= 0 && waited >= seconds) return false;
    Clock::SleepMs(1000);
  }
  return true;
}

bool Listener::OnTimer() { return Process(); }

bool Listener::Process() { return ProcessListener(); }

bool Listener::ProcessListener() {
  while (Connection* connection = closedQueue.RemoveHead()) {
    // The worker that handed it over may still be leaving Run; and once the
    // id is gone nobody can reach the connection any more.
    connection->Lock(INFINITE);
    server->RemoveConnection(connection);
    connection->Unlock();
    connection->WaitUnpinned();
    delete connection;
    liveConnections.Decrement();
  }
  while (Connection* requester = directRequests.RemoveHead()) CreateDirect(requester);
  if (!stopping.load()) return true;
  if (IsOpen()) Close();
  return !liveConnections.IsZero();
}

void Listener::ConnectionClosed(Connection* connection) {
  closedQueue.AddTail(connection);
  Post(0);
}

void Listener::RequestDirect(Connection* requester) {
  directRequests.AddTail(requester);
  Post(0);
}

void Listener::OnAccept(int error) {
  if (!IsOpen()) return;
  if (error != 0) {
    Log(kLogError, "Accept socket failure on %s:%i - %s", localName.c_str(), port, GetSocketErrorText(error).c_str());
    return;
  }
  for (int i = 0; i < kAcceptsPerNotification && AcceptOne(); ++i) {
  }
}

bool Listener::AcceptOne() {
  // The socket first, its connection after: a connection in the server's
  // map can be woken by anyone (the stop's pass, a time-out check), and one
  // made for nothing and deleted here could by then be on its way to the
  // closed queue.
  const int fd = AcceptPending();
  if (fd < 0) {
    if (Socket::GetLastError() != net::kWsaEwouldblock)
      Log(kLogError, "Accept failed on %s:%i - %s", localName.c_str(), port, GetSocketErrorText());
    return false;
  }
  Connection* connection = server->NewConnection(0, 0);
  if (connection == nullptr) {
    net::Close(fd);
    return false;
  }
  AdoptAccepted(*connection, fd);
  // The connection's opening asks for its notifications itself.
  connection->Select(0);
  if (Settings().debug) Log(kLogDebug, "Accepted connection on %s:%i", localName.c_str(), port);
  liveConnections.Increment();
  connection->Wake(0);
  // Accepted after the stop's pass over the connections began: that pass may
  // not have seen it, and a connection nobody closes holds the stop for ever.
  if (server->IsServerStopping()) connection->OnClose(0);
  return IsOpen();
}

bool Listener::Connect(const char* host, int port_, int context) {
  Connection* connection = server->NewConnection(1, context);
  if (connection == nullptr) return false;
  if (!connection->Connect(host != nullptr ? host : "", port_)) {
    Log(kLogError, "Create connection failed for %s:%i - %s", host != nullptr ? host : "", port_,
        GetSocketErrorText());
    server->RemoveConnection(connection);
    delete connection;
    return false;
  }
  liveConnections.Increment();
  connection->Wake(0);
  return true;
}

bool Listener::OpenDirect(Listener* peer, int context) {
  Connection* connection = server->NewConnection(1, context);
  if (connection == nullptr) return true;
  liveConnections.Increment();
  connection->OpenDirect(peer);
  return true;
}

void Listener::CreateDirect(Connection* requester) {
  if (!IsOpen()) {
    requester->DropDirectRequest();
    return;
  }
  Connection* connection = server->NewConnection(0, 0);
  if (connection == nullptr) {
    requester->DropDirectRequest();
    return;
  }
  liveConnections.Increment();
  connection->OpenDirect(nullptr);
  connection->Link(requester);
  if (Settings().debug) Log(kLogDebug, "Direct connection with %p", static_cast<void*>(requester));
  connection->Wake(0);
}
