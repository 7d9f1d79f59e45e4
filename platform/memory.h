// The process's free heap memory.
#pragma once

namespace platform {
// Gives memory the allocator holds free back to the system, so that a burst
// of connections that has gone does not stay in the resident size.
void ReleaseFreeMemory();
}  // namespace platform
