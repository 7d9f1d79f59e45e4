#include "ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {
sockaddr_in Loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

long long NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}
}  // namespace

// Test ports come from below the kernel's ephemeral range, so that no client
// socket of a test running in parallel can be sitting on one, and each port is
// claimed for the rest of this process by an abstract Unix socket named after
// it: two test processes never get the same port, even before either binds it.
// The claim ends with the process, whatever way it ends.
int FreePort() {
  static std::mutex guard;
  static std::vector<int> claims;
  std::lock_guard<std::mutex> hold(guard);

  int low = 20000;
  int high = 32767;
  if (FILE* range = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    int first = 0, last = 0;
    if (std::fscanf(range, "%d %d", &first, &last) == 2 && first > 2048 && first - 1 < high) high = first - 1;
    std::fclose(range);
  }
  if (high - low < 1000) low = high - 1000;
  const int span = high - low + 1;
  int next = low + static_cast<int>((static_cast<unsigned>(getpid()) * 2654435761u + claims.size() * 7919u) % span);

  for (int tried = 0; tried < span; ++tried, next = next < high ? next + 1 : low) {
    int claim = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (claim < 0) break;
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    const int length = std::snprintf(name.sun_path + 1, sizeof name.sun_path - 1, "loquorium-test-port-%d", next);
    if (bind(claim, reinterpret_cast<sockaddr*>(&name),
             static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length)) != 0) {
      close(claim);
      continue;
    }
    // Something outside the tests may own the port, or a closed connection may
    // linger on it; a bind without SO_REUSEADDR succeeds only when neither holds.
    int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(next);
    const bool usable = probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (probe >= 0) close(probe);
    if (!usable) {
      close(claim);
      continue;
    }
    claims.push_back(claim);
    return next;
  }
  // No claimable port: fall back on one the kernel hands out.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address = Loopback(0);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  close(fd);
  return ntohs(address.sin_port);
}

int ConnectLoopback(int port, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = Loopback(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
    close(fd);
    if (NowMs() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool PortFree(int port) {
  int fd = ConnectLoopback(port, 0);
  if (fd < 0) return true;
  close(fd);
  return false;
}

LineClient::LineClient(int port, int connectTimeoutMs) { fd_ = ConnectLoopback(port, connectTimeoutMs); }

LineClient::~LineClient() { Close(); }

void LineClient::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool LineClient::SendRaw(const std::string& bytes) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < bytes.size()) {
    ssize_t n = send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

bool LineClient::SendLine(const std::string& line) { return SendRaw(line + "\r\n"); }

bool LineClient::Fill(int timeoutMs) {
  if (fd_ < 0 || eof_) return false;
  pollfd waiter{fd_, POLLIN, 0};
  if (poll(&waiter, 1, timeoutMs) <= 0) return false;
  char chunk[4096];
  ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    eof_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<size_t>(n));
  return true;
}

bool LineClient::ReadLine(std::string& line, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  for (;;) {
    size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      line = buffer_.substr(0, end);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      buffer_.erase(0, end + 1);
      seen_.push_back(line);
      return true;
    }
    long long left = deadline - NowMs();
    if (left <= 0 || !Fill(static_cast<int>(left))) return false;
  }
}

bool LineClient::WaitFor(const std::string& needle, std::string* line, int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  std::string next;
  for (;;) {
    long long left = deadline - NowMs();
    if (left <= 0 || !ReadLine(next, static_cast<int>(left))) return false;
    if (next.find(needle) != std::string::npos) {
      if (line) *line = next;
      return true;
    }
  }
}

bool LineClient::WaitClosed(int timeoutMs) {
  long long deadline = NowMs() + timeoutMs;
  while (!eof_) {
    long long left = deadline - NowMs();
    if (left <= 0) return false;
    if (!Fill(static_cast<int>(left)) && !eof_) {
      if (NowMs() >= deadline) return false;
    }
  }
  return true;
}
