/*
 * Keeps the collections' running counts and ties a read iterator's shared lock to its lifetime:
 * the constructor takes it, and the destructor releases it only if it was taken.
 */
#include "runtime/locked_collections.h"

void QueueStats::Added() {
  std::int32_t now = count.fetch_add(1, std::memory_order_relaxed) + 1;
  total.fetch_add(1, std::memory_order_relaxed);
  if (now > peak.load(std::memory_order_relaxed)) peak.store(now, std::memory_order_relaxed);
}

void QueueStats::Removed() { count.fetch_sub(1, std::memory_order_relaxed); }

CollectionLock::CollectionLock(CollectionLock* target) : target(target) {
  if (target) holding = target->Lock(kLockShared, false);
}

CollectionLock::~CollectionLock() {
  if (holding) target->Unlock(kLockShared);
}
