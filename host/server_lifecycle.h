// The process-wide server manager that runs the four server threads, and the
// objects that must outlive every server thread.
#pragma once

#include "runtime/thread.h"

// Runs the four server threads; clears a server's process-wide pointer
// (runtime/server_registry.h) when its thread has ended.
class CServerManager : public ThreadManager {
 public:
  CServerManager();
  ~CServerManager() override;
  void OnThreadExit(Thread* thread) override;
};

// The one server manager of the process.
CServerManager& ServerManager();

// Constructs the process-wide objects in their order (the server manager,
// the IRC configuration and the user and room tables), so that they are
// destroyed in reverse order at exit, after the servers have ended.
void ConstructProcessObjects();
