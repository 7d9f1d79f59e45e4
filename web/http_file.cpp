#include "web/http_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/connection.h"
#include "runtime/hash_table.h"
#include "web/http_connection.h"
#include "web/page_template.h"

namespace {

bool StartsWithNoCase(const char* text, const char* prefix) {
  for (; *prefix != '\0'; ++text, ++prefix) {
    if (ToLowerChar(*text) != ToLowerChar(*prefix)) return false;
  }
  return true;
}

bool EqualNoCase(const std::string& a, const std::string& b) { return ToLower(a) == ToLower(b); }

}  // namespace

HttpFile::HttpFile(const std::string& fileName, const std::string& openPath)
    : extension(ExtensionOf(fileName)) {
  text = fileName;
  kind = KindOf(extension);
  if (openPath.empty()) return;
  // Non-blocking, so that a pipe placed in the folder cannot hold the
  // worker in open; only regular files are served.
  const int fd = open(openPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return;
  }
  file = fdopen(fd, "rb");
  if (file == nullptr) close(fd);
}

HttpFile::~HttpFile() {
  if (file != nullptr) std::fclose(file);
}

bool HttpFile::GetModifiedTime(std::time_t* when) const {
  struct stat st;
  if (file == nullptr || fstat(fileno(file), &st) != 0) return false;
  *when = st.st_mtime;
  return true;
}

std::string HttpFile::ExtensionOf(const std::string& fileName) {
  const std::size_t dot = fileName.find_last_of('.');
  if (dot == std::string::npos || dot == 0) return {};
  return ToLower(fileName.substr(dot + 1));
}

HttpFile::Kind HttpFile::KindOf(const std::string& extension) {
  if (extension == "html" || extension == "htm" || extension == "cdf") return kTemplate;
  if (extension == "txt") return kText;
  return kBinary;
}

const char* HttpFile::ContentTypeOf(const std::string& extension) {
  static const struct {
    const char* extension;
    const char* type;
  } kTypes[] = {
      {"html", "text/html"},  {"htm", "text/html"},        {"cdf", "text/html"},
      {"gif", "image/gif"},   {"txt", "text/plain"},       {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"}, {"wav", "audio/x-wav"},      {"midi", "audio/x-midi"},
      {"mid", "audio/x-midi"}, {"wrl", "x-world/x-vrml"},
  };
  for (const auto& entry : kTypes) {
    if (extension == entry.extension) return entry.type;
  }
  return "application/octet-stream";
}

int HttpFile::Deliver(Connection* c) {
  // Only a web connection queues a file.
  auto* to = static_cast<HttpConnection*>(c);
  for (;;) {
    if (pending == 0) {
      if (file == nullptr) return 1;
      const int next = ReadNext(to);
      if (next == 0) {
        std::fclose(file);
        file = nullptr;
        return 1;
      }
      if (next == 2) {
        // Behind the rows just queued; the rest of the file follows them.
        QueueTo(to);
        return 1;
      }
      if (pending == 0) continue;
    }

    // Looked at before the send: a socket whose peer has stopped reading
    // still takes a few bytes now and then as its kernel compacts what it
    // holds, so a try made only because the time ran out would always find
    // some "progress". Progress is what the socket's writable notification
    // brings before the time runs out.
    std::time_t now = Clock::Now();
    std::time_t deadline = to->GetSendDeadline();
    if (deadline != 0 && deadline <= now) {
      // The browser has taken nothing for the whole stall time: the rest of
      // the file is dropped and the connection closes.
      to->Wake(kCloseSendTimeout);
      return 0;
    }
    const long sent = static_cast<Socket*>(to)->Send(buffer + offset, static_cast<std::size_t>(pending));
    if (sent == pending) {
      to->SetSendDeadline(0);
      pending = 0;
      offset = 0;
      continue;
    }
    if (sent < 0) {
      const int error = Socket::GetLastError();
      if (error != net::kWsaEwouldblock) {
        to->Wake(error != 0 ? error : net::kWsaEconnreset);
        return 0;
      }
      if (deadline == 0) to->SetSendDeadline(now + kStallSeconds);
    } else {
      offset += static_cast<int>(sent);
      pending -= static_cast<int>(sent);
      to->SetSendDeadline(now + kStallSeconds);
    }
    to->MarkSendBlocked();
    AddRef();
    QueueFirstTo(to);
    return 0;
  }
}

int HttpFile::ReadNext(HttpConnection* to) {
  if (atEnd || file == nullptr) return 0;
  offset = 0;
  if (kind != kTemplate) {
    const std::size_t got = std::fread(buffer, 1, kBlockSize, file);
    if (got == 0) {
      atEnd = true;
      return 0;
    }
    pending = static_cast<int>(got);
    return 1;
  }

  to->currentChannel = nullptr;
  int length = 0;
  int c = 0;
  while (length < kLineSize && (c = getc_unlocked(file)) != EOF && c != '\n') buffer[length++] = static_cast<char>(c);
  // Like a line reader: the end is noticed once a read runs into it, so a
  // last line that ends with a line feed is followed by one empty line.
  if (c == EOF) atEnd = true;
  buffer[length] = '\0';
  if (length > 0) {
    if (buffer[length - 1] == '\r') buffer[--length] = '\0';
    if (escapeLines) {
      std::string escaped = HtmlEscape(std::string(buffer, std::strlen(buffer)));
      if (escaped.size() > static_cast<std::size_t>(kLineSize)) escaped.resize(kLineSize);
      std::memcpy(buffer, escaped.c_str(), escaped.size() + 1);
    }
    static const char* const kListLines[] = {"%channels%", "%channel[", "%ifchannels%", "%regusers%", "%reguser["};
    for (const char* marker : kListLines) {
      if (!StartsWithNoCase(buffer, marker)) continue;
      std::string row(buffer);
      std::string filter;
      if (row.size() > 8 && row[8] == '[') {
        const std::size_t close = row.find(']', 9);
        filter = row.substr(9, close == std::string::npos ? std::string::npos : close - 9);
        row = row.substr(0, 8) + (close == std::string::npos ? std::string() : row.substr(close + 1));
      }
      if (marker[1] == 'r')
        ExpandUsers(to, row, filter);
      else
        ExpandRooms(to, row, filter);
      pending = 0;
      return 2;
    }
    to->SubstituteLine(buffer);
  }
  length = static_cast<int>(std::strlen(buffer));
  buffer[length++] = '\r';
  buffer[length++] = '\n';
  pending = length;
  return 1;
}

void HttpFile::QueueRow(HttpConnection* to, const std::string& row) {
  // Straight into the queue: the connection stopped taking new output when
  // its request was answered, but the rows of the page it streams belong
  // to that answer.
  MakeMessage<Message>(row)->QueueTo(to);
}

void HttpFile::ExpandRooms(HttpConnection* to, const std::string& rowTemplate, const std::string& filter) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  const bool all = EqualNoCase(to->FieldValue("list"), "all");
  const bool showEmpty = theIrcConfig().showEmptyRooms;
  const bool once = StartsWithNoCase(rowTemplate.c_str(), "%ifchannels%");
  for (HashEntry* entry = ChanTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* room = static_cast<IrcChannel*>(entry);
    const int members = room->GetVisibleMemberCount();
    if (!all && members == 0) continue;
    if (room->privateMode || room->secret || room->IsHidden()) continue;
    if (members == 0 && !showEmpty && filter.empty()) continue;
    if (!filter.empty() && !EqualNoCase(room->GetName(), filter)) continue;
    to->currentChannel = room;
    std::memcpy(buffer, rowTemplate.c_str(), rowTemplate.size() + 1);
    to->SubstituteChannelLine(buffer);
    QueueRow(to, buffer);
    if (once) break;
  }
  to->currentChannel = nullptr;
}

void HttpFile::ExpandUsers(HttpConnection* to, const std::string& rowTemplate, const std::string& filter) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  const bool all = EqualNoCase(to->FieldValue("list"), "all");
  const bool admin = to->administrator;
  HashTable& registered = theIrcConfig().GetRegisteredNickTable();
  HashTable& users = UserTable();
  HashEntry* r = registered.GetHead();
  HashEntry* u = users.GetHead();
  while (r != nullptr || u != nullptr) {
    // Both lists are in order of their lower-case keys; on a tie the
    // registration comes first.
    const bool takeRegistered = u == nullptr || (r != nullptr && r->GetKey() <= u->GetKey());
    std::memcpy(buffer, rowTemplate.c_str(), rowTemplate.size() + 1);
    if (takeRegistered) {
      auto* record = static_cast<RegisteredNick*>(r);
      r = r->GetListNext();
      if (!filter.empty() && !EqualNoCase(record->nick, filter)) continue;
      if (!all) {
        auto* user = static_cast<IrcUser*>(users.Find(record->GetKey()));
        if (user == nullptr || !user->registered || (user->invisible && !admin)) continue;
      }
      to->currentRegNick = record;
      to->SubstituteRegUserLine(buffer);
    } else {
      auto* user = static_cast<IrcUser*>(u);
      u = u->GetListNext();
      if (!filter.empty() && !EqualNoCase(user->GetNickRef(), filter)) continue;
      if (registered.Find(user->GetKey()) != nullptr) continue;
      if (user->serviceAgent || !user->registered || (user->invisible && !admin)) continue;
      to->currentUser = user;
      to->SubstituteUserLine(buffer);
    }
    QueueRow(to, buffer);
  }
  to->currentRegNick = nullptr;
  to->currentUser = nullptr;
}
