/*
 * Tunes glibc's allocator: trims free memory and caps its arenas.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace platform {
void ReleaseFreeMemory() { (void)malloc_trim(0); }

void LimitHeapArenas(int arenas) { (void)mallopt(M_ARENA_MAX, arenas); }
}  // namespace platform
