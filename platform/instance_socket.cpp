#include "platform/instance_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/format.h"

namespace {

constexpr std::size_t kMaxCommand = 256;
constexpr int kClientReadMs = 2000;

std::int64_t MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string SocketFolder(const std::string& fallbackFolder) {
  const char* runtimeDir = std::getenv("XDG_RUNTIME_DIR");
  if (runtimeDir && *runtimeDir) return std::string(runtimeDir) + "/loquorium";
  return fallbackFolder.empty() ? std::string(".") : fallbackFolder;
}

// Creates the folder for our sockets private to this user, or checks that an
// existing one is; other users must not be able to plant a socket there.
bool MakePrivateFolder(const std::string& folder, std::string& error) {
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Format("cannot create %s: %s", folder.c_str(), std::strerror(errno));
    return false;
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    error = Format("%s is not a folder", folder.c_str());
    return false;
  }
  if (info.st_uid != geteuid()) {
    error = Format("%s belongs to another user", folder.c_str());
    return false;
  }
  return true;
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  return true;
}

// Connects to the socket file; the errno of the failure otherwise.
int ConnectTo(const std::string& path, int& error) {
  sockaddr_un address;
  if (!FillAddress(path, address)) {
    error = ENAMETOOLONG;
    return -1;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    error = errno;
    close(fd);
    return -1;
  }
  return fd;
}

// Reads up to the first line end within timeoutMs; false on close or time-out
// before a full line.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
  line.clear();
  const std::int64_t deadline = MonotonicMs() + timeoutMs;
  while (line.size() < kMaxCommand) {
    const std::int64_t left = deadline - MonotonicMs();
    if (left <= 0) return false;
    pollfd waitFor{fd, POLLIN, 0};
    int ready = poll(&waitFor, 1, int(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char c;
    ssize_t got = recv(fd, &c, 1, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return !line.empty();
    if (c == '\n') break;
    if (c != '\r') line += c;
  }
  return true;
}

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return;
    done += std::size_t(put);
  }
}

std::uint32_t Fnv1a(const std::string& text) {
  std::uint32_t hash = 2166136261u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

}  // namespace

std::string InstanceSocket::PathFor(const std::string& title, const std::string& fallbackFolder) {
  return PathInFolder(SocketFolder(fallbackFolder), title);
}

std::string InstanceSocket::PathInFolder(const std::string& folder, const std::string& title) {
  // Window titles were found without regard to case, so "Alpha" and "alpha"
  // are the same instance (their registry roots are too).
  const std::string folded = ToLower(title);
  std::string name;
  for (char c : folded) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    name += plain ? c : '_';
  }
  const std::string hash = Format("%08x", Fnv1a(folded));
  std::string path = folder + "/" + name + "-" + hash + ".sock";
  // sun_path holds 108 bytes; a long instance name keeps only its hash.
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) path = folder + "/" + hash + ".sock";
  return path;
}

InstanceSocket::~InstanceSocket() { Close(); }

InstanceSocket::ClaimResult InstanceSocket::Claim(const std::string& title, const std::string& fallbackFolder) {
  Close();
  error_.clear();
  const std::string folder = SocketFolder(fallbackFolder);
  if (!MakePrivateFolder(folder, error_)) return kFailed;
  path_ = PathFor(title, fallbackFolder);

  // Two processes of one instance starting together must not both decide
  // that the socket is stale: the check and the bind happen under a lock.
  const std::string lockPath = path_ + ".lock";
  int lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (lockFd < 0) {
    error_ = Format("cannot open %s: %s", lockPath.c_str(), std::strerror(errno));
    return kFailed;
  }
  while (flock(lockFd, LOCK_EX) != 0 && errno == EINTR) {
  }

  ClaimResult result = kFailed;
  int connectError = 0;
  int probe = ConnectTo(path_, connectError);
  if (probe >= 0) {
    close(probe);
    result = kOtherRunning;
  } else if (connectError != ECONNREFUSED && connectError != ENOENT) {
    error_ = Format("cannot reach %s: %s", path_.c_str(), std::strerror(connectError));
  } else {
    // Nobody answers: whatever lies there is left over from a process that
    // ended without removing it.
    unlink(path_.c_str());
    sockaddr_un address;
    FillAddress(path_, address);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
      error_ = Format("socket: %s", std::strerror(errno));
    } else if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
               chmod(path_.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
      error_ = Format("cannot listen on %s: %s", path_.c_str(), std::strerror(errno));
      close(fd);
    } else {
      fd_ = fd;
      struct stat bound {};
      if (stat(path_.c_str(), &bound) == 0) {
        boundInode_ = bound.st_ino;
        boundDevice_ = bound.st_dev;
      }
      result = kClaimed;
    }
  }
  flock(lockFd, LOCK_UN);
  close(lockFd);
  if (result != kClaimed && result != kOtherRunning) return kFailed;
  if (result == kOtherRunning) path_.clear();
  return result;
}

int InstanceSocket::AcceptCommand(std::string& command) {
  command.clear();
  if (fd_ < 0) return -1;
  int client = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client < 0) return -1;
  ucred peer{};
  socklen_t size = sizeof peer;
  if (getsockopt(client, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
    close(client);
    return -1;
  }
  if (!ReadLine(client, command, kClientReadMs)) {
    close(client);
    return -1;
  }
  return client;
}

void InstanceSocket::Reply(int client, const std::string& answer) {
  if (client < 0) return;
  WriteAll(client, answer + "\n");
  close(client);
}

void InstanceSocket::Close() {
  if (fd_ < 0) return;
  // Remove the file only while it is still the one we bound: a process that
  // found ours stale may have replaced it.
  struct stat onDisk {};
  if (stat(path_.c_str(), &onDisk) == 0 && onDisk.st_ino == boundInode_ && onDisk.st_dev == boundDevice_)
    unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
}

bool SendInstanceCommand(const std::string& title, const std::string& fallbackFolder,
                         const std::string& command, std::string* answer, int timeoutMs) {
  return SendInstanceCommandTo(InstanceSocket::PathFor(title, fallbackFolder), command, answer, timeoutMs);
}

bool SendInstanceCommandTo(const std::string& socketPath, const std::string& command, std::string* answer,
                           int timeoutMs) {
  int error = 0;
  int fd = ConnectTo(socketPath, error);
  if (fd < 0) return false;
  WriteAll(fd, command + "\n");
  std::string line;
  bool ok = ReadLine(fd, line, timeoutMs);
  close(fd);
  if (ok && answer) *answer = line;
  return ok;
}
