// A thread that owns one socket of a server: a listening socket on one port,
// or, for the server's own part, a socket that never listens. It accepts and
// opens connections, creates the accepting end of direct in-process links,
// and owns every connection it made: their socket notifications arrive on
// its thread (its epoll set), and it deletes each one after its worker has
// finished closing it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "runtime/locked_collections.h"
#include "runtime/locks.h"
#include "runtime/socket_util.h"
#include "runtime/thread.h"

class Connection;
class ServerThread;

using ListenerQueue = LockedList<Connection*>;

// How a listener's opening went, kept apart from the listener because a
// listener that cannot open its port ends and is deleted at once.
class ListenerOpenResult {
 public:
  void Set(bool opened, const std::string& boundName);
  // Waits (no limit: the opening always finishes) and returns whether the
  // port was opened.
  bool Wait();
  std::string GetBoundName();

 private:
  std::mutex lock;
  std::condition_variable changed;
  bool finished = false;  // GUARDED_BY(lock)
  bool opened = false;    // GUARDED_BY(lock)
  std::string boundName;  // GUARDED_BY(lock)
};

class Listener : public Thread, public Socket {
 public:
  // host null or empty: all addresses. port 0: the socket never listens.
  Listener(ServerThread* server, const char* host, int port);
  // Waits until no live connection is left.
  ~Listener() override;

  bool InitInstance() override;
  // stopping = 1, then a posted wake-up; the thread ends once its last
  // connection is gone.
  void Quit() override;
  bool Process() override;
  bool OnTimer() override;

  virtual int GetPort();
  // Quit, then waits up to seconds (-1 = no limit) for the last connection
  // to go; true when none is left.
  virtual bool Shutdown(int seconds);
  virtual void ForceStop();

  // A connection's worker hands it over once it has finished closing.
  void ConnectionClosed(Connection* connection);
  // Another server's connection asks for the accepting end of a direct link.
  void RequestDirect(Connection* requester);

  // An outgoing connection owned by this listener (the server's own part).
  // Call on this listener's thread.
  bool Connect(const char* host, int port, int context);
  // The requesting end of a direct link to peer's server. Call on this
  // listener's thread. Always true.
  bool OpenDirect(Listener* peer, int context);

  // Set before the listener is started; told how the opening went.
  void SetOpenResult(std::shared_ptr<ListenerOpenResult> result) { openResult = std::move(result); }

  ServerThread* GetServerThread() const { return server; }
  const std::string& GetBindHost() const { return bindHost; }
  int GetLiveConnections() const { return liveConnections.Get(); }
  bool IsStopping() const { return stopping.load(); }

  void OnAccept(int error) override;
  // Takes one waiting connection; false when none was waiting.
  bool AcceptOne();

 protected:
  // Waits on the socket window (this thread's sockets and its queue) and
  // dispatches socket notifications before queued messages are handled.
  void WaitForWork(std::int64_t realTimeoutMs) override;
  // Deletes the connections that have finished closing; creates the
  // accepting ends of requested direct links. Returns whether the thread
  // goes on (false once stopping and no connection is left).
  bool ProcessListener();
  void CreateDirect(Connection* requester);
  // Creates (and for a port, listens on) the socket; logs why not.
  bool OpenSocket();

  std::atomic<bool> stopping{false};
  int port;
  std::string bindHost;
  ServerThread* server;
  LockedCounter liveConnections;
  ListenerQueue closedQueue;
  ListenerQueue directRequests;
  std::shared_ptr<SocketWindow> window;
  std::shared_ptr<ListenerOpenResult> openResult;
};
