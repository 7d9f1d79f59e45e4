#include "platform/host_name.h"

#include <unistd.h>

#include <climits>

namespace platform {

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name) != 0) return std::string();
  // POSIX leaves a name that was cut to fit without its end.
  name[HOST_NAME_MAX] = '\0';
  return name;
}

}  // namespace platform
