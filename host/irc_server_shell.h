// The "IRC" server thread as the process runs it until the IRC server itself
// is built into the process: a plain server thread with the IRC server's
// name, its registry key ("IRC") and default port (6667), so that the
// lifecycle, the ports and the services agent's in-process link all have
// their real partner. Its connections speak no IRC: they are accepted, their
// lines are read and dropped, and they close when the peer does.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/server_thread.h"

class IrcServerShell : public ServerThread {
 public:
  explicit IrcServerShell(const std::string& name = "IRC");

  // The IRC server's limit on listening ports (the services agent's rule).
  int GetMaxListeners() override;

 protected:
  Connection* CreateConnection(int outgoing) override;
  std::uint16_t GetDefaultPort() override { return 6667; }
};
