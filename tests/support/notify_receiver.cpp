/*
 * Binds a datagram socket to a given or generated name and hands out what arrives, one datagram
 * per call of Next(). If the name does not fit or a socket call fails, fd_ stays or returns to -1,
 * and Next() then gives an empty string at once.
 */
#include "support/notify_receiver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstring>

namespace {
std::string UniqueAbstractName() {
  static std::atomic<int> counter{0};
  return "@loquorium-notify-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}
}  // namespace

NotifyReceiver::NotifyReceiver() : NotifyReceiver(UniqueAbstractName()) {}

NotifyReceiver::NotifyReceiver(const std::string& name) : name_(name) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (name.empty() || name.size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, name.data(), name.size());
  socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  // An abstract name starts with a zero byte in place of '@', and its length counts just the name.
  // A path also counts its terminating zero, hence the extra 1.
  if (name[0] == '@')
    address.sun_path[0] = '\0';
  else
    length += 1;
  fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

NotifyReceiver::~NotifyReceiver() {
  if (fd_ >= 0) ::close(fd_);
  if (!name_.empty() && name_[0] == '/') ::unlink(name_.c_str());
}

std::string NotifyReceiver::Next(int timeoutMs) {
  if (fd_ < 0) return std::string();
  pollfd readable{fd_, POLLIN, 0};
  if (::poll(&readable, 1, timeoutMs) != 1) return std::string();
  char buffer[4096];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}
