#include "host/log_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/format.h"
#include "runtime/reg_key.h"

namespace {
std::mutex operatorLock;
int operatorFd = 2;
}  // namespace

bool OpenLogFile(const std::string& folder, const std::string& instanceName, std::string* error) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  struct stat info {};
  if (stat(where.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (error) *error = Format("The log folder %s does not exist", where.c_str());
    return false;
  }
  if (access(where.c_str(), W_OK | X_OK) != 0) {
    if (error) *error = Format("The log folder %s cannot be written: %s", where.c_str(), std::strerror(errno));
    return false;
  }

  const std::string logPath = where + "/" + instanceName + ".log";
  const std::string oldPath = where + "/" + instanceName + ".old";
  // As before: the results of the delete and the rename do not matter; the
  // open below tells whether there is a log.
  unlink(oldPath.c_str());
  rename(logPath.c_str(), oldPath.c_str());
  int fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (error) *error = Format("Could not open the log file %s: %s", logPath.c_str(), std::strerror(errno));
    return false;
  }

  std::lock_guard<std::mutex> hold(operatorLock);
  if (operatorFd == 2) {
    // Operator messages keep going where the process was started from.
    int copy = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (copy >= 0) operatorFd = copy;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(fd, 1);
  dup2(fd, 2);
  close(fd);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

int OperatorStderr() {
  std::lock_guard<std::mutex> hold(operatorLock);
  return operatorFd;
}

void WriteOperatorLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(operatorLock);
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = write(operatorFd, text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    done += std::size_t(put);
  }
}

std::string ResolveLogFolder(const std::string& path) {
  if (path.empty()) return RegKey::StoreFolder();
  // Paths written for the other platform separate folders with "\".
  std::string folder = path;
  for (char& c : folder)
    if (c == '\\') c = '/';
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}
