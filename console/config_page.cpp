#include "console/config_page.h"

#include <chrono>
#include <cctype>

#include "host/nt_service.h"
#include "platform/name_resolution.h"
#include "platform/socket.h"
#include "runtime/server_registry.h"

namespace config {
namespace {

// Whether a TCP socket can be bound to port 80 on the host name's address
// (any address without one): the web server then takes the usual port.
bool CanBindPort80(const std::string& hostName) {
  std::uint32_t address = net::kAnyAddress;
  if (!hostName.empty()) {
    if (std::isdigit(static_cast<unsigned char>(hostName[0]))) {
      if (!net::ParseDottedAddress(hostName, &address)) return false;
    } else {
      std::vector<std::uint32_t> found;
      if (net::ResolveName(hostName, &found, nullptr) != 0 || found.empty()) return false;
      address = found.front();
    }
  }
  int fd = net::CreateTcpSocket();
  if (fd < 0) return false;
  const bool bound = net::Bind(fd, address, 80);
  net::Close(fd);
  return bound;
}

const auto processStart = std::chrono::steady_clock::now();

HostState Defaults() {
  HostState state;
  state.ircServerRunning = [] { return ServerRegistry::IsRunning(ServerRegistry::kIrc); };
  state.serviceRunning = [] { return IsServiceRunning(); };
  state.installService = [] { InstallService(); };
  state.removeService = [] { RemoveService(); };
  state.canBindPort80 = CanBindPort80;
  // The configuration stamps are compared with real seconds by every
  // reader, so they are never taken from a scaled clock.
  state.now = [] { return std::time(nullptr); };
  state.processMs = [] {
    return (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                             processStart)
        .count();
  };
  return state;
}

}  // namespace

HostState& Host() {
  static HostState state = Defaults();
  return state;
}

void ResetHost() { Host() = Defaults(); }

bool ChatServerRunning() { return Host().ircServerRunning() || Host().serviceRunning(); }

}  // namespace config
