/*
 * Checks a map and a list that carry their own lock and keep count, total and peak statistics.
 * Single operations lock for themselves, while an iterator holds the shared lock for as long as it
 * lives, so a thread has to let its iterator go before it changes the collection. The first tests
 * fix the results and the statistics, the death tests fix which nested requests abort, and the
 * contention tests compare contents with counters under many threads.
 */
#include "runtime/locked_collections.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <set>
#include <thread>
#include <vector>

namespace {

using IntMap = LockedMap<int, int*>;
using IntList = LockedList<int*>;

// Only the addresses serve as distinct values; the integers are not read.
int slots[8];

// The expected values come first, then the actual ones, both as count, total, peak.
void ExpectStats(int count, int total, int peak, std::int32_t gotCount, std::int32_t gotTotal,
                 std::int32_t gotPeak) {
  EXPECT_EQ(count, gotCount);
  EXPECT_EQ(total, gotTotal);
  EXPECT_EQ(peak, gotPeak);
}

TEST(LockedMapTest, StatisticsCountNewKeysAndRemovalsOnly) {
  IntMap map;
  map.SetAt(1, &slots[1]);
  map.SetAt(2, &slots[2]);
  map.SetAt(1, &slots[3]);  // replaces
  EXPECT_EQ(&slots[3], map.Lookup(1));
  ExpectStats(2, 2, 2, map.GetStatsCount(), map.GetTotal(), map.GetPeak());

  EXPECT_TRUE(map.RemoveKey(1));
  // Removing a missing key returns false and must not lower the count a second time.
  EXPECT_FALSE(map.RemoveKey(1));
  EXPECT_EQ(nullptr, map.Lookup(1));
  ExpectStats(1, 2, 2, map.GetStatsCount(), map.GetTotal(), map.GetPeak());

  // The count returns to 2, which only equals the old peak, while the total goes on to 3.
  map.SetAt(5, &slots[5]);
  EXPECT_EQ(2, map.GetCount());
  EXPECT_FALSE(map.IsEmpty());
  ExpectStats(2, 3, 2, map.GetStatsCount(), map.GetTotal(), map.GetPeak());

  int* value = &slots[0];
  // This form reports success separately from the value, so a stored null can be told from a
  // missing key; the one-argument form returns null for a missing key.
  EXPECT_FALSE(map.Lookup(9, value));
  EXPECT_TRUE(map.Lookup(5, value));
  EXPECT_EQ(&slots[5], value);
}

TEST(LockedMapTest, IteratorYieldsEveryValueAndNothingOnAnEmptyMap) {
  IntMap map(7);
  {
    // The inner block ends this iterator's shared hold; otherwise the SetAt calls below would
    // abort.
    IntMap::Iterator it(map);
    EXPECT_FALSE(it.GetStartPosition());
    EXPECT_EQ(nullptr, it.GetNext());
  }
  for (int i = 0; i < 6; ++i) map.SetAt(i, &slots[i]);
  std::set<int*> seen;
  IntMap::Iterator it(map);
  EXPECT_EQ(1, map.HeldMode());
  while (int* v = it.GetNext()) seen.insert(v);
  EXPECT_EQ(6u, seen.size());
  // Rewinds the iterator after the first walk ran to its end, under the same hold.
  ASSERT_TRUE(it.GetStartPosition());
  int key = -1;
  int* value = nullptr;
  int pairs = 0;
  while (it.GetNext(key, value)) {
    EXPECT_EQ(&slots[key], value);
    ++pairs;
  }
  EXPECT_EQ(6, pairs);
}

TEST(LockedMapTest, IteratorReleasesTheSharedLock) {
  IntMap map;
  { IntMap::Iterator it(map); }
  EXPECT_EQ(0, map.HeldMode());
  EXPECT_EQ(0, map.GetReaders());
  map.SetAt(1, &slots[1]);  // would abort if the iterator's hold had stayed
}

// The recipient-marking pattern: look up under an update hold and upgrade
// only to record; the map's own operations run nested inside it.
TEST(LockedMapTest, OperationsRunNestedInsideAnUpgradedUpdateHold) {
  LockedMap<int, int> recipients(31);
  ASSERT_TRUE(recipients.Lock(2, false));
  // A missing key gives a zero value, here 0, which the caller can take as "not marked yet".
  EXPECT_EQ(0, recipients.Lookup(7));
  ASSERT_TRUE(recipients.Upgrade());
  recipients.SetAt(7, -1);
  // After the upgrade the hold is released as mode 3, not as the mode 2 it was taken in.
  EXPECT_TRUE(recipients.Unlock(3));
  EXPECT_EQ(-1, recipients.Lookup(7));
  EXPECT_EQ(1, recipients.GetTotal());
}

TEST(LockedListTest, HeadAndTailOrderAndStatistics) {
  IntList list;
  EXPECT_EQ(nullptr, list.RemoveHead());
  ExpectStats(0, 0, 0, list.GetStatsCount(), list.GetTotal(), list.GetPeak());
  EXPECT_TRUE(list.IsEmpty());

  list.AddTail(&slots[2]);
  // The list grows as 2, then 1 2, then 1 2 3.
  list.AddHead(&slots[1]);
  list.AddTail(&slots[3]);
  EXPECT_EQ(&slots[1], list.GetHead());
  {
    std::vector<int*> walked;
    IntList::Iterator it(list);
    while (int* e = it.GetNext()) walked.push_back(e);
    EXPECT_EQ((std::vector<int*>{&slots[1], &slots[2], &slots[3]}), walked);
  }
  EXPECT_EQ(&slots[1], list.RemoveHead());
  EXPECT_EQ(&slots[2], list.RemoveHead());
  // Two of three elements are gone: the count falls to 1, while total and peak stay at 3.
  ExpectStats(1, 3, 3, list.GetStatsCount(), list.GetTotal(), list.GetPeak());
  list.AddTail(&slots[4]);
  EXPECT_EQ(2, list.GetCount());
  ExpectStats(2, 4, 3, list.GetStatsCount(), list.GetTotal(), list.GetPeak());
}

TEST(LockedCollectionsDeathTest, ChangingWhileWalkingAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        IntMap map;
        map.SetAt(1, &slots[1]);
        IntMap::Iterator it(map);
        map.RemoveKey(1);
      },
      "stronger mode requested");
  // The list's plain Lock does not nest with an iterator in the same thread, even though both
  // belong to one holder.
  EXPECT_DEATH(
      {
        IntList list;
        list.Lock();
        IntList::Iterator it(list);
      },
      "requested again by its holder");
}

// Writers add and remove their own keys while readers look up and walk; at
// the end the map holds exactly what the writers left, and the statistics
// agree with it.
TEST(LockedMapContentionTest, ReadersAndWritersKeepTheMapConsistent) {
  LockedMap<int, long> map;
  constexpr int kWriters = 6, kReaders = 6, kKeys = 400;
  std::atomic<bool> wrong{false};
  std::atomic<int> writersLeft{kWriters};
  std::latch start(kWriters + kReaders);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      for (int round = 0; round < 5; ++round) {
        // Each writer has its own range of 400 keys, and a value is three times its key, so a
        // reader can check a pair without knowing who wrote it.
        for (int k = 0; k < kKeys; ++k) map.SetAt(w * kKeys + k, long(w * kKeys + k) * 3);
        // Even keys go, odd ones stay. Later rounds therefore replace 200 keys and add 200 new
        // ones.
        for (int k = 0; k < kKeys; k += 2) map.RemoveKey(w * kKeys + k);
      }
      writersLeft.fetch_sub(1);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      start.arrive_and_wait();
      do {
        long v = 0;
        int key = (r * 97) % (kWriters * kKeys);
        // The key may be absent at this moment, so the value is compared only after a successful
        // lookup.
        if (map.Lookup(key, v) && v != long(key) * 3) wrong = true;
        LockedMap<int, long>::Iterator it(map);
        int k = 0, n = 0;
        while (it.GetNext(k, v)) {
          if (v != long(k) * 3) wrong = true;
          ++n;
        }
        // The walk holds the lock, so its length is the count right now.
        if (n != map.GetCount()) wrong = true;
      } while (writersLeft.load() > 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(wrong.load());
  EXPECT_EQ(kWriters * kKeys / 2, map.GetCount());
  EXPECT_EQ(map.GetCount(), map.GetStatsCount());
  // Per writer 400 new keys in the first round and 200 in each of the other four: 1200, and 7200
  // for all six.
  EXPECT_EQ(kWriters * (kKeys + 4 * kKeys / 2), map.GetTotal());
  EXPECT_GE(map.GetPeak(), kWriters * kKeys / 2);
}

// Producers and consumers on one queue: every element comes out exactly once.
TEST(LockedListContentionTest, EveryElementIsTakenExactlyOnce) {
  constexpr int kProducers = 4, kConsumers = 4, kEach = 3000;
  std::vector<int> items(kProducers * kEach);
  // Atomics cannot be copied, so the vector is built at its full size, with every counter starting
  // at zero.
  std::vector<std::atomic<int>> taken(items.size());
  LockedList<int*> queue;
  std::atomic<int> producersLeft{kProducers};
  std::latch start(kProducers + kConsumers);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      start.arrive_and_wait();
      for (int i = 0; i < kEach; ++i) {
        int* item = &items[p * kEach + i];
        // Both ends are used, so the test relies on no order, only on each element coming out
        // once.
        if (i % 2) {
          queue.AddTail(item);
        } else {
          queue.AddHead(item);
        }
      }
      producersLeft.fetch_sub(1);
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      for (;;) {
        // Must be read before RemoveHead. Read afterwards, a producer could add its last element
        // between the empty result and the check, and the consumers could leave with that element
        // still queued.
        bool done = producersLeft.load() == 0;
        int* item = queue.RemoveHead();
        if (item) {
          // The pointer's distance from the start of items is the element's index.
          taken[item - items.data()].fetch_add(1);
        } else if (done) {
          break;
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (size_t i = 0; i < taken.size(); ++i) ASSERT_EQ(1, taken[i].load()) << i;
  EXPECT_TRUE(queue.IsEmpty());
  EXPECT_EQ(0, queue.GetStatsCount());
  EXPECT_EQ(kProducers * kEach, queue.GetTotal());
}

}  // namespace
