#include "platform/this_thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace platform {

ThreadId CurrentThreadId() { return ::gettid(); }

void ShiftCurrentThreadPriority(int steps) {
  // On Linux the nice value of a thread id is the thread's own.
  const pid_t tid = ::gettid();
  const int current = ::getpriority(PRIO_PROCESS, tid);
  const int wanted = std::clamp(current - steps * 5, -20, 19);
  (void)::setpriority(PRIO_PROCESS, tid, wanted);
}

}  // namespace platform
