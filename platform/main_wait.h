// The main thread's wait and the stop signals it takes. Besides its own
// ticks, the main window serves the stop signals (SIGTERM, SIGINT, SIGHUP)
// and one descriptor (the instance socket). The signals are taken as data (a
// signalfd), so that they arrive in order with everything else the loop does
// instead of interrupting it.
#pragma once

#include <vector>

namespace platform {

// Before the first thread exists, so that every thread inherits it: the stop
// signals are blocked, so that they reach the process only through a
// MainWait, and SIGPIPE is ignored, so that a peer that closes its end never
// kills the process.
void PrepareProcessSignals();

class MainWait {
 public:
  struct Wakeup {
    bool failed = false;       // the wait itself failed: the loop cannot go on
    bool readable = false;     // the caller's descriptor is readable
    std::vector<int> stopSignals;  // the stop signals taken, each as it was read (not "signals", a word Qt takes)
  };

  MainWait() = default;
  ~MainWait();
  MainWait(const MainWait&) = delete;
  MainWait& operator=(const MainWait&) = delete;

  // Waits up to timeoutMs (0: do not block) for a stop signal or for fd (-1:
  // none) to become readable. An interrupted wait returns with nothing. When
  // the signals cannot be taken as data (no descriptor left for them), the
  // wait goes on without them.
  Wakeup Wait(int fd, int timeoutMs);

  // The descriptor that becomes readable when a stop signal waits, for a
  // loop of another kind (the desktop's) to watch; -1 when the signals
  // cannot be taken as data. That loop then calls Wait(fd, 0).
  int SignalFd();

 private:
  int signalFd_ = -1;
};

}  // namespace platform
