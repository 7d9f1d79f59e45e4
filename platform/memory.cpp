#include "platform/memory.h"

#include <malloc.h>

namespace platform {
void ReleaseFreeMemory() { (void)malloc_trim(0); }
}  // namespace platform
