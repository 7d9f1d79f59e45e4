// Figures for the runtime's locks and hash table, side by side with the
// standard library: shared acquire/release per second on 1, 4 and 16
// threads, and look-ups per second on a table of 100,000 entries.
//
// Usage: runtime_bench [milliseconds per measurement, default 500]

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"

namespace {

// Measures throughput by letting threads loop for a fixed time instead of a fixed count. Rate
// starts the threads together, raises a stop flag when the time is up and adds up the counts their
// bodies return. The two figure functions pass it matching bodies for the runtime's class and the
// standard one, and PrintRow sets both rates and their ratio side by side. main settles the
// measuring time before the first figure.
int measureMs = 500;

// Runs body(threadIndex, stop) on n threads for measureMs and returns the
// operations per second it counted.
double Rate(int threads, const std::function<long(int, const std::atomic<bool>&)>& body) {
  std::atomic<bool> stop{false};
  std::atomic<long> ops{0};
  // Counts the workers and the calling thread, so 4 workers need 5 arrivals; nobody begins until
  // all threads exist, and thread creation stays out of the measured time.
  std::latch ready(threads + 1);
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      ready.arrive_and_wait();
      // Each body counts locally and adds its sum once at the end, so the shared counter brings no
      // contention into the measurement.
      ops.fetch_add(body(t, stop));
    });
  }
  ready.arrive_and_wait();
  auto begin = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(measureMs));
  stop = true;
  for (auto& th : pool) th.join();
  // Read after the joins, because the workers still finish their current batch once the flag is up
  // and that work is counted too.
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return double(ops.load()) / seconds;
}

void PrintRow(const char* what, int threads, double ours, double theirs) {
  std::printf("%-34s %3d  %14.0f  %14.0f  %6.2f\n", what, threads, ours, theirs,
              theirs > 0 ? ours / theirs : 0.0);
}

void SharedLockFigures() {
  std::printf("%-34s %3s  %14s  %14s  %6s\n", "shared acquire+release per second", "thr", "RWLock",
              "shared_mutex", "ratio");
  for (int threads : {1, 4, 16}) {
    RWLock ours;
    std::shared_mutex theirs;
    double a = Rate(threads, [&](int, const std::atomic<bool>& stop) {
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // The flag is looked at once per 64 pairs to keep its cost out of the figure, and n grows
        // by the same 64.
        for (int i = 0; i < 64; ++i) {
          ours.Lock(kLockShared, false);
          ours.Unlock(kLockShared);
        }
        n += 64;
      }
      return n;
    });
    double b = Rate(threads, [&](int, const std::atomic<bool>& stop) {
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        for (int i = 0; i < 64; ++i) {
          theirs.lock_shared();
          theirs.unlock_shared();
        }
        n += 64;
      }
      return n;
    });
    PrintRow("  Lock(1)/Unlock(1)", threads, a, b);
    double c = Rate(threads, [&](int, const std::atomic<bool>& stop) {
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        // The guard is the whole loop body, so it is constructed and destroyed on each pass.
        for (int i = 0; i < 64; ++i) LockGuard guard(&ours, kLockShared);
        n += 64;
      }
      return n;
    });
    PrintRow("  LockGuard(1)", threads, c, b);
  }
}

struct Entry : HashEntry {
  Entry(const std::string& key, HashTable* table) : HashEntry(key, table) {}
};

void LookupFigures() {
  constexpr int kEntries = 100000;
  std::vector<std::string> names;
  names.reserve(kEntries);
  // 7919 shares no factor with 100000, so each number comes up exactly once but in scattered
  // order: 0, 7919, 15838. The largest product, 791892081, still fits an int.
  for (int i = 0; i < kEntries; ++i) names.push_back(Format("Nick%06d", (i * 7919) % kEntries));

  std::printf("\n%-34s %3s  %14s  %14s  %6s\n", "look-ups per second, 100000 keys", "thr", "HashTable",
              "unordered_map", "ratio");
  // About 49 entries per bucket in the first table and fewer than one in the second.
  for (int buckets : {2053, 131071}) {
    HashTable table(buckets, true, true);
    table.Init();
    std::vector<std::unique_ptr<Entry>> entries;
    {
      // The inner block ends this exclusive guard before the workers ask for shared access.
      TableLockGuard guard(&table, kLockExclusive);
      guard.Acquire();
      for (const std::string& n : names) entries.push_back(std::make_unique<Entry>(n, &table));
    }
    std::unordered_map<std::string, Entry*> map;
    std::shared_mutex mapLock;
    for (auto& e : entries) map.emplace(e->GetKey(), e.get());

    for (int threads : {1, 4, 16}) {
      std::atomic<long> misses{0};
      double a = Rate(threads, [&](int t, const std::atomic<bool>& stop) {
        long n = 0;
        // Staggers the starting points: thread 3 begins at name 21.
        size_t i = size_t(t) * 7;
        while (!stop.load(std::memory_order_relaxed)) {
          TableLockGuard guard(&table, kLockShared);
          guard.Acquire();
          if (!table.Find(names[i++ % names.size()])) misses.fetch_add(1);
          ++n;
        }
        return n;
      });
      double b = Rate(threads, [&](int t, const std::atomic<bool>& stop) {
        long n = 0;
        size_t i = size_t(t) * 7;
        while (!stop.load(std::memory_order_relaxed)) {
          std::shared_lock<std::shared_mutex> guard(mapLock);
          // Both sides fold the asked name's case, as every caller must.
          if (map.find(ToLower(names[i++ % names.size()])) == map.end()) misses.fetch_add(1);
          ++n;
        }
        return n;
      });
      PrintRow(Format("  %d buckets", buckets).c_str(), threads, a, b);
      if (misses.load() != 0) std::printf("  (%ld look-ups missed: a fault)\n", misses.load());
    }
    std::string stats;
    table.GetStats(stats);
    std::printf("  %s\n", stats.c_str());
    TableLockGuard guard(&table, kLockExclusive);
    guard.Acquire();
    // Cleared by hand while the guard is held; locals die in reverse order, so the vector's own
    // destructor would run after the guard's.
    entries.clear();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) measureMs = std::max(50, std::atoi(argv[1]));
  std::printf("runtime_bench: %d ms per figure, %u hardware threads\n\n", measureMs,
              std::thread::hardware_concurrency());
  SharedLockFigures();
  LookupFigures();
  return 0;
}
