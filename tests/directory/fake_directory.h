// A directory web service of the test's own on a loopback address: it
// records every request exactly as it arrived and answers as the test says
// (at once, in slow pieces, not at all, cut short, with a reset). One
// thread accepts; each connection gets a thread of its own, so that a
// connection held open does not keep the next notice waiting. Every wait is
// bounded; the destructor ends every connection and joins every thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "runtime/clock.h"

struct DirectoryRequest {
  std::string text;     // request line, headers, blank line and body, as sent
  std::string address;  // the listening address it reached
  std::time_t at = 0;   // Clock::Now() when it had arrived
};

struct DirectoryReply {
  std::string bytes;
  std::size_t pieceBytes = 0;  // 0: all at once
  int pauseMs = 0;             // between pieces
  bool holdOpen = false;       // then keep the connection until the peer closes it
  bool reset = false;          // end with a reset instead of an orderly close
  bool silent = false;         // read the request, answer nothing, keep it open
};

inline std::string OkReply(const std::string& headers = "", const std::string& body = "") {
  return "HTTP/1.0 200 OK\r\n" + headers + "\r\n" + body;
}

class FakeDirectory {
 public:
  using Script = std::function<DirectoryReply(const DirectoryRequest&, std::size_t index)>;

  // port 0: a free one.
  explicit FakeDirectory(const std::string& address = "127.0.0.1", int port = 0) : address_(address) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(listenFd_, 16) != 0) {
      ::close(listenFd_);
      listenFd_ = -1;
      return;
    }
    socklen_t length = sizeof sa;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&sa), &length);
    port_ = ntohs(sa.sin_port);
    acceptor_ = std::thread([this] { AcceptLoop(); });
  }
  ~FakeDirectory() {
    stop_.store(true);
    if (listenFd_ >= 0) ::shutdown(listenFd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard<std::mutex> hold(lock_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
      workers.swap(workers_);
    }
    for (auto& worker : workers) worker.join();
    if (listenFd_ >= 0) ::close(listenFd_);
  }
  FakeDirectory(const FakeDirectory&) = delete;
  FakeDirectory& operator=(const FakeDirectory&) = delete;

  bool Listening() const { return listenFd_ >= 0; }
  int port() const { return port_; }

  // Every request is answered by script (by default: 200 with no headers).
  void SetScript(Script script) {
    std::lock_guard<std::mutex> hold(lock_);
    script_ = std::move(script);
  }
  void AnswerAlways(const DirectoryReply& reply) {
    SetScript([reply](const DirectoryRequest&, std::size_t) { return reply; });
  }

  std::vector<DirectoryRequest> Requests() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
  }
  std::size_t Count() {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_.size();
  }
  // Connections accepted (also those that never sent a whole request).
  int Accepted() const { return accepted_.load(); }
  // Connections whose peer has closed, or that ended here.
  int Finished() const { return finished_.load(); }

  bool WaitForRequests(std::size_t count, int timeoutMs = 20000) {
    std::unique_lock<std::mutex> hold(lock_);
    return changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= count; });
  }
  bool WaitForFinished(int count, int timeoutMs = 20000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (finished_.load() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  void AcceptLoop() {
    while (!stop_.load()) {
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      accepted_.fetch_add(1);
      std::lock_guard<std::mutex> hold(lock_);
      open_.push_back(fd);
      workers_.emplace_back([this, fd] { Serve(fd); });
    }
  }

  // Reads until the headers are in and then as many bytes as Content-Length
  // says plus the line end after the body; bounded.
  std::string ReadRequest(int fd) {
    std::string text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::size_t wanted = std::string::npos;
    while (text.size() < wanted) {
      const int left = static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
      if (left <= 0 || stop_.load()) break;
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, left < 100 ? left : 100) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      const std::size_t end = text.find("\r\n\r\n");
      if (wanted == std::string::npos && end != std::string::npos) {
        std::size_t length = 0;
        const std::size_t at = text.find("Content-Length: ");
        if (at != std::string::npos && at < end) length = std::strtoul(text.c_str() + at + 16, nullptr, 10);
        wanted = end + 4 + length + 2;
      }
    }
    return text;
  }

  void Serve(int fd) {
    DirectoryRequest request;
    request.text = ReadRequest(fd);
    request.address = address_;
    request.at = Clock::Now();
    DirectoryReply reply;
    reply.bytes = OkReply();
    {
      std::lock_guard<std::mutex> hold(lock_);
      const std::size_t index = requests_.size();
      requests_.push_back(request);
      if (script_) reply = script_(request, index);
    }
    changed_.notify_all();
    if (!reply.silent) SendReply(fd, reply);
    if (reply.silent || reply.holdOpen) WaitForPeer(fd);
    if (reply.reset) {
      linger hard{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    {
      std::lock_guard<std::mutex> hold(lock_);
      std::erase(open_, fd);
    }
    ::close(fd);
    finished_.fetch_add(1);
  }

  void SendReply(int fd, const DirectoryReply& reply) {
    const std::size_t piece = reply.pieceBytes == 0 ? reply.bytes.size() : reply.pieceBytes;
    for (std::size_t at = 0; at < reply.bytes.size() && !stop_.load(); at += piece) {
      const std::size_t length = std::min(piece, reply.bytes.size() - at);
      std::size_t sent = 0;
      while (sent < length) {
        const ssize_t n = ::send(fd, reply.bytes.data() + at + sent, length - sent, MSG_NOSIGNAL);
        if (n <= 0) return;  // the publisher gave up on us
        sent += static_cast<std::size_t>(n);
      }
      if (reply.pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.pauseMs));
    }
  }

  // Until the publisher closes its end (or the test ends), at most 60 s.
  void WaitForPeer(int fd) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_.load() && std::chrono::steady_clock::now() < deadline) {
      pollfd pfd{fd, POLLIN, 0};
      if (::poll(&pfd, 1, 100) <= 0) continue;
      char buffer[512];
      if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
  }

  std::string address_;
  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  std::thread acceptor_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;       // GUARDED_BY(lock_)
  std::vector<int> open_;                  // GUARDED_BY(lock_)
  std::vector<DirectoryRequest> requests_;  // GUARDED_BY(lock_)
  Script script_;                          // GUARDED_BY(lock_)
};

// The exact bytes of a notice as the publisher sends it.
inline std::string UpRequest(const std::string& body) {
  return "POST /tolvane/up.asp HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body + "\r\n";
}
inline std::string DownRequest() {
  return "POST /tolvane/down.asp HTTP/1.0\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: "
         "0\r\n\r\n\r\n";
}
