// A thread's message queue: messages posted from any thread, each a message
// number with one word parameter, delivered in the order they were posted,
// and periodic timers kept as deadlines in the same queue.
//
// The queue owns an eventfd that is readable exactly while a posted message
// (or a wake-up, see Wake) waits, so that a thread which also waits on
// sockets can put it into its epoll set and learn of new messages from the
// same wait. Timers do not make the eventfd readable: the owning thread
// waits at most RealMsUntilNextTimer() and asks Peek again.
//
// The queue keeps no clock of its own: its owner passes one (the runtime
// passes its scaled clock), so that timers run faster when time is scaled.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/format.h"

// The word parameter of a posted message.
using WPARAM = std::uintptr_t;

// The message numbers the runtime uses, as Windows numbers them.
inline constexpr unsigned WM_QUIT = 0x0012;
inline constexpr unsigned WM_TIMER = 0x0113;
inline constexpr unsigned WM_USER = 0x0400;
// The private thread message of Thread::Post (WM_USER+100).
inline constexpr unsigned WM_THREAD_POST = WM_USER + 100;

struct ThreadMessage {
  unsigned message = 0;
  WPARAM wParam = 0;  // for WM_TIMER: the timer's id
};

class ThreadQueue {
 public:
  // Scaled milliseconds now (monotonic), and the real milliseconds to wait
  // for a scaled duration. Both default to real time.
  using NowFn = std::int64_t (*)();
  using RealFn = std::int64_t (*)(std::int64_t scaledMs);

  // Aborts the process when no eventfd can be made (out of descriptors at
  // start-up is not something a thread can recover from).
  ThreadQueue(NowFn now = nullptr, RealFn real = nullptr);
  ~ThreadQueue();
  ThreadQueue(const ThreadQueue&) = delete;
  ThreadQueue& operator=(const ThreadQueue&) = delete;

  // Appends a message; callable from any thread. Messages posted by one
  // thread arrive in the order that thread posted them.
  void Post(unsigned message, WPARAM wParam);
  void PostQuit() { Post(WM_QUIT, 0); }

  // Makes the eventfd readable (and a waiting Wait return) without a
  // message, so that the owner recomputes its wait; Peek clears it.
  void Wake();

  // Takes the next message without waiting: a timer that is due first (so
  // that a flood of posts never starves a timer; a fired timer's next
  // deadline lies a whole period ahead, so timers cannot starve posts
  // either), else the oldest posted message. False when nothing is there.
  bool Peek(ThreadMessage& out);

  // Whether a posted message or a wake-up waits (a due timer not counted).
  bool HasPosted() const;
  // Posted messages waiting.
  int PostedCount() const;

  // Blocks until a message is posted or Wake is called, or realTimeoutMs
  // passes (-1: no limit, 0: do not block). Returns at once when something
  // already waits.
  void Wait(std::int64_t realTimeoutMs);

  // Starts or restarts timer id (non-zero) with a period of scaledMs (> 0);
  // its first tick is one period from now. Callable from any thread; a
  // caller other than the owner leaves wakeOwner set, so that the owner's
  // wait, computed from the old timers, is redone.
  void SetTimer(unsigned id, std::int64_t scaledMs, bool wakeOwner = true);
  // Removes timer id; false when there was none.
  bool KillTimer(unsigned id);
  // Real milliseconds until the earliest timer is due: -1 when there is no
  // timer, 0 when one is due now.
  std::int64_t RealMsUntilNextTimer() const;

  // The eventfd, for an epoll set: readable while HasPosted() holds. Never
  // read or write it directly.
  int EventFd() const { return eventFd; }

 private:
  struct Timer {
    unsigned id;
    std::int64_t period;    // scaled ms
    std::int64_t deadline;  // scaled ms on now()
  };

  void Signal();  // REQUIRES: lock held; makes the eventfd readable
  void Drain();   // REQUIRES: lock held; makes it unreadable

  const NowFn now;
  const RealFn real;
  const int eventFd;
  mutable std::mutex lock;
  std::deque<ThreadMessage> posted;  // GUARDED_BY(lock)
  std::vector<Timer> timers;         // GUARDED_BY(lock)
  bool woken = false;                // GUARDED_BY(lock)
  bool readable = false;             // GUARDED_BY(lock): eventfd state
};
