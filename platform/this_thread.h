// The calling thread as the system schedules it: its id and its priority.
#pragma once

namespace platform {

// The system's id of a thread: unique among the threads alive, never 0, and
// the id the system's own tools (ps, /proc) show.
using ThreadId = int;
ThreadId CurrentThreadId();

// Moves the calling thread's priority by steps (positive is higher), five
// nice levels a step, kept within the system's range. A step the process may
// not take (a rise without the privilege for it) leaves the priority as it
// was, silently.
void ShiftCurrentThreadPriority(int steps);

}  // namespace platform
