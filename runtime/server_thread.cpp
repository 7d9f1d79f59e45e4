#include "runtime/server_thread.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/memory.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/message.h"
#include "runtime/process_settings.h"
#include "runtime/reg_key.h"
#include "runtime/string_tokenizer.h"
#include "runtime/thread_context.h"

namespace {
constexpr const char* kPortDelimiters = " ,;\t\n";
// The stop sequence looks at its connections this often (scaled ms).
constexpr int kStopPassMs = 500;
// Message-box answers of "failed to shutdown".
constexpr int kIdAbort = 3;
constexpr int kIdIgnore = 5;

// A port number as the "Ports" syntax writes it; 0 when the text is not one
// that can be listened on.
int ParsePort(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
  }
  return value <= 65535 ? value : 0;
}

bool QueryNumber(RegKey* key, const char* name, int& value) {
  DWORD number = 0;
  if (!key->QueryDword(name, &number)) return false;
  value = static_cast<int>(number);
  return true;
}
}  // namespace

ServerThread::ServerThread(const std::string& name, const char* registryKey)
    : Listener(this, nullptr, 0), name(name), registryKey(registryKey != nullptr ? registryKey : ""), workers(this),
      listenerManager(0) {}

ServerThread::~ServerThread() { Shutdown(30); }

Connection* ServerThread::CreateConnection(int, int) { return nullptr; }

void ServerThread::ReadConfig() { OnHousekeeping(); }

const char* ServerThread::GetAddress() {
  if (mainPort.load() == 0) return nullptr;
  return mainAddress.c_str();
}

int ServerThread::GetPort() { return mainPort.load(); }

// ---------------------------------------------------------------- start-up

bool ServerThread::InitInstance() {
  if (!Listener::InitInstance()) return false;
  tlsCurrentServer = this;
  tlsCurrentServerName = name.c_str();
  Log(kLogDebug, "Starting %s server", name.c_str());
  if (registryKey.empty()) registryKey = name;

  std::string host;
  std::string ports;
  int port = -1;
  std::unique_ptr<RegKey> key(OpenConfigKey(registryKey.c_str()));
  if (key != nullptr && key->Create(false) != nullptr) {
    key->QueryString("Hostname", host);
    key->QueryString("Ports", ports);
    QueryNumber(key.get(), "Port", port);
  } else {
    Log(kLogWarning, "Could not get configuration for %s server, using defaults.", name.c_str());
  }
  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root != nullptr && root->Create(false) != nullptr) root->QueryString("Hostname", host);

  ApplyLimits();

  if (port == -1) port = GetDefaultPort();
  if (GetDefaultPort() == 0) {
    port = 0;
    ports.clear();
  }
  StartListeners(host, ports, port);

  ReadConfig();
  Log(kLogDebug, "%s server started", name.c_str());
  startTime.store(Clock::Now());
  SetTimer(kTimerMs);
  return true;
}

void ServerThread::StartListeners(const std::string& host, const std::string& ports, int port) {
  int started = 0;
  if (!ports.empty()) {
    StringTokenizer tokens(ports);
    for (std::string token = tokens.Next(kPortDelimiters); !token.empty(); token = tokens.Next(kPortDelimiters)) {
      std::size_t dash = token.find_first_of("-:");
      int first = ParsePort(token.substr(0, dash));
      int last = dash == std::string::npos ? first : ParsePort(token.substr(dash + 1));
      // A token that is not a port (or a reversed range) would otherwise
      // listen on a port of the system's choosing.
      if (first == 0 || last < first) continue;
      for (int p = first; p <= last; ++p) {
        if (started >= GetMaxListeners()) return;
        StartListener(host, p, started);
      }
    }
  } else if (port != 0) {
    StartListener(host, port, started);
  }
}

bool ServerThread::StartListener(const std::string& host, int port, int& started) {
  auto* listener = new Listener(this, host.empty() ? nullptr : host.c_str(), port);
  auto result = std::make_shared<ListenerOpenResult>();
  listener->SetOpenResult(result);
  ++started;
  listenerManager.StartThread(listener, true);
  // A listener that cannot open its port ends at once and is gone; only
  // what it reported is used from here on.
  if (!result->Wait()) return false;
  if (mainPort.load() == 0) {
    mainAddress = result->GetBoundName();
    mainListener.store(listener);
    mainPort.store(port);
  }
  return true;
}

void ServerThread::ApplyLimits() {
  int limit = 0;
  int dnsValue = 1;
  std::unique_ptr<RegKey> key(OpenConfigKey(registryKey.empty() ? name.c_str() : registryKey.c_str()));
  if (key != nullptr && key->Open() != nullptr) {
    QueryNumber(key.get(), "Limit", limit);
    QueryNumber(key.get(), "DNS", dnsValue);
  }
  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root != nullptr && root->Create(false) != nullptr) {
    QueryNumber(root.get(), "Limit", limit);
    QueryNumber(root.get(), "DNS", dnsValue);
  }
  connectionLimit.Set(limit > 0 ? limit : 0);
  dns.store(dnsValue != 0);
}

// ---------------------------------------------------------------- running

void ServerThread::Quit() {
  stopping.store(true);
  Post(0);
}

void ServerThread::ForceStop() { Quit(); }

bool ServerThread::OnTimer() {
  ApplyLimits();
  // Connections have gone in the last minute: what their queues and
  // buffers held goes back to the system instead of staying resident. For
  // some ticks, as their workers free what they held a while after.
  const std::int32_t now = connections.GetStatsCount();
  if (now < connectionsAtLastTick) trimTicks = 4;
  connectionsAtLastTick = now;
  if (trimTicks > 0) {
    --trimTicks;
    platform::ReleaseFreeMemory();
  }
  std::time_t due = housekeepingDue.load();
  if (due != 0 && due <= Clock::Now()) {
    housekeepingDue.store(0);
    OnHousekeeping();
    CheckAllTimeouts();
  }
  return Process();
}

bool ServerThread::Process() {
  if (reloadRequested.exchange(false)) ReadConfig();
  if (!stopping.load() || !IsOpen()) return ProcessListener();
  StopSequence();
  return false;
}

void ServerThread::CheckAllTimeouts() {
  ConnMap::Iterator it(connections);
  while (Connection* connection = it.GetNext()) connection->CheckTimeouts();
}

void ServerThread::StopSequence() {
  OnStopping();
  Log(kLogDebug, "%s server stoping", name.c_str());
  {
    ConnMap::Iterator it(connections);
    while (Connection* connection = it.GetNext()) connection->OnClose(0);
  }
  // While the listeners drain, output that cannot leave must still time out,
  // or one peer that stopped reading would hold the stop for ever.
  listenerManager.QuitAll();
  while (!listenerManager.StopAll(0)) {
    CheckAllTimeouts();
    Clock::SleepMs(kStopPassMs);
  }
  Listener::stopping.store(true);
  // Own connections (outgoing and direct links): their notifications arrive
  // on this thread, so keep dispatching them while waiting.
  if (window != nullptr) window->UnwatchFd(QueueEventFd());
  while (ProcessListener()) {
    CheckAllTimeouts();
    if (window != nullptr) {
      window->Wait(static_cast<int>(Clock::RealMs(kStopPassMs)));
    } else {
      Clock::SleepMs(kStopPassMs);
    }
  }
  if (window != nullptr) window->WatchFd(QueueEventFd());
  // No connection is left for them; ending them here rather than in the
  // destructor keeps them off this object while it is torn down.
  workers.StopAll(-1);
  OnStopped();
  Log(kLogDebug, "%s server stoped", name.c_str());
}

bool ServerThread::Shutdown(int seconds) {
  Quit();
  if (Wait(seconds)) return true;
  for (;;) {
    if (!Settings().runningAsService) {
      // Without a display the box answers Retry, as the service would.
      int answer = ShowMessageBox(Format("%s server failed to shutdown", name.c_str()), "Loquorium", kIdRetry);
      if (answer == kIdAbort) std::exit(-1);
      if (answer == kIdIgnore) return false;
    }
    ForceStop();
    if (Wait(seconds)) return true;
  }
}

// ---------------------------------------------------------------- connections

void ServerThread::GetStats(ServerStats* out) {
  out->connectionsNow = connections.GetStatsCount();
  out->idleWorkers = workers.idleMap.GetStatsCount();
  out->busyWorkers = workers.busyMap.GetStatsCount();
  out->peakWorkers = workers.peak;
  out->messagesAlive = messagesAlive.Get();
  out->connectionsTotal = connections.GetTotal();
  out->workersStarted = workers.total;
  out->messagesCreated = messagesCreated.Get();
}

bool ServerThread::SendTo(int connectionId, Message* message) {
  // Held while the connection is touched: its owner removes the id before
  // it deletes the connection.
  LockGuard guard(&connections, kLockShared);
  Connection* connection = connections.Lookup(connectionId);
  if (connection == nullptr) return false;
  if (connection->sendQueue.AddUnique(message)) connection->Kick();
  return true;
}

Connection* ServerThread::NewConnection(int outgoing, int context) {
  Connection* connection = context != 0 ? CreateConnection(outgoing, context) : CreateConnection(outgoing);
  if (connection == nullptr) return nullptr;
  connection->outgoing = outgoing != 0;
  connections.SetAt(connection->GetConnectionId(), connection);
  return connection;
}

void ServerThread::RemoveConnection(Connection* connection) { connections.RemoveKey(connection->GetConnectionId()); }

bool ServerThread::Disconnect(int connectionId) {
  LockGuard guard(&connections, kLockExclusive);
  Connection* connection = connections.Lookup(connectionId);
  if (connection == nullptr) return false;
  connection->OnClose(0);
  return true;
}

void ServerThread::RunConnection(int connectionId) {
  while (RunConnectionOnce(connectionId, 0)) {
  }
}

bool ServerThread::RunConnectionOnce(int connectionId, int maxPasses) {
  WorkerThread* worker = tlsCurrentWorker;
  Connection* connection = nullptr;
  {
    // The look-up, the test and the try-lock under one shared hold: the
    // owner cannot delete the connection in between.
    LockGuard guard(&connections, kLockShared);
    connection = connections.Lookup(connectionId);
    if (connection == nullptr || !connection->IsSignalled()) return false;
    if (!connection->Lock(0)) return false;
  }
  if (worker != nullptr) worker->SetJob(connection);
  tlsCurrentConnection = connection;
  tlsCurrentConnectionId = connectionId;
  bool ran = connection->Run(worker, maxPasses);
  tlsCurrentConnection = nullptr;
  tlsCurrentConnectionId = 0;
  if (worker != nullptr) worker->SetJob(nullptr);
  connection->Unlock();
  // Another worker is inside Process for it and picks the signal up in its
  // own loop; trying again here would only spin against that worker.
  return ran;
}

void ServerThread::RunScheduledJob(int connectionId) {
  // A turn is one pass (one read, and at most a share of deliveries); a
  // connection with more goes to the back of the queue, so that a flooding
  // client cannot keep the others waiting.
  constexpr int kPassesPerTurn = 1;
  RunConnectionOnce(connectionId, kPassesPerTurn);
  LockGuard guard(&connections, kLockShared);
  Connection* connection = connections.Lookup(connectionId);
  if (connection == nullptr) return;
  if (connection->IsSignalled() && connection->GetState() < Job::kClosed) {
    // Still has work: the entry goes round again.
    workers.Enqueue(connectionId);
    return;
  }
  connection->scheduled.store(false);
  // A signal after Run's last look found the entry taken and relied on
  // this worker: queue it again, unless a signaller did.
  if (connection->IsSignalled() && connection->GetState() < Job::kClosed && !connection->scheduled.exchange(true))
    workers.Enqueue(connectionId);
}

bool ServerThread::AdjustConnections(int delta) {
  std::int32_t now = currentConnections.Get();
  for (; delta > 0; --delta) now = currentConnections.Increment() + 1;
  for (; delta < 0; ++delta) now = currentConnections.Decrement() - 1;
  std::int32_t limit = connectionLimit.Get();
  return limit == 0 || limit >= now;
}

void ServerThread::SetHousekeeping(int seconds) {
  housekeepingDue.store(seconds != 0 ? Clock::Now() + seconds : 0);
}

void ServerThread::CountNewMessage() {
  messagesAlive.Increment();
  messagesCreated.Increment();
}

void ServerThread::UncountMessage() {
  messagesAlive.Decrement();
  messagesCreated.Decrement();
}
