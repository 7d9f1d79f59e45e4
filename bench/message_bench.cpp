// Figures for the message layer: the cost of fanning one message out to many
// send queues (the once-per-connection check included), of the reference
// count under contention, and of formatting a line for the wire.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "runtime/message.h"

namespace {

double MsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void FanOut(int connections, int rounds) {
  std::vector<std::unique_ptr<ConnQueue>> queues;
  for (int id = 1; id <= connections; ++id) queues.push_back(std::make_unique<ConnQueue>(id));
  auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    auto* m = new Message(":nick!user@host PRIVMSG #room :a line of ordinary length for a chat room");
    // Every connection reached twice, as members of two rooms are.
    for (int pass = 0; pass < 2; ++pass)
      for (auto& q : queues) q->AddUnique(m);
    m->Release();
    for (auto& q : queues) q->ReleaseAll();
  }
  double ms = MsSince(start);
  std::printf("fan-out: %d connections x2 paths, %d messages: %.1f ms (%.0f ns per AddUnique)\n", connections,
              rounds, ms, ms * 1e6 / (2.0 * connections * rounds));
}

void RefCount(int threads, int rounds) {
  auto* m = new Message("shared");
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([m, rounds] {
      for (int i = 0; i < rounds; ++i) {
        m->AddRef();
        m->Release();
      }
    });
  for (auto& w : workers) w.join();
  double ms = MsSince(start);
  m->Release();
  std::printf("reference count: %d threads x %d add/release: %.1f ms (%.1f ns per pair)\n", threads, rounds, ms,
              ms * 1e6 / (double(threads) * rounds));
}

void FormatLines(int rounds) {
  auto* m = new Message(std::string(400, 'x'));
  std::string out;
  auto start = std::chrono::steady_clock::now();
  std::size_t bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    m->Format(nullptr, out);
    bytes += out.size();
  }
  double ms = MsSince(start);
  m->Release();
  std::printf("format: %d lines of 400 bytes: %.1f ms (%.0f ns per line, %zu bytes)\n", rounds, ms,
              ms * 1e6 / rounds, bytes);
}

}  // namespace

int main() {
  FanOut(1000, 200);
  FanOut(10000, 20);
  RefCount(8, 1000000);
  FormatLines(1000000);
  return 0;
}
