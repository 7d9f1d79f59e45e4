// The string-keyed dictionary of the chat server's named objects: users by
// nickname, rooms by name, registered nicknames, the members of a room.
// Keys compare without regard to (ASCII) case: every key is stored in lower
// case. Entries are intrusive: an object that lives in a table derives from
// HashEntry, adds itself to its table when constructed and removes itself
// when destroyed. Besides the hash chains the table keeps one list of all its
// entries, optionally in key order, which listings walk.
//
// The table takes no lock itself. It carries a reader/writer lock for its
// users (TableLockGuard): shared for Find and walks of the list, exclusive
// for Add, Remove, Rename and for constructing or destroying entries.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/locks.h"

class HashTable;

// Base of every hash-table entry.
class HashEntry {
 public:
  // Takes key in lower case and adds itself to table (when table is not
  // null). The add's result is not kept: an entry whose key is already
  // present stays outside the table; callers that must not create a
  // duplicate test with Find first. REQUIRES: table's lock held exclusively.
  HashEntry(const std::string& key, HashTable* table);
  // Removes itself from its table; nothing happens when it is not in it.
  virtual ~HashEntry();
  HashEntry(const HashEntry&) = delete;
  HashEntry& operator=(const HashEntry&) = delete;

  // The name in its original case (the key as given, before lower-casing).
  const std::string& GetName() const { return name; }
  // The key, lower case.
  const std::string& GetKey() const { return key; }
  HashTable* GetTable() const { return table; }
  // Whether the entry is linked into its table now.
  bool IsInTable() const;
  // The next entry of the table's list of all entries, null at the end.
  HashEntry* GetListNext() const { return listNext; }
  HashEntry* GetListPrev() const { return listPrev; }

  // New key (lower-cased) and name; only for an entry that is out of its
  // table (HashTable::Rename uses it).
  void SetKey(const std::string& newKey);

 private:
  friend class HashTable;

  std::string key;   // GUARDED_BY(table->GetLock())
  std::string name;  // GUARDED_BY(table->GetLock())
  HashTable* table;
  HashEntry* chainNext = nullptr;  // GUARDED_BY(table->GetLock())
  HashEntry* listNext = nullptr;   // GUARDED_BY(table->GetLock())
  HashEntry* listPrev = nullptr;   // GUARDED_BY(table->GetLock())
  bool linked = false;             // GUARDED_BY(table->GetLock())
};

class HashTable {
 public:
  // Stores the settings; no buckets and no lock until Init.
  HashTable(int size, bool sorted, bool ownLock);
  // Clear(), then the lock.
  virtual ~HashTable();
  HashTable(const HashTable&) = delete;
  HashTable& operator=(const HashTable&) = delete;

  // Must be called by the owner before first use: count and peak 0, an empty
  // list, zeroed statistics, a fresh array of buckets; with ownLock, a lock
  // unless the table already has one (the lock lives as long as the table,
  // since other threads may still be taking it). total keeps its value.
  // Entries still linked are detached first.
  void Init();

  // false when an entry with an equal key is present (or before Init).
  // Sorted tables list the entry before the first greater key, unsorted
  // ones at the front. REQUIRES: lock held exclusively.
  bool Add(HashEntry* entry);
  // Unlinks entry (found by identity); -1 when it is not in the table, else
  // 0. REQUIRES: lock held exclusively.
  int Remove(HashEntry* entry);
  // Gives entry a new key and places it accordingly; false, and nothing
  // changed, when Find(newKey) finds an entry (also the entry itself under
  // another case). REQUIRES: lock held exclusively.
  bool Rename(HashEntry* entry, const std::string& newKey);
  // The entry whose key equals key without regard to case; null when none.
  // REQUIRES: lock held (shared is enough).
  HashEntry* Find(std::string_view key) const;
  // The first entry of the list of all entries. REQUIRES: lock held.
  HashEntry* GetHead() const { return head; }

  // "HashTable stats: Longest collision chain: %i...Ratio of used
  // slots/total slots:%i/%i".
  void GetStats(std::string& out) const;
  // Removes and deletes every entry; the lock and the buckets stay.
  // REQUIRES: lock held exclusively, or no other thread using the table.
  void Clear();

  // The table's own lock, null without ownLock or before Init.
  RWLock* GetLock() const { return lock.get(); }
  int GetSize() const { return size; }
  bool IsSorted() const { return sorted; }
  bool HasOwnLock() const { return ownLock; }
  // Snapshots, readable without the lock.
  std::int32_t GetCount() const { return count.Get(); }
  std::int32_t GetPeak() const { return peak.Get(); }
  std::int32_t GetTotal() const { return total.Get(); }
  int GetLongestChain() const { return longestChain.load(std::memory_order_relaxed); }
  int GetUsedBuckets() const { return usedBuckets; }
  // Starts the count of entries ever added again at 0 (the console does so
  // once the servers have stopped).
  void ResetTotal() { total.Set(0); }

  // The bucket hash of a lower-case key (ELF hash over its bytes taken as
  // signed 8-bit values).
  static std::uint32_t HashKey(std::string_view lowerKey);

 private:
  std::uint32_t BucketOf(std::string_view lowerKey) const;
  void LinkIntoList(HashEntry* entry);
  void UnlinkFromList(HashEntry* entry);
  void DetachAll();

  LockedCounter count;
  LockedCounter peak;
  LockedCounter total;
  std::vector<HashEntry*> buckets;  // GUARDED_BY(lock)
  const int size;
  const bool sorted;
  const bool ownLock;
  std::unique_ptr<RWLock> lock;
  HashEntry* head = nullptr;  // GUARDED_BY(lock)
  // Written by Find under a shared lock: statistics only.
  mutable std::atomic<int> longestChain{0};
  int usedBuckets = 0;  // GUARDED_BY(lock)
  // Key order of a sorted table, so that an add finds its place in the list
  // without walking it. GUARDED_BY(lock)
  std::map<std::string_view, HashEntry*> order;
};

// Scoped holder of a HashTable's lock in mode 1 (shared) or 3 (exclusive),
// with a count of acquisitions: only the first Acquire takes the lock and
// only the last Release lets it go. It locks non-nested: a thread must not
// make a second TableLockGuard on a table whose lock it holds already.
class TableLockGuard {
 public:
  // Takes nothing yet (count 0).
  TableLockGuard(HashTable* table, int mode);
  // Releases until count is 0.
  virtual ~TableLockGuard();
  TableLockGuard(const TableLockGuard&) = delete;
  TableLockGuard& operator=(const TableLockGuard&) = delete;

  void Acquire();
  void Release();

  int GetCount() const { return count; }
  int GetMode() const { return mode; }
  HashTable* GetTable() const { return table; }

 private:
  HashTable* table;
  int count = 0;
  int mode;
  bool taken = false;  // the first Acquire took the table's lock
};

// The name of the services diagnostics room, "#SERVICES-DIAGNOSTICS".
std::string GetServicesDiagnosticsChannel();
