// A datagram socket standing in for the service manager's notification
// socket ($NOTIFY_SOCKET), for tests of the service run.
#pragma once

#include <string>

class NotifyReceiver {
 public:
  // name: a file-system path, or "@name" for an abstract socket.
  explicit NotifyReceiver(const std::string& name);
  // An abstract socket with a name no other test process uses.
  NotifyReceiver();
  ~NotifyReceiver();
  NotifyReceiver(const NotifyReceiver&) = delete;
  NotifyReceiver& operator=(const NotifyReceiver&) = delete;

  // The value for $NOTIFY_SOCKET.
  const std::string& name() const { return name_; }
  bool ok() const { return fd_ >= 0; }

  // The next datagram; empty when none arrives within timeoutMs.
  std::string Next(int timeoutMs = 30000);

 private:
  std::string name_;
  int fd_ = -1;
};
