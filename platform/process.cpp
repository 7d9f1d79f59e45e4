/*
 * Thin calls to getpid and _exit for the whole process.
 */
#include "platform/process.h"

#include <unistd.h>

namespace platform {

long ProcessId() { return static_cast<long>(::getpid()); }

void ExitNow(int code) { ::_exit(code); }

}  // namespace platform
