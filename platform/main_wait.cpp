/*
 * Turns stop signals into data that one poll can wait for beside a caller's descriptor. The
 * blocked signals and those the signalfd takes come from the same set; PrepareProcessSignals must
 * run first, or a stop signal would still act on the process directly. The signalfd is made on
 * first use and kept until the MainWait goes.
 */
#include "platform/main_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace platform {
namespace {

sigset_t StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  for (int stop : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&stops, stop);
  return stops;
}

}  // namespace

void PrepareProcessSignals() {
  signal(SIGPIPE, SIG_IGN);
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

MainWait::~MainWait() {
  if (signalFd_ >= 0) ::close(signalFd_);
}

int MainWait::SignalFd() {
  if (signalFd_ < 0) {
    const sigset_t stops = StopSignals();
    signalFd_ = ::signalfd(-1, &stops, SFD_CLOEXEC | SFD_NONBLOCK);
  }
  return signalFd_;
}

MainWait::Wakeup MainWait::Wait(int fd, int timeoutMs) {
  SignalFd();
  pollfd fds[2];
  nfds_t count = 0;
  if (signalFd_ >= 0) fds[count++] = {signalFd_, POLLIN, 0};
  const nfds_t fdIndex = count;
  if (fd >= 0) fds[count++] = {fd, POLLIN, 0};

  Wakeup wakeup;
  const int ready = ::poll(fds, count, timeoutMs);
  if (ready < 0) {
    wakeup.failed = errno != EINTR;
    return wakeup;
  }
  if (ready == 0) return wakeup;
  if (signalFd_ >= 0 && (fds[0].revents & POLLIN)) {
    signalfd_siginfo info{};
    // The descriptor does not block, so the loop ends once the waiting signals have been read.
    while (::read(signalFd_, &info, sizeof info) == ssize_t(sizeof info))
      wakeup.stopSignals.push_back(static_cast<int>(info.ssi_signo));
  }
  wakeup.readable = fdIndex < count && (fds[fdIndex].revents & POLLIN);
  return wakeup;
}

}  // namespace platform
