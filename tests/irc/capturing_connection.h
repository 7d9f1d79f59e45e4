// An IRC connection for in-process tests: no socket, no worker; every line
// a server's SendTo or a handler queues for it is kept, in order, until the
// test takes it.
#pragma once

#include <string>
#include <vector>

#include "irc/irc_connection.h"
#include "runtime/message.h"

class CapturingConnection : public IrcConnection {
 public:
  ~CapturingConnection() override {
    for (Message* message : queued) message->Release();
  }
  bool Queue(Message* message) override {
    queued.push_back(message);
    return true;
  }
  void Wake(int) override {}
  // Everything received so far, in order; empties the record.
  std::vector<std::string> Take() {
    std::vector<std::string> lines = Lines();
    for (Message* message : queued) message->Release();
    queued.clear();
    return lines;
  }
  // Everything received so far, in order; keeps the record.
  std::vector<std::string> Lines() {
    while (Message* message = sendQueue.RemoveHead()) queued.push_back(message);
    std::vector<std::string> lines;
    for (Message* message : queued) lines.push_back(*message->GetText(this));
    return lines;
  }
  std::vector<Message*> queued;

 protected:
  bool SocketClosed() override { return false; }
};
