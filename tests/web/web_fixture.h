// The real executable serving a data directory of the test's own over HTTP,
// and a raw HTTP client that reads a whole response up to the close.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "platform/format.h"
#include "support/loopback_connect.h"
#include "support/ports.h"
#include "support/temp_dir.h"
#include "tests/host/e2e_fixture.h"

// Everything the server sends on one connection until it closes (or
// timeoutMs passes); closed tells which.
struct RawResponse {
  std::string bytes;
  bool closed = false;
};

inline RawResponse FetchRaw(int port, const std::string& request, int timeoutMs = 20000) {
  RawResponse out;
  const int fd = ConnectLoopback(port, 5000);
  if (fd < 0) return out;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  char buffer[65536];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) {
      out.closed = true;
      break;
    }
    out.bytes.append(buffer, static_cast<std::size_t>(n));
  }
  close(fd);
  return out;
}

// A loopback connection whose receive buffer is set before it connects, so
// that the window it offers is small from the start; -1 on failure.
inline int ConnectSmallWindow(int port, int bytes) { return ConnectLoopbackOnce(port, bytes); }

// A response with its Date line made comparable.
inline std::string Fetch(int port, const std::string& request, int timeoutMs = 20000) {
  std::string text = FetchRaw(port, request, timeoutMs).bytes;
  static const std::regex date("(Date|Last-Modified): [A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} GMT\r\n");
  return std::regex_replace(text, date, "$1: <date>\r\n");
}

// The error page exactly as the server writes it.
inline std::string ErrorPage(const std::string& status, const std::string& text, const std::string& extra = "") {
  std::string page = "HTTP/1.0 " + status + "\r\nContent-type: text/html\r\n";
  if (!extra.empty()) page += extra + "\r\n";
  page += "\r\n<HTML><HEAD><TITLE>ERROR: \r\n" + text + "\r\n</TITLE></HEAD><BODY><H1>HTTP/1.0 \r\n" + status +
          "\r\n</H1><H2>\r\n" + text + "\r\n</H2></BODY></HTML>\r\n";
  return page;
}

inline const std::string kChallenge = ErrorPage("401 UNAUTHORIZED", "Access to document requires authorization",
                                                "WWW-Authenticate: Basic realm=\"Loquorium\"");
inline const std::string kNotFound = ErrorPage("404 NOT FOUND", "Document not found");

inline std::string HtmlHeaders() {
  return "HTTP/1.0 200 OK\r\nServer: Loquorium/1.4\r\nContent-type: text/html\r\nDate: <date>\r\n\r\n";
}

// One executable per test with its data directory (logFolder()/Data) laid
// out by the test before Start.
class WebTest : public ::testing::Test {
 protected:
  std::string Data() const { return server.logFolder() + "/Data"; }
  void Put(const std::string& name, const std::string& text) {
    const std::string path = Data() + "/" + name;
    mkdir(Data().c_str(), 0755);
    for (std::size_t slash = path.find('/', Data().size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1))
      mkdir(path.substr(0, slash).c_str(), 0755);
    WriteFile(path, text);
  }
  void StartServer() {
    mkdir(Data().c_str(), 0755);
    ASSERT_TRUE(server.Start());
    ASSERT_TRUE(server.WaitForPort(server.httpPort));
  }
  std::string Get(const std::string& request) { return Fetch(server.httpPort, request); }

  LoquoriumInstance server;
};
