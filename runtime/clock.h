// The one clock-and-sleep seam of the process. Every pause, time-out and
// periodic timer goes through it, so that tests can run time faster
// (LOQUORIUM_TIME_SCALE=100 makes a 15-second timer tick every 150 ms).
#pragma once

#include <cstdint>
#include <ctime>

namespace Clock {
// Seconds since 1970 on the scaled clock.
std::time_t Now();
// Milliseconds on the scaled clock (monotonic).
std::int64_t NowMs();
// Sleeps for ms milliseconds of scaled time.
void SleepMs(std::int64_t ms);
// Converts a scaled duration to the real duration to wait for.
std::int64_t RealMs(std::int64_t scaledMs);
// How many times faster than real time the clock runs (1 unless set).
double Scale();
// Tests may set the scale before any thread runs; read from the environment
// variable LOQUORIUM_TIME_SCALE otherwise.
void SetScale(double scale);
// Tests of what a time of day shows (a start "today" or on an earlier day)
// hold the wall clock at a given time; 0 lets it run again. Only Now() is
// held; pauses and NowMs() go on as before.
void HoldWallClock(std::time_t at);

// A thread that must know when it blocks on purpose (a pool worker, which
// then stops counting as runnable) installs a hook for itself; SleepMs and
// the blocking name look-ups announce themselves through it.
class BlockingHook {
 public:
  virtual void BeforeBlocking() = 0;
  virtual void AfterBlocking() = 0;

 protected:
  ~BlockingHook() = default;
};
// For the calling thread; null removes it.
void SetBlockingHook(BlockingHook* hook);

// Announces a blocking call of the calling thread for its lifetime.
class BlockingScope {
 public:
  BlockingScope();
  ~BlockingScope();
  BlockingScope(const BlockingScope&) = delete;
  BlockingScope& operator=(const BlockingScope&) = delete;

 private:
  BlockingHook* hook;
};
}  // namespace Clock
