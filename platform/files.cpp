/*
 * Thin wrappers over POSIX file calls that leave error handling to the caller: some return a plain
 * bool, while CheckFolderWritable and OpenForAppend return 0 or the errno value.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace platform {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int CheckFolderWritable(const std::string& folder) {
  return ::access(folder.c_str(), W_OK | X_OK) == 0 ? 0 : errno;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

bool RenameFile(const std::string& from, const std::string& to) {
  return std::rename(from.c_str(), to.c_str()) == 0;
}

int OpenForAppend(const std::string& path, unsigned mode, int* fd) {
  *fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
  return *fd >= 0 ? 0 : errno;
}

bool ListFiles(const std::string& folder, std::vector<std::string>* names) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return false;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    struct stat info {};
    const std::string full = folder + "/" + name;
    // stat follows links, so a link to a folder is skipped like a folder, and so is a link whose
    // target is gone.
    if (::stat(full.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) continue;
    names->push_back(name);
  }
  ::closedir(dir);
  return true;
}

// The copy gets the lowest free number from 3 up, so it never takes the place of a standard
// stream.
int CopyDescriptor(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 3); }

void RedirectStandardStreams(int fd) {
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
}

bool WriteFully(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t put = ::write(fd, data.data(), data.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    // A write may take only part: if 4 of 10 bytes went out, the next round sends the other 6.
    data.remove_prefix(static_cast<std::size_t>(put));
  }
  return true;
}

void CloseDescriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

}  // namespace platform
