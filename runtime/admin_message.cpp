/*
 * Puts a page into Messages/New under its final name in one step, and later moves admin.htm from
 * there into Messages, over the page shown before. Both functions get their paths from
 * ResolveInside and give up on the move or write when it yields none. They share no state except
 * the folders on disk.
 */
#include "runtime/admin_message.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "runtime/safe_path.h"

namespace {

bool PlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0') return false;
  }
  return true;
}

bool WriteAll(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    // write may accept only part of the data: if 4 of 10 bytes go, the next call starts at offset
    // 4 with 6 left. An interrupted call repeats from the same offset.
    const ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool WriteNewAdminMessage(const std::string& dataDir, const std::string& fileName,
                          const std::string& body) {
  if (!PlainName(fileName)) return false;
  const std::optional<std::string> folder = ResolveInside(dataDir, "Messages/New");
  if (!folder) return false;
  const std::optional<std::string> target = ResolveInside(*folder, fileName, false);
  if (!target) return false;

  // Same folder as the target, because rename cannot cross file systems.
  std::string temporary = *folder + "/.message-XXXXXX";
  const int fd = mkstemp(temporary.data());
  if (fd < 0) return false;
  // Flushed before the rename, so the final name is not given to data still unwritten; close runs
  // even after a failed write.
  const bool written = WriteAll(fd, body) && fsync(fd) == 0;
  const bool closed = close(fd) == 0;
  if (!written || !closed || rename(temporary.c_str(), target->c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

bool TakeNewAdminMessage(const std::string& dataDir) {
  const std::optional<std::string> fresh = ResolveInside(dataDir, "Messages/New/admin.htm");
  if (!fresh) return false;
  const std::optional<std::string> messages = ResolveInside(dataDir, "Messages");
  if (!messages) return true;
  const std::optional<std::string> shown = ResolveInside(*messages, "admin.htm", false);
  if (!shown) return true;
  // rename replaces the old page in one step, which is the delete and the
  // move together.
  std::rename(fresh->c_str(), shown->c_str());
  return true;
}
