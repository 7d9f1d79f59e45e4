/*
 * Keeps named entries reachable in two ways at once: a bucket chain serves lookups by lower-case
 * key, and a doubly linked list serves walks. Add and Remove update both together, and a sorted
 * table also maintains an ordered map that yields a new entry's list neighbours. Add, Remove and
 * Find report failure until Init has made the buckets. Bucket and map position both derive from
 * the key, so Rename unlinks an entry before changing it.
 */
#include "runtime/hash_table.h"

#include <iterator>

// ---- HashEntry ----

HashEntry::HashEntry(const std::string& key, HashTable* table)
    : key(ToLower(key)), name(key), table(table) {
  if (table) table->Add(this);
}

HashEntry::~HashEntry() {
  if (table) table->Remove(this);
}

bool HashEntry::IsInTable() const { return linked; }

void HashEntry::SetKey(const std::string& newKey) {
  key = ToLower(newKey);
  name = newKey;
}

// ---- HashTable ----

HashTable::HashTable(int size, bool sorted, bool ownLock)
    : size(size > 0 ? size : 1), sorted(sorted), ownLock(ownLock) {}

// Runs while the members still exist, because each deleted entry's destructor calls back into
// Remove.
HashTable::~HashTable() { Clear(); }

std::uint32_t HashTable::HashKey(std::string_view lowerKey) {
  std::uint32_t h = 0;
  for (char c : lowerKey) {
    // The signed cast fixes the result whatever the platform's plain char is: byte 0xE9 counts as
    // -23, wrapping modulo 2^32. For "ab", h goes from 97 to 97 * 16 + 98 = 1650.
    h = (h << 4) + static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(c)));
    std::uint32_t g = h & 0xF0000000u;
    // Folds the top four bits back into bits 4 to 7, so h stays below 2^28 after each byte.
    if (g != 0) h = (h & 0x0FFFFFFFu) ^ (g >> 24);
  }
  return h;
}

std::uint32_t HashTable::BucketOf(std::string_view lowerKey) const {
  // The constructor raises size to at least 1, so this never divides by zero.
  return HashKey(lowerKey) % static_cast<std::uint32_t>(size);
}

void HashTable::DetachAll() {
  for (HashEntry* e = head; e;) {
    HashEntry* next = e->listNext;
    e->chainNext = e->listNext = e->listPrev = nullptr;
    e->linked = false;
    e = next;
  }
  head = nullptr;
  order.clear();
}

void HashTable::Init() {
  // Entries of an earlier use would keep pointers into the old buckets.
  DetachAll();
  count.Set(0);
  peak.Set(0);
  longestChain.store(0, std::memory_order_relaxed);
  usedBuckets = 0;
  buckets.assign(static_cast<std::size_t>(size), nullptr);
  if (ownLock && !lock) lock = std::make_unique<RWLock>();
}

void HashTable::LinkIntoList(HashEntry* entry) {
  HashEntry* before = nullptr;  // the entry to insert in front of; null = at the end
  HashEntry* after = nullptr;   // the entry to insert behind
  if (sorted) {
    // The map's key is a view into entry->key, so that string must stay unchanged until
    // UnlinkFromList erases it. Add has already refused duplicates.
    auto [it, inserted] = order.emplace(entry->key, entry);
    (void)inserted;
    // With "anna" and "carl" listed, "bert" goes before "carl"; "dora" has no successor and goes
    // behind "carl".
    auto next = std::next(it);
    if (next != order.end()) {
      before = next->second;
    } else if (it != order.begin()) {
      after = std::prev(it)->second;
    }
  } else {
    before = head;
  }
  if (before) {
    entry->listNext = before;
    entry->listPrev = before->listPrev;
    if (before->listPrev) {
      before->listPrev->listNext = entry;
    } else {
      head = entry;
    }
    before->listPrev = entry;
  } else if (after) {
    entry->listPrev = after;
    entry->listNext = nullptr;
    after->listNext = entry;
  } else {
    head = entry;
  }
}

void HashTable::UnlinkFromList(HashEntry* entry) {
  if (entry->listPrev) {
    entry->listPrev->listNext = entry->listNext;
  } else {
    head = entry->listNext;
  }
  if (entry->listNext) entry->listNext->listPrev = entry->listPrev;
  if (sorted) order.erase(entry->key);
}

bool HashTable::Add(HashEntry* entry) {
  if (buckets.empty() || !entry || entry->linked) return false;
  std::uint32_t bucket = BucketOf(entry->key);
  for (HashEntry* e = buckets[bucket]; e; e = e->chainNext)
    if (e->key == entry->key) return false;
  if (!buckets[bucket]) ++usedBuckets;
  entry->chainNext = buckets[bucket];
  buckets[bucket] = entry;
  LinkIntoList(entry);
  entry->linked = true;
  if (count.Increment() + 1 > peak.Get()) peak.Increment();
  total.Increment();
  return true;
}

int HashTable::Remove(HashEntry* entry) {
  if (buckets.empty() || !entry || !entry->linked) return -1;
  // Walks the links rather than the entries, so removing the first of a chain rewrites the bucket
  // slot without a special case.
  HashEntry** link = &buckets[BucketOf(entry->key)];
  while (*link && *link != entry) link = &(*link)->chainNext;
  if (!*link) return -1;
  *link = entry->chainNext;
  UnlinkFromList(entry);
  entry->chainNext = entry->listNext = entry->listPrev = nullptr;
  entry->linked = false;
  count.Decrement();
  return 0;
}

bool HashTable::Rename(HashEntry* entry, const std::string& newKey) {
  if (!entry || Find(newKey)) return false;
  std::string oldName = entry->name;
  bool wasIn = Remove(entry) == 0;
  // Add counts the entry a second time, so this keeps a rename from raising total.
  if (wasIn) total.Decrement();
  entry->SetKey(newKey);
  if (!Add(entry)) {
    entry->SetKey(oldName);
    if (wasIn) Add(entry);
  }
  return true;
}

HashEntry* HashTable::Find(std::string_view key) const {
  if (buckets.empty()) return nullptr;
  std::string lower = ToLower(key);
  // Counts entries stepped over: a hit on the third gives 2, a miss in a chain of three gives 3.
  int passed = 0;
  HashEntry* found = nullptr;
  for (HashEntry* e = buckets[BucketOf(lower)]; e; e = e->chainNext) {
    if (e->key == lower) {
      found = e;
      break;
    }
    ++passed;
  }
  int longest = longestChain.load(std::memory_order_relaxed);
  // Readers may race here. A failed exchange reloads longest, so the loop ends once another thread
  // has stored a value at least as large as passed.
  while (passed > longest &&
         !longestChain.compare_exchange_weak(longest, passed, std::memory_order_relaxed)) {
  }
  return found;
}

void HashTable::GetStats(std::string& out) const {
  out = Format("HashTable stats: Longest collision chain: %i...Ratio of used slots/total slots:%i/%i",
               GetLongestChain(), usedBuckets, size);
}

void HashTable::Clear() {
  while (HashEntry* entry = head) {
    // Unlink first, so that the list shrinks even if an entry's destructor
    // does not reach its base's removal.
    Remove(entry);
    // The base destructor's own Remove returns -1 here, as linked is already false.
    delete entry;
  }
  // Still usable afterwards: callers clear a process-wide table between
  // uses without knowing whether anyone will Init it again.
  buckets.assign(buckets.empty() ? 0 : static_cast<std::size_t>(size), nullptr);
  usedBuckets = 0;
  order.clear();
}

// ---- TableLockGuard ----

TableLockGuard::TableLockGuard(HashTable* table, int mode) : table(table), mode(mode) {}

TableLockGuard::~TableLockGuard() {
  while (count > 0) Release();
}

void TableLockGuard::Acquire() {
  // Without a table or lock the guard still counts, but taken stays false and Release unlocks
  // nothing.
  if (++count == 1 && table && table->GetLock()) taken = table->GetLock()->Lock(mode, false);
}

void TableLockGuard::Release() {
  if (count <= 0) return;
  if (--count == 0 && taken) {
    taken = false;
    table->GetLock()->Unlock(mode);
  }
}

std::string GetServicesDiagnosticsChannel() { return "#SERVICES-DIAGNOSTICS"; }
