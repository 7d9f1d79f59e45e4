// Registry throughput: reads and writes per second through RegKey on a
// temporary store file (pass a count to change the work; default 2000).
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry_store.h"
#include "runtime/reg_key.h"

namespace {

// Runs a fixed sequence of registry steps and prints one rate for each. Later steps rely on
// earlier ones: the query loops read the values that the two write loops stored, and the sub-keys
// must exist before they are enumerated. The store's path goes into the environment before the
// first key object is made, and the store is closed before its folder is removed.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Report(const char* what, int count, double seconds) {
  std::printf("%-44s %8d ops %9.3f s %12.0f ops/s\n", what, count, seconds, seconds > 0 ? count / seconds : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  int count = argc > 1 ? std::atoi(argv[1]) : 2000;
  // Text that is not a number reads as 0, so it falls back to 2000 just as a negative count does.
  if (count <= 0) count = 2000;
  char folder[] = "/tmp/loq-registry-bench-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  std::string file = std::string(folder) + "/registry.db";
  setenv("LOQUORIUM_REGISTRY", file.c_str(), 1);

  RegKey key(HKEY_LOCAL_MACHINE, "Software\\Loquorium\\Bench\\1.3\\IRC");
  if (!key.Create(false)) return 1;

  auto start = std::chrono::steady_clock::now();
  // Only 100 names are used, so with a count of 2000 each value is written 20 times.
  for (int i = 0; i < count; ++i) key.SetDword("Value" + std::to_string(i % 100), i);
  Report("SetDword (one durable transaction each)", count, Seconds(start));

  start = std::chrono::steady_clock::now();
  {
    registry::Transaction save;
    for (int i = 0; i < count; ++i) key.SetString("Text" + std::to_string(i), "some text of a setting");
    save.Commit();
  }
  Report("SetString inside one Transaction", count, Seconds(start));

  start = std::chrono::steady_clock::now();
  DWORD value = 0;
  for (int i = 0; i < count * 10; ++i) key.QueryDword("Value" + std::to_string(i % 100), &value);
  Report("QueryDword", count * 10, Seconds(start));

  start = std::chrono::steady_clock::now();
  std::string text;
  for (int i = 0; i < count * 10; ++i) key.QueryString("Text" + std::to_string(i % count), text);
  Report("QueryString", count * 10, Seconds(start));

  start = std::chrono::steady_clock::now();
  int opened = 0;
  // The key object lives for one pass, so its destruction is timed along with the opening.
  for (int i = 0; i < count; ++i) {
    RegKey config(HKEY_LOCAL_MACHINE, "Software\\Loquorium\\Bench\\1.3\\IRC");
    if (config.Open()) ++opened;
  }
  Report("Open and close of a 5-level key", opened, Seconds(start));

  {
    // Preparation only: the clock is restarted after this block.
    registry::Transaction batch;
    for (int i = 0; i < 5000; ++i) {
      RegKey child(key, ("Class" + std::to_string(i)).c_str());
      child.Create(false);
    }
    batch.Commit();
  }
  start = std::chrono::steady_clock::now();
  int names = 0;
  for (int round = 0; round < 10; ++round) {
    // An empty name ends a round, so a round that finds 5000 names makes 5001 calls.
    for (int i = 0; !key.EnumSubKey(i).empty(); ++i) ++names;
  }
  Report("EnumSubKey over 5000 sub-keys (10 loops)", names, Seconds(start));

  constexpr int kThreads = 8;
  start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread opens a key object of its own instead of sharing one.
    threads.emplace_back([count] {
      RegKey reader(HKEY_LOCAL_MACHINE, "Software\\Loquorium\\Bench\\1.3\\IRC");
      if (!reader.Open()) return;
      DWORD number = 0;
      for (int i = 0; i < count * 5; ++i) reader.QueryDword("Value" + std::to_string(i % 100), &number);
    });
  }
  for (auto& thread : threads) thread.join();
  Report("QueryDword, 8 threads at once", count * 5 * kThreads, Seconds(start));

  key.Close();
  registry::CloseAll();
  // With an error code passed in, a failed removal is not thrown and the exit code stays 0.
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}
