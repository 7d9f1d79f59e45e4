// Runs one server thread under a thread manager of its own, the way the host
// runs the four servers, for tests of a single server.
#pragma once

#include <chrono>
#include <thread>

#include "runtime/server_thread.h"
#include "runtime/thread.h"

class ServerRun {
 public:
  // Starts server (which deletes itself when its thread ends) and waits
  // until its thread runs.
  explicit ServerRun(ServerThread* server) : server_(server) { manager_.StartThread(server, true); }
  ~ServerRun() { Stop(); }
  ServerRun(const ServerRun&) = delete;
  ServerRun& operator=(const ServerRun&) = delete;

  // Waits until the server's start-up has finished (listeners started,
  // settings read); false at the deadline.
  bool WaitStarted(int timeoutMs = 30000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (server_->startTime.load() == 0) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Asks the server to stop and waits until its thread has ended; the server
  // object is gone afterwards.
  bool Stop() {
    if (!stopped_) stopped_ = manager_.StopAll(120);
    return stopped_;
  }

  ThreadManager& manager() { return manager_; }

 private:
  ThreadManager manager_;
  ServerThread* server_;
  bool stopped_ = false;
};
