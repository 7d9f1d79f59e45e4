#include "platform/thread_queue.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int64_t SameMs(std::int64_t ms) { return ms; }

int MakeEventFd() {
  int fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    std::fprintf(stderr, "thread queue: eventfd failed: %s\n", std::strerror(errno));
    std::abort();
  }
  return fd;
}
}  // namespace

ThreadQueue::ThreadQueue(NowFn now, RealFn real)
    : now(now != nullptr ? now : SteadyMs), real(real != nullptr ? real : SameMs), eventFd(MakeEventFd()) {}

ThreadQueue::~ThreadQueue() { close(eventFd); }

// The eventfd counter is kept at 0 or 1 under the lock, so that its
// readability mirrors "something waits" exactly, whatever the number of
// posts; the syscalls happen only on the empty <-> non-empty edges.
void ThreadQueue::Signal() {
  if (readable) return;
  std::uint64_t one = 1;
  while (write(eventFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
  readable = true;
}

void ThreadQueue::Drain() {
  if (!readable) return;
  std::uint64_t value;
  while (read(eventFd, &value, sizeof value) < 0 && errno == EINTR) {
  }
  readable = false;
}

void ThreadQueue::Post(unsigned message, WPARAM wParam) {
  std::lock_guard<std::mutex> guard(lock);
  posted.push_back(ThreadMessage{message, wParam});
  Signal();
}

void ThreadQueue::Wake() {
  std::lock_guard<std::mutex> guard(lock);
  woken = true;
  Signal();
}

bool ThreadQueue::Peek(ThreadMessage& out) {
  std::lock_guard<std::mutex> guard(lock);
  woken = false;
  bool found = false;
  if (!timers.empty()) {
    std::int64_t t = now();
    auto due = std::min_element(timers.begin(), timers.end(),
                                [](const Timer& a, const Timer& b) { return a.deadline < b.deadline; });
    if (due->deadline <= t) {
      out = ThreadMessage{WM_TIMER, due->id};
      // Ticks missed while the owner was busy are not made up: like a
      // window timer, a late timer fires once and keeps its rhythm.
      due->deadline += due->period;
      if (due->deadline <= t) due->deadline = t + due->period;
      found = true;
    }
  }
  if (!found && !posted.empty()) {
    out = posted.front();
    posted.pop_front();
    found = true;
  }
  if (posted.empty()) Drain();
  return found;
}

bool ThreadQueue::HasPosted() const {
  std::lock_guard<std::mutex> guard(lock);
  return !posted.empty() || woken;
}

int ThreadQueue::PostedCount() const {
  std::lock_guard<std::mutex> guard(lock);
  return static_cast<int>(posted.size());
}

void ThreadQueue::Wait(std::int64_t realTimeoutMs) {
  if (realTimeoutMs == 0 || HasPosted()) return;
  pollfd p{eventFd, POLLIN, 0};
  if (realTimeoutMs < 0) {
    while (poll(&p, 1, -1) < 0 && errno == EINTR) {
    }
    return;
  }
  std::int64_t end = SteadyMs() + realTimeoutMs;
  for (;;) {
    std::int64_t left = end - SteadyMs();
    if (left <= 0) return;
    int r = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 1 << 30)));
    if (r >= 0 || errno != EINTR) return;
  }
}

void ThreadQueue::SetTimer(unsigned id, std::int64_t scaledMs, bool wakeOwner) {
  if (id == 0 || scaledMs <= 0) return;
  std::lock_guard<std::mutex> guard(lock);
  Timer timer{id, scaledMs, now() + scaledMs};
  auto it = std::find_if(timers.begin(), timers.end(), [id](const Timer& t) { return t.id == id; });
  if (it != timers.end()) {
    *it = timer;
  } else {
    timers.push_back(timer);
  }
  if (!wakeOwner) return;
  woken = true;
  Signal();
}

bool ThreadQueue::KillTimer(unsigned id) {
  std::lock_guard<std::mutex> guard(lock);
  auto it = std::find_if(timers.begin(), timers.end(), [id](const Timer& t) { return t.id == id; });
  if (it == timers.end()) return false;
  timers.erase(it);
  return true;
}

std::int64_t ThreadQueue::RealMsUntilNextTimer() const {
  std::lock_guard<std::mutex> guard(lock);
  if (timers.empty()) return -1;
  std::int64_t earliest = timers.front().deadline;
  for (const Timer& t : timers) earliest = std::min(earliest, t.deadline);
  std::int64_t left = earliest - now();
  if (left <= 0) return 0;
  // One more millisecond, since the conversion truncates: an owner that
  // woke a hair early would only find the timer not due and wait again.
  std::int64_t realLeft = real(left);
  return (realLeft > 0 ? realLeft : 0) + 1;
}
