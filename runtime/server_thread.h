// The base of the server threads of a process ("IRC", "IRCBot", "HTTP",
// "Admin"). A server thread reads its per-server settings, starts one
// listener thread per configured port, registers every connection under a
// connection id, owns the worker pool that runs the connections, enforces
// the connection limit, runs a 15-second timer for limits, housekeeping and
// time-outs, and carries out the orderly stop.
//
// The server is itself a Listener whose socket never listens: it owns the
// connections that do not come in through a port (outgoing links, direct
// in-process links), and their notifications arrive on the server thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/connection.h"
#include "runtime/listener.h"
#include "runtime/locked_collections.h"
#include "runtime/locks.h"
#include "runtime/thread.h"
#include "runtime/worker.h"

class Message;

using ConnMap = LockedMap<int, Connection*>;

// A snapshot of a server's counters, read without locks.
struct ServerStats {
  std::int32_t connectionsNow = 0;
  std::int32_t idleWorkers = 0;
  std::int32_t busyWorkers = 0;
  std::int32_t peakWorkers = 0;
  std::int32_t messagesAlive = 0;
  std::int32_t connectionsTotal = 0;
  std::int32_t workersStarted = 0;
  std::int32_t messagesCreated = 0;
};

class ServerThread : public Listener {
 public:
  // Period of the server timer, in (scaled) milliseconds.
  static constexpr int kTimerMs = 15000;

  // registryKey null or empty: the settings are read from the sub-key name.
  ServerThread(const std::string& name, const char* registryKey = nullptr);
  // Stops the thread first when it still runs (Shutdown(30)).
  ~ServerThread() override;

  // ---- what a derived server supplies ----
  virtual Connection* CreateConnection(int outgoing) = 0;
  // Outgoing connections with a creation argument (the IRC server's links).
  virtual Connection* CreateConnection(int outgoing, int context);
  // 0: the server does not listen.
  virtual std::uint16_t GetDefaultPort() { return 0; }
  virtual void OnStopping() {}
  virtual void OnStopped() {}
  virtual void OnHousekeeping() {}
  // Runs at start-up after the listeners and on every reload request.
  virtual void ReadConfig();
  virtual int GetMaxListeners() { return 9999; }
  // The bound address name of the main listener; null when the server has
  // no separate listener.
  virtual const char* GetAddress();

  // ---- Thread / Listener ----
  bool InitInstance() override;
  void Quit() override;
  bool Process() override;
  bool OnTimer() override;
  int GetPort() override;
  bool Shutdown(int seconds) override;
  void ForceStop() override;

  // ---- connections ----
  void GetStats(ServerStats* out);
  // Queues message once to the connection with that id and wakes it; false
  // when no such connection. The caller keeps its reference.
  bool SendTo(int connectionId, Message* message);
  Connection* NewConnection(int outgoing, int context);
  void RemoveConnection(Connection* connection);
  // A close request to the connection with that id; false when none.
  bool Disconnect(int connectionId);
  // The worker's step: runs the connection while it is signalled.
  void RunConnection(int connectionId);
  // One run of the connection (at most maxPasses passes; 0: while it is
  // signalled); false when it did not run (gone, not signalled, or another
  // worker is inside it).
  bool RunConnectionOnce(int connectionId, int maxPasses);
  // A worker took the job's entry from the run queue: runs it for a turn,
  // then queues it again or gives the entry back without losing a signal
  // that came meanwhile.
  void RunScheduledJob(int connectionId);
  // Adds delta to the counted connections; false when that passes the limit.
  bool AdjustConnections(int delta);
  // The next OnHousekeeping in seconds from now; 0 = none.
  void SetHousekeeping(int seconds);
  // Re-reads "Limit" and "DNS".
  void ApplyLimits();

  const std::string& GetName() const { return name; }
  int GetConnectionLimit() const { return connectionLimit.Get(); }
  int GetCurrentConnections() const { return currentConnections.Get(); }
  // Live connections of this server (the registry's count).
  int GetConnectionCount() { return connections.GetCount(); }
  bool IsServerStopping() const { return stopping.load(); }

  // A message was made (or arrived over a direct link) / went away here.
  void CountNewMessage();
  void UncountMessage();

  // ---- fields other parts read ----
  std::string name;
  std::string registryKey;
  std::atomic<bool> dns{true};
  // The server was asked to stop (its own Listener part has a flag of its
  // own, set later in the stop sequence).
  std::atomic<bool> stopping{false};
  std::atomic<bool> reloadRequested{false};
  std::atomic<std::time_t> startTime{0};
  LockedCounter connectionIdSource;
  ConnMap connections;
  WorkerManager workers;
  ThreadManager listenerManager;
  LockedCounter messagesAlive;
  LockedCounter messagesCreated;

 protected:
  void CheckAllTimeouts();
  // The stop sequence; ends the thread.
  void StopSequence();

  std::atomic<std::time_t> housekeepingDue{0};
  std::atomic<Listener*> mainListener{nullptr};
  LockedCounter currentConnections;
  LockedCounter connectionLimit;
  // The listen port of the main listener, kept so that it can be reported
  // after that listener ended.
  std::atomic<int> mainPort{0};
  std::string mainAddress;
  bool stopDone = false;
  std::int32_t connectionsAtLastTick = 0;  // only touched by the server thread
  int trimTicks = 0;                       // only touched by the server thread

 private:
  void StartListeners(const std::string& host, const std::string& ports, int port);
  bool StartListener(const std::string& host, int port, int& started);
};
