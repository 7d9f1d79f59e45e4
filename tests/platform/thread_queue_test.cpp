/*
 * Drives ThreadQueue from its owner's side and from other threads: posted messages, wake-ups and
 * timers all come together in Wait and Peek. Other threads Post, Wake or set a timer, while the
 * owner waits and then calls Peek until it returns false, which also clears the event descriptor.
 * The timer tests replace the clock with FakeNow, so time stands still until a test moves it.
 */
#include "platform/thread_queue.h"

#include <poll.h>

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {
// A clock the test moves by hand, so that timer deadlines are exact.
std::atomic<std::int64_t> fakeNow{0};
std::int64_t FakeNow() { return fakeNow.load(); }
// Returns its argument, so milliseconds of the fake clock come out unchanged from
// RealMsUntilNextTimer.
std::int64_t Identity(std::int64_t ms) { return ms; }

bool Readable(int fd) {
  // A zero time-out only looks at the descriptor; it neither waits nor consumes the signal.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

TEST(ThreadQueueTest, EventFdIsReadableExactlyWhileSomethingWaits) {
  ThreadQueue queue;
  ThreadMessage msg;
  EXPECT_FALSE(Readable(queue.EventFd()));
  EXPECT_FALSE(queue.Peek(msg));

  queue.Post(WM_THREAD_POST, 1);
  queue.Post(WM_THREAD_POST, 2);
  EXPECT_TRUE(Readable(queue.EventFd()));
  ASSERT_TRUE(queue.Peek(msg));
  EXPECT_EQ(msg.message, WM_THREAD_POST);
  EXPECT_EQ(msg.wParam, 1u);
  EXPECT_TRUE(Readable(queue.EventFd())) << "one message still waits";
  ASSERT_TRUE(queue.Peek(msg));
  EXPECT_EQ(msg.wParam, 2u);
  EXPECT_FALSE(Readable(queue.EventFd()));

  // A wake-up carries no message, and the next Peek clears it.
  queue.Wake();
  EXPECT_TRUE(Readable(queue.EventFd()));
  // True for a bare wake-up as well, so a caller must still check what Peek returns.
  EXPECT_TRUE(queue.HasPosted());
  EXPECT_FALSE(queue.Peek(msg));
  EXPECT_FALSE(Readable(queue.EventFd()));
  EXPECT_FALSE(queue.HasPosted());
}

TEST(ThreadQueueTest, PostsFromManyThreadsKeepEachSendersOrder) {
  constexpr int kSenders = 8;
  constexpr int kEach = 5000;
  ThreadQueue queue;
  std::vector<std::thread> senders;
  for (int s = 0; s < kSenders; ++s) {
    senders.emplace_back([&queue, s] {
      // The sender goes in the upper 32 bits and its sequence number in the lower: sender 3's post
      // number 5 is 0x300000005.
      for (int i = 0; i < kEach; ++i) queue.Post(WM_THREAD_POST, (static_cast<WPARAM>(s) << 32) | i);
    });
  }

  std::vector<std::int64_t> next(kSenders, 0);
  int received = 0;
  ThreadMessage msg;
  while (received < kSenders * kEach) {
    queue.Wait(20000);
    // Wait returns nothing, so a wait that ran out of time shows up here as an empty queue.
    ASSERT_TRUE(queue.HasPosted()) << "a post never arrived; received " << received;
    while (queue.Peek(msg)) {
      int sender = static_cast<int>(msg.wParam >> 32);
      std::int64_t seq = static_cast<std::int64_t>(msg.wParam & 0xffffffffu);
      // Exact equality catches a lost, repeated or swapped post at the first wrong number.
      ASSERT_EQ(seq, next[sender]) << "sender " << sender;
      ++next[sender];
      ++received;
    }
  }
  for (auto& t : senders) t.join();
  EXPECT_FALSE(queue.Peek(msg));
  EXPECT_FALSE(Readable(queue.EventFd()));
}

TEST(ThreadQueueTest, QuitIsQueuedBehindEarlierPosts) {
  ThreadQueue queue;
  queue.Post(WM_THREAD_POST, 7);
  queue.PostQuit();
  ThreadMessage msg;
  ASSERT_TRUE(queue.Peek(msg));
  EXPECT_EQ(msg.message, WM_THREAD_POST);
  ASSERT_TRUE(queue.Peek(msg));
  EXPECT_EQ(msg.message, WM_QUIT);
}

TEST(ThreadQueueTest, TimersFireOnTheGivenClockWithoutMakingUpMissedTicks) {
  fakeNow = 10000;
  ThreadQueue queue(FakeNow, Identity);
  ThreadMessage msg;
  EXPECT_EQ(queue.RealMsUntilNextTimer(), -1);

  queue.SetTimer(7, 1000);
  EXPECT_FALSE(queue.Peek(msg)) << "not due yet";
  // The timer is due at 11000, 1000 ms away, and the answer is one more, so a wait of that length
  // ends past the deadline.
  EXPECT_EQ(queue.RealMsUntilNextTimer(), 1001);

  fakeNow = 11000;
  EXPECT_EQ(queue.RealMsUntilNextTimer(), 0);
  ASSERT_TRUE(queue.Peek(msg));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_FALSE(queue.Peek(msg)) << "one tick per period";

  // The owner was busy for three and a half periods: one tick, and the
  // next a whole period later.
  fakeNow = 14500;
  ASSERT_TRUE(queue.Peek(msg));
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_FALSE(queue.Peek(msg));
  // The period restarts at the late tick, so the next one is due at 15500. Keeping to the old
  // schedule would make it 15000 and give 501 here.
  EXPECT_EQ(queue.RealMsUntilNextTimer(), 1001);

  EXPECT_TRUE(queue.KillTimer(7));
  EXPECT_FALSE(queue.KillTimer(7));
  EXPECT_EQ(queue.RealMsUntilNextTimer(), -1);
  fakeNow = 99000;
  EXPECT_FALSE(queue.Peek(msg));
}

TEST(ThreadQueueTest, DueTimerAndPostsTakeTurns) {
  fakeNow = 0;
  ThreadQueue queue(FakeNow, Identity);
  queue.SetTimer(1, 100);
  for (int i = 0; i < 3; ++i) queue.Post(WM_THREAD_POST, i);
  fakeNow = 100;
  std::vector<unsigned> order;
  ThreadMessage msg;
  while (queue.Peek(msg)) order.push_back(msg.message);
  // The timer comes first although the posts were queued before it fell due. The clock stays at
  // 100 and the next tick is due at 200, so the posts then follow undisturbed.
  EXPECT_EQ(order, (std::vector<unsigned>{WM_TIMER, WM_THREAD_POST, WM_THREAD_POST, WM_THREAD_POST}));
}

TEST(ThreadQueueTest, WaitReturnsOnAPostOrATimerChangeFromAnotherThread) {
  ThreadQueue queue;
  // Nothing waits: a bounded wait just returns.
  queue.Wait(5);
  EXPECT_FALSE(queue.HasPosted());

  struct Case {
    const char* name;
    void (*act)(ThreadQueue&);
  };
  const Case cases[] = {
      {"post", [](ThreadQueue& q) { q.Post(WM_THREAD_POST, 1); }},
      {"set timer", [](ThreadQueue& q) { q.SetTimer(3, 1000000); }},
      {"wake", [](ThreadQueue& q) { q.Wake(); }},
  };
  for (const Case& c : cases) {
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
      // No time limit, so the waiter returns only if the action reaches it.
      queue.Wait(-1);
      returned = true;
    });
    // This may run before the waiter has entered Wait; the signal must persist until then or the
    // join below would hang.
    c.act(queue);
    waiter.join();  // a waiter that never woke would hang here
    EXPECT_TRUE(returned) << c.name;
    ThreadMessage msg;
    // Draining also clears a signal that carried no message, so the next case's waiter cannot
    // return on an old one.
    while (queue.Peek(msg)) {
    }
    EXPECT_FALSE(Readable(queue.EventFd())) << c.name;
  }
}
}  // namespace
