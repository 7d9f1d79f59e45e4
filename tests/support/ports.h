// Loopback ports and line-oriented socket clients for tests.
#pragma once

#include <string>
#include <vector>

// A TCP port on 127.0.0.1 that nothing listens on right now.
int FreePort();
// True when nothing accepts connections on 127.0.0.1:port.
bool PortFree(int port);
// Connects to 127.0.0.1:port; -1 when refused. Retries until timeoutMs passes.
int ConnectLoopback(int port, int timeoutMs = 0);

// A blocking line client over one loopback socket, with bounded waits.
class LineClient {
 public:
  LineClient() = default;
  explicit LineClient(int port, int connectTimeoutMs = 5000);
  ~LineClient();
  LineClient(const LineClient&) = delete;
  LineClient& operator=(const LineClient&) = delete;

  bool Connected() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends text + "\r\n".
  bool SendLine(const std::string& line);
  bool SendRaw(const std::string& bytes);
  // The next line without its line end; false on close or time-out.
  bool ReadLine(std::string& line, int timeoutMs = 10000);
  // Reads lines until one contains needle (returned in line); false otherwise.
  bool WaitFor(const std::string& needle, std::string* line = nullptr, int timeoutMs = 10000);
  // Lines read so far by WaitFor/ReadLine.
  const std::vector<std::string>& seen() const { return seen_; }
  // True when the peer closes within timeoutMs (data before the close is kept).
  bool WaitClosed(int timeoutMs = 10000);
  void Close();

 private:
  int fd_ = -1;
  std::string buffer_;
  std::vector<std::string> seen_;
  bool eof_ = false;
  bool Fill(int timeoutMs);
};
