// The directory publisher's thread ("Admin"). It listens on no port. The
// publishing itself (notices to the directory host) comes with the directory
// publisher; until then the thread starts, ticks and stops with the other
// servers and publishes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/server_thread.h"

class AdminServer : public ServerThread {
 public:
  // No registry sub-key of its own: the settings key is the name, "Admin".
  explicit AdminServer(const std::string& name = "Admin");

  // The publishing settings, empty until the publisher loads them.
  std::string directoryHost;
  int directoryPort = 0;
  // Seconds between two regular notices.
  std::atomic<int> publishInterval{60};
  // The directory accepted the last "up" notice.
  std::atomic<bool> listed{false};
  // The thread is stopping: the next notice is a "down".
  std::atomic<bool> publishStopping{false};

  // No outgoing notices are made yet, so no connection is ever asked for.
  Connection* CreateConnection(int outgoing) override;
  // 0: the publisher never listens, whatever the "Admin" key holds.
  std::uint16_t GetDefaultPort() override;
  void OnStopping() override;
};
