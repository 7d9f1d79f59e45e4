/*
 * Derives a faster clock from the real steady clock: time elapsed since a shared origin,
 * multiplied by the scale. Waits go the other way, divided by the scale, and tell the calling
 * thread's hook before and after they block. The origin is taken once, on first use.
 */
#include "runtime/clock.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {
using Steady = std::chrono::steady_clock;

struct Origin {
  Steady::time_point steady = Steady::now();
  std::time_t wall = std::time(nullptr);
};

const Origin& TheOrigin() {
  static const Origin origin;
  return origin;
}

double ScaleFromEnvironment() {
  const char* text = std::getenv("LOQUORIUM_TIME_SCALE");
  if (text == nullptr) return 1.0;
  double value = std::atof(text);
  // Text that is not a number parses as 0 and so falls back to 1, like a value out of range.
  return (value >= 1.0 && value <= 10000.0) ? value : 1.0;
}

std::atomic<double>& TheScale() {
  static std::atomic<double> scale{ScaleFromEnvironment()};
  return scale;
}

std::atomic<std::time_t> heldWallClock{0};

std::int64_t ElapsedRealMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - TheOrigin().steady).count();
}
}  // namespace

namespace Clock {
double Scale() { return TheScale().load(std::memory_order_relaxed); }

void SetScale(double scale) {
  TheOrigin();
  TheScale().store(scale >= 1.0 ? scale : 1.0);
}

// The whole elapsed time is multiplied, so a scale change after 10 real seconds from 1 to 100
// jumps from 10000 to 1000000.
std::int64_t NowMs() { return static_cast<std::int64_t>(ElapsedRealMs() * Scale()); }

void HoldWallClock(std::time_t at) { heldWallClock.store(at); }

std::time_t Now() {
  if (const std::time_t held = heldWallClock.load(std::memory_order_relaxed); held != 0) return held;
  if (Scale() == 1.0) return std::time(nullptr);
  return TheOrigin().wall + static_cast<std::time_t>(NowMs() / 1000);
}

std::int64_t RealMs(std::int64_t scaledMs) {
  if (scaledMs <= 0) return 0;
  std::int64_t real = static_cast<std::int64_t>(scaledMs / Scale());
  // A positive wait never rounds down to none: 50 ms at scale 100 is 0.5, truncated to 0, and
  // becomes 1.
  return real > 0 ? real : 1;
}

namespace {
constinit thread_local BlockingHook* tlsBlockingHook = nullptr;
}

void SetBlockingHook(BlockingHook* hook) { tlsBlockingHook = hook; }

// The hook is remembered, so the one told of the start is also told of the end.
BlockingScope::BlockingScope() : hook(tlsBlockingHook) {
  if (hook != nullptr) hook->BeforeBlocking();
}

BlockingScope::~BlockingScope() {
  if (hook != nullptr) hook->AfterBlocking();
}

void SleepMs(std::int64_t ms) {
  std::int64_t real = RealMs(ms);
  if (real <= 0) return;
  BlockingScope blocking;
  std::this_thread::sleep_for(std::chrono::milliseconds(real));
}
}  // namespace Clock
