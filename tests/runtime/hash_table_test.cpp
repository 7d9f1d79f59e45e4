/*
 * Exercises a hash table whose keys ignore case and whose entries register themselves:
 * constructing an entry with a table adds it, destroying it takes it out. An entry sits both in a
 * bucket chain, which lookups follow, and in a table-wide list, which walks follow, so the tests
 * check lookups, list order and counters after adds, renames and removals. Init must run before a
 * table accepts entries. Threads sharing a table hold a TableLockGuard, in mode 1 to read and mode
 * 3 to change it.
 */
#include "runtime/hash_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// An entry as the chat server's records are: its own fields after the base.
struct Named : HashEntry {
  // The base constructor runs first, so the entry is already in the table before deletions is set.
  // A counter passed here must outlive the entry.
  Named(const std::string& key, HashTable* table, int* deletions = nullptr)
      : HashEntry(key, table), deletions(deletions) {}
  ~Named() override {
    if (deletions) ++*deletions;
  }
  int* deletions;
};

// Collects the keys from head to tail and checks each back link against the node just left. A
// wrong link is reported with its key, but the walk goes on.
std::vector<std::string> ListKeys(const HashTable& table) {
  std::vector<std::string> keys;
  const HashEntry* prev = nullptr;
  for (HashEntry* e = table.GetHead(); e; e = e->GetListNext()) {
    EXPECT_EQ(prev, e->GetListPrev()) << e->GetKey();
    keys.push_back(e->GetKey());
    prev = e;
  }
  return keys;
}

// Entries declared in a test body are destroyed before this member, so their destructors still
// find a live table.
class HashTableTest : public ::testing::Test {
 protected:
  HashTableTest() : table(31, true, true) { table.Init(); }
  HashTable table;
};

TEST_F(HashTableTest, KeysAreCaseInsensitiveAndNamesKeepTheirCase) {
  Named alice("Alice", &table);
  // A key that differs only in case is refused: the object exists outside the table and the first
  // entry keeps the key.
  Named shouting("ALICE", &table);
  EXPECT_TRUE(alice.IsInTable());
  EXPECT_FALSE(shouting.IsInTable());
  EXPECT_EQ(&alice, table.Find("aLiCe"));
  EXPECT_EQ("alice", alice.GetKey());
  EXPECT_EQ("Alice", alice.GetName());
  EXPECT_EQ(1, table.GetCount());
  EXPECT_EQ(nullptr, table.Find("bob"));
}

TEST(HashTableOrderTest, SortedTablesListInKeyOrderUnsortedAtTheFront) {
  struct Case {
    bool sorted;
    std::vector<std::string> listed;
  };
  for (const Case& c : {Case{true, {"a", "b", "c"}}, Case{false, {"c", "a", "b"}}}) {
    HashTable table(7, c.sorted, false);
    table.Init();
    // Declaration order is insertion order. Unsorted, each new entry goes in front: b, then a b,
    // then c a b.
    Named b("b", &table), a("A", &table), cc("c", &table);
    EXPECT_EQ(c.listed, ListKeys(table)) << "sorted=" << c.sorted;
  }
}

TEST_F(HashTableTest, SortedListStaysOrderedThroughAddsRemovesAndRenames) {
  std::mt19937 random(7);
  std::vector<std::unique_ptr<Named>> entries;
  std::set<std::string> expected;
  for (int i = 0; i < 300; ++i) {
    std::string key = "k" + std::to_string(random() % 1000);
    // A duplicate would stay out of the table yet sit in entries, and erasing its key later would
    // drop the wrong entry from expected.
    if (table.Find(key)) continue;
    entries.push_back(std::make_unique<Named>(key, &table));
    expected.insert(key);
  }
  for (size_t i = 0; i < entries.size(); i += 3) {
    expected.erase(entries[i]->GetKey());
    entries[i].reset();
  }
  for (size_t i = 1; i < entries.size(); i += 7) {
    // Some indexes were emptied by the loop above: 15, for one, is reached here (1 + 2 * 7) and is
    // also a multiple of 3.
    if (!entries[i]) continue;
    std::string newKey = "r" + entries[i]->GetKey();
    // Copied before the rename, which changes what GetKey returns. A key such as k12 becomes rk12
    // and has to move behind all the k entries.
    std::string oldKey = entries[i]->GetKey();
    ASSERT_TRUE(table.Rename(entries[i].get(), newKey));
    expected.erase(oldKey);
    expected.insert(newKey);
  }
  EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.end()), ListKeys(table));
  EXPECT_EQ(int(expected.size()), table.GetCount());
}

TEST_F(HashTableTest, BytesAboveTheAsciiRangeSortAfterItAndHashAsNegative) {
  Named high("\xe9t\xe9", &table), low("zz", &table);
  // Order compares bytes as unsigned, so 0xE9 comes after 'z' although the hash takes it as
  // negative.
  EXPECT_EQ((std::vector<std::string>{"zz", "\xe9t\xe9"}), ListKeys(table));
  // c = -23: h = 0xFFFFFFE9, whose top bits fold back in.
  EXPECT_EQ(0x0FFFFF19u, HashTable::HashKey("\xe9"));
  // Four bits are shifted in per character: 97 * 256 + 98 * 16 + 99 = 26499, too small for any
  // folding.
  EXPECT_EQ(26499u, HashTable::HashKey("abc"));
  EXPECT_EQ(&high, table.Find("\xe9T\xe9"));
  EXPECT_EQ(HashTable::HashKey("\xe9t\xe9"), HashTable::HashKey(high.GetKey()));
}

TEST_F(HashTableTest, RenameRefusesTakenKeysAndChangesNothing) {
  Named alice("Alice", &table), bob("Bob", &table);
  const std::vector<std::string> before = ListKeys(table);
  struct Case {
    HashEntry* entry;
    const char* newKey;
  };
  // The last case is the entry's own key in other capitals: that counts as taken too, so Rename
  // cannot change only the case of a name.
  for (const Case& c : {Case{&alice, "Bob"}, Case{&alice, "BOB"}, Case{&alice, "ALICE"}}) {
    EXPECT_FALSE(table.Rename(c.entry, c.newKey)) << c.newKey;
  }
  EXPECT_EQ(before, ListKeys(table));
  EXPECT_EQ("Alice", alice.GetName());
  EXPECT_EQ(2, table.GetTotal());

  EXPECT_TRUE(table.Rename(&alice, "Zed"));
  EXPECT_EQ(nullptr, table.Find("alice"));
  EXPECT_EQ(&alice, table.Find("ZED"));
  EXPECT_EQ("Zed", alice.GetName());
  EXPECT_EQ((std::vector<std::string>{"bob", "zed"}), ListKeys(table));
  EXPECT_EQ(2, table.GetCount());
  // A rename moves an existing entry, so it does not count as another addition.
  EXPECT_EQ(2, table.GetTotal());
}

TEST_F(HashTableTest, CountersPeakAndUsedBuckets) {
  HashTable other(31, false, false);
  other.Init();
  Named foreign("alice", &other);
  {
    Named a("a", &table), b("b", &table);
    // An entry that belongs to another table is turned away with -1, and this table's count stays
    // as it was.
    EXPECT_EQ(-1, table.Remove(&foreign));
    EXPECT_EQ(2, table.GetCount());
    EXPECT_EQ(2, table.GetPeak());
  }
  EXPECT_EQ(0, table.GetCount());
  EXPECT_EQ(2, table.GetPeak());
  EXPECT_EQ(2, table.GetTotal());
  // The count goes from 0 to 1, below the earlier peak of 2, so only the total rises.
  Named c("c", &table);
  EXPECT_EQ(2, table.GetPeak());
  std::string stats;
  table.GetStats(stats);
  // "a", "b" and "c" hash to three buckets; two are empty again but stay counted.
  EXPECT_EQ("HashTable stats: Longest collision chain: 0...Ratio of used slots/total slots:3/31", stats);

  table.Init();  // total survives a new start, the rest does not
  // Init forgets the entries without deleting them; c is a local object and is still usable here.
  EXPECT_FALSE(c.IsInTable());
  EXPECT_EQ(0, table.GetCount());
  EXPECT_EQ(0, table.GetPeak());
  EXPECT_EQ(3, table.GetTotal());
}

TEST(HashTableChainTest, FindRecordsTheLongestChainWalked) {
  HashTable table(1, false, false);  // one bucket: every entry collides
  table.Init();
  // New entries go to the head of the chain, which is now c, b, a. The recorded length is the
  // number of entries passed over, so finding c costs 0 and finding a costs 2.
  Named a("a", &table), b("b", &table), c("c", &table);
  EXPECT_EQ(&c, table.Find("C"));  // head of the chain
  EXPECT_EQ(0, table.GetLongestChain());
  EXPECT_EQ(&a, table.Find("a"));
  EXPECT_EQ(2, table.GetLongestChain());
  // A miss passes all three entries and so sets a new maximum.
  EXPECT_EQ(nullptr, table.Find("zz"));
  EXPECT_EQ(3, table.GetLongestChain());
  EXPECT_EQ(0, a.GetTable()->Remove(&b));
  EXPECT_EQ(&a, table.Find("a"));
  EXPECT_EQ((std::vector<std::string>{"c", "a"}), ListKeys(table));
}

TEST_F(HashTableTest, ClearDeletesEveryEntryAndKeepsTheLock) {
  int deletions = 0;
  // Clear deletes the entries it holds, so they have to come from new; a local entry would be
  // destroyed twice.
  for (const char* key : {"x", "y", "z"}) new Named(key, &table, &deletions);
  RWLock* lock = table.GetLock();
  ASSERT_NE(nullptr, lock);
  table.Clear();
  EXPECT_EQ(3, deletions);
  EXPECT_EQ(0, table.GetCount());
  EXPECT_EQ(nullptr, table.GetHead());
  // Other threads may still be taking the lock of a cleared table.
  EXPECT_EQ(lock, table.GetLock());
  ASSERT_TRUE(lock->Lock(1, false));
  lock->Unlock(1);
  EXPECT_EQ(nullptr, table.Find("x"));
  table.Init();
  EXPECT_EQ(lock, table.GetLock());
  Named again("x", &table);
  EXPECT_EQ(&again, table.Find("x"));
}

TEST(HashTableBeforeInitTest, NothingIsAddedAndNoLockExists) {
  HashTable table(31, true, true);
  EXPECT_EQ(nullptr, table.GetLock());
  // Before Init the entry is constructed but not added, and the total does not count it.
  Named early("early", &table);
  EXPECT_FALSE(early.IsInTable());
  EXPECT_EQ(nullptr, table.Find("early"));
  EXPECT_EQ(0, table.GetTotal());
}

TEST_F(HashTableTest, GuardTakesTheLockOnceAndReleasesItAtTheEnd) {
  {
    TableLockGuard guard(&table, 3);
    // Constructing the guard takes nothing; the lock is first taken by Acquire.
    EXPECT_EQ(0, table.GetLock()->HeldMode());
    guard.Acquire();
    guard.Acquire();
    guard.Release();
    EXPECT_EQ(3, table.GetLock()->HeldMode());
    // Two acquires and one release leave a count of 1. The table's lock is let go only when the
    // count gets to 0.
    EXPECT_EQ(1, guard.GetCount());
    guard.Release();
    EXPECT_EQ(0, table.GetLock()->HeldMode());
    guard.Release();  // nothing left to release
    guard.Acquire();
    // The guard leaves scope with a count of 2, and its destructor has to give up the whole hold,
    // not one level.
    guard.Acquire();
  }
  EXPECT_EQ(0, table.GetLock()->HeldMode());

  HashTable lockless(31, false, false);
  lockless.Init();
  TableLockGuard none(&lockless, 1);
  none.Acquire();
  // Without a lock the guard still counts, so callers can use it the same way on either kind of
  // table.
  EXPECT_EQ(1, none.GetCount());
}

// Nesting is counted per guard, not per thread: a thread that already holds the table must reuse
// its guard, since a second one stops the process.
TEST(TableLockGuardDeathTest, ASecondGuardOnAHeldTableAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        HashTable table(31, true, true);
        table.Init();
        TableLockGuard outer(&table, 1);
        outer.Acquire();
        TableLockGuard inner(&table, 1);
        inner.Acquire();
      },
      "requested again by its holder");
}

TEST(ServicesDiagnosticsChannelTest, NamesTheRoom) {
  EXPECT_EQ("#SERVICES-DIAGNOSTICS", GetServicesDiagnosticsChannel());
}

// Writers create, rename and destroy entries under the exclusive guard while
// readers find entries and walk the sorted list under the shared one: every
// walk sees a list in key order whose length is the count, and every entry
// found answers to the key it was found by.
TEST(HashTableContentionTest, GuardedReadersAndWritersSeeAConsistentTable) {
  HashTable table(53, true, true);
  table.Init();
  constexpr int kWriters = 4, kReaders = 8, kRounds = 300;
  std::atomic<bool> wrong{false};
  std::atomic<int> writersLeft{kWriters};
  std::latch start(kWriters + kReaders);
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      start.arrive_and_wait();
      std::vector<Named*> mine;
      for (int i = 0; i < kRounds; ++i) {
        // Scoped to one round, so the hold is gone before the next round or the final cleanup
        // makes a new guard, which would otherwise abort.
        TableLockGuard guard(&table, 3);
        guard.Acquire();
        std::string key = "W" + std::to_string(w) + "-" + std::to_string(i);
        mine.push_back(new Named(key, &table));
        // The entry may be gone already: round 9 looks at index 7, which round 8 deleted.
        if (i % 5 == 4 && mine[i - 2]) table.Rename(mine[i - 2], key + "-renamed");
        if (i % 3 == 2) {
          delete mine[i - 1];
          mine[i - 1] = nullptr;
        }
      }
      TableLockGuard guard(&table, 3);
      guard.Acquire();
      for (Named* e : mine) delete e;
      writersLeft.fetch_sub(1);
    });
  }
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&, r] {
      start.arrive_and_wait();
      // The body runs at least once, even if the writers have finished, and the guard is released
      // before the condition is tested.
      do {
        TableLockGuard guard(&table, 1);
        guard.Acquire();
        // Written in lower case because GetKey returns the folded key, while the writers create
        // theirs with a capital W.
        std::string probe = "w" + std::to_string(r % kWriters) + "-" + std::to_string(r * 7);
        if (HashEntry* e = table.Find(probe); e && e->GetKey() != probe) wrong = true;
        int n = 0;
        std::string last;
        for (HashEntry* e = table.GetHead(); e; e = e->GetListNext(), ++n) {
          // The strict comparison catches a repeated key as well as a wrong order.
          if (n > 0 && !(last < e->GetKey())) wrong = true;
          last = e->GetKey();
        }
        if (n != table.GetCount()) wrong = true;
      } while (writersLeft.load() > 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_FALSE(wrong.load());
  EXPECT_EQ(0, table.GetCount());
  EXPECT_EQ(nullptr, table.GetHead());
  // 4 * 300 = 1200 creations; renames and deletions leave the total alone.
  EXPECT_EQ(kWriters * kRounds, table.GetTotal());
}

}  // namespace
