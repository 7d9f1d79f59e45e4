// The machine's own name, as the system knows it.
#pragma once

#include <string>

namespace platform {

// The machine's host name, at most 64 characters (the system's own limit);
// empty when it cannot be read.
std::string HostName();

}  // namespace platform
