// Random bytes from the kernel's secure source, for whatever a peer must not
// be able to guess (passwords, cookies).
#pragma once

#include <cstddef>

namespace platform {

// Fills all n bytes of buffer and returns true, or returns false (errno then
// says why); true never stands for a partial fill. Blocks only early in the
// boot, until the kernel's source is ready.
bool RandomBytes(void* buffer, std::size_t n);

}  // namespace platform
