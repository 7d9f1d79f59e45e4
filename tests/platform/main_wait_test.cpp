#include "platform/main_wait.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <vector>

namespace {

// The stop signals stay blocked on this thread for the test, as main()
// blocks them for the whole process.
class BlockedStopSignals {
 public:
  BlockedStopSignals() {
    sigset_t stops;
    sigemptyset(&stops);
    for (int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, stop);
    pthread_sigmask(SIG_BLOCK, &stops, &old_);
  }
  ~BlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

TEST(MainWaitTest, StopSignalsArriveAsDataBesideTheDescriptor) {
  BlockedStopSignals blocked;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  platform::MainWait wait;

  // Signals that came before the first wait are not lost.
  pthread_kill(pthread_self(), SIGTERM);
  pthread_kill(pthread_self(), SIGHUP);
  ASSERT_EQ(write(pipeFds[1], "x", 1), 1);
  platform::MainWait::Wakeup woken = wait.Wait(pipeFds[0], 10000);
  EXPECT_FALSE(woken.failed);
  EXPECT_TRUE(woken.readable);
  // Standard signals pending together are taken lowest number first.
  EXPECT_EQ(woken.stopSignals, (std::vector<int>{SIGHUP, SIGTERM}));

  char byte;
  ASSERT_EQ(read(pipeFds[0], &byte, 1), 1);
  platform::MainWait::Wakeup idle = wait.Wait(pipeFds[0], 0);
  EXPECT_FALSE(idle.failed);
  EXPECT_FALSE(idle.readable);
  EXPECT_TRUE(idle.stopSignals.empty());
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
