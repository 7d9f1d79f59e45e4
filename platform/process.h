// This process as a whole: its id, and leaving it at once.
#pragma once

namespace platform {

// The process id, by which other processes and the operator name this one.
long ProcessId();

// Ends the process with code at once: no destructors of static objects, no
// exit handlers, no flushing of stdio's buffers.
[[noreturn]] void ExitNow(int code);

}  // namespace platform
