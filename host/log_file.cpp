#include "host/log_file.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/files.h"
#include "platform/format.h"
#include "runtime/reg_key.h"

namespace {
std::mutex operatorLock;
int operatorFd = 2;
}  // namespace

bool OpenLogFile(const std::string& folder, const std::string& instanceName, std::string* error) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  if (!platform::IsFolder(where)) {
    if (error) *error = Format("The log folder %s does not exist", where.c_str());
    return false;
  }
  if (int failure = platform::CheckFolderWritable(where)) {
    if (error) *error = Format("The log folder %s cannot be written: %s", where.c_str(), std::strerror(failure));
    return false;
  }

  const std::string logPath = where + "/" + instanceName + ".log";
  const std::string oldPath = where + "/" + instanceName + ".old";
  // As before: the results of the delete and the rename do not matter; the
  // open below tells whether there is a log.
  platform::RemoveFile(oldPath);
  platform::RenameFile(logPath, oldPath);
  int fd = -1;
  if (int failure = platform::OpenForAppend(logPath, 0600, &fd)) {
    if (error) *error = Format("Could not open the log file %s: %s", logPath.c_str(), std::strerror(failure));
    return false;
  }

  std::lock_guard<std::mutex> hold(operatorLock);
  if (operatorFd == 2) {
    // Operator messages keep going where the process was started from.
    int copy = platform::CopyDescriptor(2);
    if (copy >= 0) operatorFd = copy;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  platform::RedirectStandardStreams(fd);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  return true;
}

int OperatorStderr() {
  std::lock_guard<std::mutex> hold(operatorLock);
  return operatorFd;
}

void WriteOperatorLine(const std::string& line) {
  std::lock_guard<std::mutex> hold(operatorLock);
  platform::WriteFully(operatorFd, line + "\n");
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
