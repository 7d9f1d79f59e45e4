// The process's free heap memory.
#pragma once

namespace platform {
// Gives memory the allocator holds free back to the system, so that a burst
// of connections that has gone does not stay in the resident size.
void ReleaseFreeMemory();
// Before the first thread: a few heaps shared by all threads rather than
// one per thread, which a burst of workers would each leave partly used.
void LimitHeapArenas(int arenas);
}  // namespace platform
