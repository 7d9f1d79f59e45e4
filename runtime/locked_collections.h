// Thread-safe containers for the runtime's shared registries and queues: a
// hash map (LockedMap) and a list (LockedList), each with its own
// reader/writer lock and count, total and peak statistics, and a read
// iterator that holds the collection's lock shared while it walks.
//
// The concrete collections are instances of these templates, defined by the
// code that owns them, for example
//   using ConnMap = LockedMap<int, Connection*>;
//   using ListenerQueue = LockedList<Connection*>;
//
// Every operation locks nested (LockGuard), so a thread that already holds
// the collection's lock in a strong enough mode may call them; the iterators
// lock non-nested, so a thread that walks a collection must not hold its lock
// already, and may not change the collection while it walks.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <utility>

#include "runtime/locks.h"

// Entries now, entries ever added, highest count. Written only under the
// collection's exclusive lock; readable without it (a snapshot).
struct QueueStats {
  std::atomic<std::int32_t> count{0};
  std::atomic<std::int32_t> total{0};
  std::atomic<std::int32_t> peak{0};

  void Added();
  void Removed();
};

// The lock part of a collection, and the base of its read iterators.
// Locking a collection (Lock()/Unlock()) means taking it exclusively.
class CollectionLock : public RWLock {
 public:
  // A collection's own lock part.
  CollectionLock() = default;
  // A read iterator over target: takes target's lock shared, not nested.
  explicit CollectionLock(CollectionLock* target);
  // An iterator releases the shared lock it holds on its target.
  ~CollectionLock() override;

  // The collection whose lock this iterator holds; null in a collection's
  // own lock part.
  CollectionLock* GetTarget() const { return target; }

 private:
  CollectionLock* target = nullptr;
  bool holding = false;
};

// A hash map from Key to Value (a pointer or an integer), under its own lock.
template <typename Key, typename Value>
class LockedMap : public CollectionLock {
  using Map = std::unordered_map<Key, Value>;

 public:
  explicit LockedMap(int hashSize = 31) { map.rehash(hashSize > 0 ? hashSize : 1); }

  // Stores value under key, replacing an earlier one; the statistics count
  // only a key that was new.
  void SetAt(const Key& key, Value value) {
    LockGuard guard(this, kLockExclusive);
    auto [it, added] = map.insert_or_assign(key, value);
    (void)it;
    if (added) stats.Added();
  }

  // Whether a key was removed.
  bool RemoveKey(const Key& key) {
    LockGuard guard(this, kLockExclusive);
    if (map.erase(key) == 0) return false;
    stats.Removed();
    return true;
  }

  // The value stored under key; a value-initialised Value (null) when absent.
  Value Lookup(const Key& key) {
    Value value{};
    Lookup(key, value);
    return value;
  }
  // Whether key is present; its value goes to value.
  bool Lookup(const Key& key, Value& value) {
    LockGuard guard(this, kLockShared);
    auto it = map.find(key);
    if (it == map.end()) return false;
    value = it->second;
    return true;
  }

  int GetCount() {
    LockGuard guard(this, kLockShared);
    return static_cast<int>(map.size());
  }
  bool IsEmpty() { return GetCount() == 0; }

  std::int32_t GetStatsCount() const { return stats.count.load(std::memory_order_relaxed); }
  std::int32_t GetTotal() const { return stats.total.load(std::memory_order_relaxed); }
  std::int32_t GetPeak() const { return stats.peak.load(std::memory_order_relaxed); }

  // Read iterator, built on the stack:
  //   ThreadMap::Iterator it(idleMap);
  //   while (Thread* t = it.GetNext()) ...
  // While it exists the map cannot change. Order is unspecified.
  class Iterator : public CollectionLock {
   public:
    explicit Iterator(LockedMap& target) : CollectionLock(&target), map(target.map) {
      GetStartPosition();
    }
    // Rewinds; false when the map holds no entries (no start position).
    bool GetStartPosition() {
      cursor = map.begin();
      return cursor != map.end();
    }
    // The next value, a value-initialised Value (null) at the end.
    Value GetNext() {
      Key key{};
      Value value{};
      GetNext(key, value);
      return value;
    }
    // The next association; false at the end.
    bool GetNext(Key& key, Value& value) {
      if (cursor == map.end()) return false;
      key = cursor->first;
      value = cursor->second;
      ++cursor;
      return true;
    }

   private:
    const Map& map;  // GUARDED_BY(target's lock, held shared)
    typename Map::const_iterator cursor;
  };

 private:
  Map map;  // GUARDED_BY(this)
  QueueStats stats;
};

// A list of T (a pointer), under its own lock.
template <typename T>
class LockedList : public CollectionLock {
  using List = std::list<T>;

 public:
  LockedList() = default;

  void AddTail(T element) {
    LockGuard guard(this, kLockExclusive);
    list.push_back(element);
    stats.Added();
  }
  void AddHead(T element) {
    LockGuard guard(this, kLockExclusive);
    list.push_front(element);
    stats.Added();
  }
  // The first element, removed; a value-initialised T (null) when the list
  // is empty, which changes no statistic.
  T RemoveHead() {
    LockGuard guard(this, kLockExclusive);
    if (list.empty()) return T{};
    T element = list.front();
    list.pop_front();
    stats.Removed();
    return element;
  }
  // The first element without removing it; null when empty.
  T GetHead() {
    LockGuard guard(this, kLockShared);
    return list.empty() ? T{} : list.front();
  }

  int GetCount() {
    LockGuard guard(this, kLockShared);
    return static_cast<int>(list.size());
  }
  bool IsEmpty() { return GetCount() == 0; }

  std::int32_t GetStatsCount() const { return stats.count.load(std::memory_order_relaxed); }
  std::int32_t GetTotal() const { return stats.total.load(std::memory_order_relaxed); }
  std::int32_t GetPeak() const { return stats.peak.load(std::memory_order_relaxed); }

  // Read iterator from head to tail, built on the stack; while it exists the
  // list cannot change.
  class Iterator : public CollectionLock {
   public:
    explicit Iterator(LockedList& target) : CollectionLock(&target), list(target.list) {
      GetStartPosition();
    }
    // Rewinds to the head; false when the list is empty.
    bool GetStartPosition() {
      cursor = list.begin();
      return cursor != list.end();
    }
    // The next element, null at the end.
    T GetNext() {
      T element{};
      GetNext(element);
      return element;
    }
    // false at the end.
    bool GetNext(T& element) {
      if (cursor == list.end()) return false;
      element = *cursor++;
      return true;
    }

   private:
    const List& list;  // GUARDED_BY(target's lock, held shared)
    typename List::const_iterator cursor;
  };

 private:
  List list;  // GUARDED_BY(this)
  QueueStats stats;
};
