// Posted messages per second from one thread to another: through a Thread
// (its queue, the handler frame with the thread's lock and the manager's
// busy/idle moves), through a bare ThreadQueue, and through a plain
// std::mutex + std::condition_variable queue for comparison.
//
//   thread_bench [messages]   (default 2000000)
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/thread_queue.h"
#include "runtime/thread.h"

namespace {
using Steady = std::chrono::steady_clock;

// Sends the same run of numbers from one thread to another through four set-ups and compares each
// rate with the hand-written queue. Messages count up from 1, which leaves zero free as the end
// mark: it is posted last, and each receiver stops on it. The clock starts before the receiving
// thread does and is read after that thread has been waited for, so a rate covers the handling of
// messages as well as the posting.
double Seconds(Steady::time_point since) {
  return std::chrono::duration<double>(Steady::now() - since).count();
}

// The baseline: what a hand-written queue between two threads costs.
class PlainQueue {
 public:
  void Post(WPARAM value) {
    {
      std::lock_guard<std::mutex> g(lock);
      items.push_back(value);
    }
    // Called after the lock is released, so the woken thread does not run straight into a lock
    // still held here.
    ready.notify_one();
  }
  WPARAM Take() {
    std::unique_lock<std::mutex> g(lock);
    // The condition is checked before sleeping, so a value posted earlier is not missed, and a
    // spurious wake-up goes back to waiting.
    ready.wait(g, [this] { return !items.empty(); });
    WPARAM value = items.front();
    items.pop_front();
    return value;
  }

 private:
  std::mutex lock;
  std::condition_variable ready;
  std::deque<WPARAM> items;
};

double PlainRate(long messages) {
  PlainQueue queue;
  auto start = Steady::now();
  std::thread consumer([&] {
    while (queue.Take() != 0) {
    }
  });
  for (long i = 1; i <= messages; ++i) queue.Post(static_cast<WPARAM>(i));
  queue.Post(0);
  consumer.join();
  return messages / Seconds(start);
}

double QueueRate(long messages) {
  ThreadQueue queue;
  auto start = Steady::now();
  std::thread consumer([&] {
    ThreadMessage msg;
    for (;;) {
      queue.Wait(-1);
      // Drains the queue before waiting again, so one wake-up can serve several posts.
      while (queue.Peek(msg)) {
        if (msg.wParam == 0) return;
      }
    }
  });
  for (long i = 1; i <= messages; ++i) queue.Post(WM_THREAD_POST, static_cast<WPARAM>(i));
  queue.Post(WM_THREAD_POST, 0);
  consumer.join();
  return messages / Seconds(start);
}

class Sink : public Thread {
 public:
  // False only for the closing zero, after which ThreadRate waits for the thread.
  bool OnMessage(WPARAM arg) override { return arg != 0; }
};

double ThreadRate(long messages, bool withManager) {
  ThreadManager manager;
  auto* sink = new Sink;
  // ThreadRate still waits on the sink after its last message and deletes it itself, so it must
  // keep ownership.
  sink->autoDelete = false;
  auto start = Steady::now();
  if (withManager) {
    manager.StartThread(sink, true);
  } else {
    sink->Start(nullptr, THREAD_PRIORITY_NORMAL, true);
  }
  for (long i = 1; i <= messages; ++i) sink->Post(static_cast<WPARAM>(i));
  sink->Post(0);
  sink->Wait(-1);
  double rate = messages / Seconds(start);
  delete sink;
  return rate;
}
}  // namespace

int main(int argc, char** argv) {
  long messages = argc > 1 ? std::atol(argv[1]) : 2000000;
  if (messages <= 0) messages = 2000000;
  std::printf("posted messages between two threads: %ld per run\n", messages);

  double plain = PlainRate(messages);
  double queue = QueueRate(messages);
  double bare = ThreadRate(messages, false);
  double managed = ThreadRate(messages, true);

  std::printf("%-34s %12.0f msg/s\n", "std::mutex + condition_variable", plain);
  std::printf("%-34s %12.0f msg/s  ratio %.2f\n", "ThreadQueue (eventfd)", queue, queue / plain);
  std::printf("%-34s %12.0f msg/s  ratio %.2f\n", "Thread, no manager", bare, bare / plain);
  std::printf("%-34s %12.0f msg/s  ratio %.2f\n", "Thread with manager (busy/idle)", managed, managed / plain);
  return 0;
}
