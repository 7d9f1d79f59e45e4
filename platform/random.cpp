#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>

namespace platform {

bool RandomBytes(void* buffer, std::size_t n) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  std::size_t got = 0;
  while (got < n) {
    // Large requests may come back short or interrupted; both go on.
    const ssize_t part = ::getrandom(bytes + got, n - got, 0);
    if (part < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    got += static_cast<std::size_t>(part);
  }
  return true;
}

}  // namespace platform
