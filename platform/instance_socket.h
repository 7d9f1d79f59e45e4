// One process per instance: the first process of an instance listens on a
// Unix-domain socket named after its main window's title, and a later one
// finds it there and hands it a command instead of starting a second copy.
//
// The socket lives in a private folder ($XDG_RUNTIME_DIR/loquorium, else the
// fallback folder the caller names), mode 0700, and only a peer of our own
// user id is served. A socket file that nobody answers on is left over from a
// process that died; it is removed and taken over.
#pragma once

#include <string>

class InstanceSocket {
 public:
  InstanceSocket() = default;
  ~InstanceSocket();  // closes and, when listening, removes the socket file
  InstanceSocket(const InstanceSocket&) = delete;
  InstanceSocket& operator=(const InstanceSocket&) = delete;

  enum ClaimResult {
    kClaimed,       // we listen now
    kOtherRunning,  // a live process already listens on it
    kFailed,        // the folder or the socket could not be made (see error())
  };

  // Becomes the instance's listener unless a live process already is.
  // fallbackFolder is used when $XDG_RUNTIME_DIR is not set.
  ClaimResult Claim(const std::string& title, const std::string& fallbackFolder);

  // The listening descriptor for poll(); -1 when not listening.
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }

  // Accepts one waiting client and reads its one-line command (bounded
  // wait). Returns the client's descriptor (the caller answers with Reply),
  // or -1 when there was nothing valid to read; peers of another user are
  // refused here.
  int AcceptCommand(std::string& command);
  // Writes the answer line to a client from AcceptCommand and closes it.
  static void Reply(int client, const std::string& answer);

  void Close();

  // The socket file's path for a window title.
  static std::string PathFor(const std::string& title, const std::string& fallbackFolder);
  // The same, with the sockets' folder given (…/loquorium below the runtime
  // folder), for tools and tests that talk to a process of another
  // environment.
  static std::string PathInFolder(const std::string& folder, const std::string& title);

 private:
  int fd_ = -1;
  std::string path_;
  unsigned long boundInode_ = 0;
  unsigned long boundDevice_ = 0;
  std::string error_;
};

// Sends one command to the process listening for title and reads its answer
// line (bounded wait). False when no process answers.
bool SendInstanceCommand(const std::string& title, const std::string& fallbackFolder,
                         const std::string& command, std::string* answer = nullptr,
                         int timeoutMs = 10000);
// The same to a socket file named by its path.
bool SendInstanceCommandTo(const std::string& socketPath, const std::string& command,
                           std::string* answer = nullptr, int timeoutMs = 10000);
