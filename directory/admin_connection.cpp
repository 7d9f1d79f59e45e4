#include "directory/admin_connection.h"

#include <climits>
#include <cstring>

#include "directory/admin_server.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "platform/format.h"
#include "runtime/admin_message.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"
#include "runtime/process_info.h"
#include "runtime/server_registry.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The counts an "up" carries, read from the IRC server when it runs.
void ReadChatCounts(int* members, int* rooms) {
  ServerRegistry::WithServer(ServerRegistry::kIrc, [&](ServerThread& thread) {
    auto* irc = dynamic_cast<IrcServer*>(&thread);
    if (irc == nullptr) return;
    *members = irc->localUsers.load();
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    *rooms = irc->GetVisibleChannelCount();
  });
}

// Whether the web server runs, and its port. The servers are started side
// by side, so the first notice may come while the web server is still
// opening its port: that is waited for (briefly, on this worker), rather
// than announcing port 0 or skipping the notice at start.
bool WebServerRunning(int* port) {
  constexpr std::int64_t kStartWaitMs = 5000;
  const std::int64_t deadline = Clock::NowMs() + kStartWaitMs;
  for (;;) {
    bool started = false;
    bool stopping = false;
    const bool registered = ServerRegistry::WithServer(ServerRegistry::kHttp, [&](ServerThread& web) {
      // Its socket is opened before the start is stamped and closed only by
      // its stop, which its own thread carries out: these two flags tell
      // the same without touching the socket from here.
      started = web.startTime.load() != 0;
      stopping = web.IsServerStopping();
      *port = web.GetPort();
    });
    if (!registered || stopping) return false;
    if (started) return true;
    if (Clock::NowMs() >= deadline) return false;
    Clock::SleepMs(100);
  }
}

}  // namespace

AdminConnection::AdminConnection(int context) : Connection(context) {}

AdminServer* AdminConnection::Server() { return static_cast<AdminServer*>(GetServer()); }

// ---------------------------------------------------------------- the notice

bool AdminConnection::OnOpen(int) {
  // Not connected: the runtime has said why, and nothing would reach the
  // directory anyway.
  if (!IsActive()) return true;
  AdminServer* server = Server();

  if (server->publishStopping.load()) {
    // The stop opens a connection of its own for the last word; one that
    // was under way when the stop came would only repeat it.
    if (GetContext() != AdminServer::kStopNotice) return false;
    SendRequest(kDownRequest, "");
    responseState = kDownStatus;
  } else {
    const bool want = server->ShouldBeListed();
    if (want) {
      int webPort = 0;
      if (!WebServerRunning(&webPort)) return false;
      net::Endpoint local;
      const std::string ip = GetLocalAddress(&local) ? net::DottedAddress(local.address) : "0.0.0.0";
      int members = 0;
      int rooms = 0;
      ReadChatCounts(&members, &rooms);
      std::string body = Format("ip=%s&port=%i&members=%i&rooms=%i", ip.c_str(), webPort, members, rooms);
      if (!server->listed.load()) body += Format("&version=%s&build=%s", kProgramVersion, GetBuildString());
      SendRequest(kUpRequest, body);
      responseState = kUpStatus;
    } else if (server->listed.load()) {
      SendRequest(kDownRequest, "");
      responseState = kDownStatus;
    } else {
      // Nothing to say: a connection kept open for nothing would only wait
      // for the directory to give up on it.
      return false;
    }
  }
  SetIdleTimeout(kReplySeconds);
  return true;
}

void AdminConnection::SendRequest(const char* requestLine, const std::string& body) {
  SendLine(requestLine);
  SendLine("Content-Type: application/x-www-form-urlencoded");
  SendLine(Format("Content-Length: %i", static_cast<int>(body.size())));
  SendLine("");
  SendLine(body);
}

bool AdminConnection::SendStatus(const std::string& text) { return SendLine("HTTP/1.0 " + text); }

bool AdminConnection::OnIdleTimeout() {
  timedOut = true;
  const AdminServer* server = Server();
  Log(kLogWarning, "No complete answer from the directory %s:%i in %i seconds", remoteName.c_str(),
      server->GetDirectoryPort(), kReplySeconds);
  return false;
}

// ---------------------------------------------------------------- the reply

bool AdminConnection::OnLine(int event, const char* text) {
  if (event != kLineReceived) {
    if (responseState == kBody && !messageDone) {
      if (event == kLineError) {
        DropMessage("the answer broke off");
      } else if (timedOut) {
        DropMessage("the answer did not come in time");
      } else if (declaredLength >= 0 && bytesReceived - bodyStart < static_cast<std::uint64_t>(declaredLength)) {
        DropMessage("the answer ended before its declared length");
      } else {
        FinishMessage(true);
      }
    }
    return false;
  }
  if (IsSplitLineEnd(text)) return true;
  Log(kLogDebug, "Admin resp: %s", text);
  const std::string line(text);
  switch (responseState) {
    case kUpStatus:
      OnUpStatus(line);
      return true;
    case kDownStatus:
      OnDownStatus(line);
      return true;
    case kHeaders:
      return OnHeader(line);
    case kBody:
      return OnBody(line);
    default:
      return true;
  }
}

bool AdminConnection::IsSplitLineEnd(const char* text) {
  // A CR LF whose two bytes came in two reads is handed over as a line that
  // ends at the CR and an empty one for the LF; only the byte counts tell.
  // An HTTP peer ends its lines with CR LF, so once it has shown that (or
  // right after the status line, where a blank line would end a header
  // section the LF-only reading leaves empty anyway) the lone LF is the rest
  // of the line before.
  const std::uint64_t length = std::strlen(text);
  const std::uint64_t ending = bytesReceived - countedBytes - length;
  countedBytes = bytesReceived;
  const bool followsOneByteEnd = lastEndingBytes == 1 && (sawCrLf || linesSeen == 1);
  lastEndingBytes = ending;
  if (ending == 2) sawCrLf = true;
  if (length == 0 && ending == 1 && followsOneByteEnd) {
    sawCrLf = true;
    // The line end is complete now: the next lone LF is a line of its own.
    lastEndingBytes = 2;
    return true;
  }
  ++linesSeen;
  return false;
}

void AdminConnection::OnUpStatus(const std::string& line) {
  if (StatusCode(line) == 200) Server()->listed.store(true);
  responseState = kHeaders;
}

void AdminConnection::OnDownStatus(const std::string& line) {
  if (StatusCode(line) == 200) Server()->listed.store(false);
  responseState = kHeaders;
}

bool AdminConnection::OnHeader(const std::string& line) {
  if (line.empty()) {
    responseState = kBody;
    bodyStart = bytesReceived;
    // Without a name for it the body is of no use: the rest is not read.
    if (messageFileName.empty()) return false;
    if (declaredLength > static_cast<long long>(kMaxMessageBytes)) {
      DropMessage("it is too large");
      return false;
    }
    if (declaredLength == 0) {
      messageDone = true;
      return false;
    }
    // The runtime then hands over a last line that has no line end.
    if (declaredLength > 0) expectedLength = bodyStart + static_cast<std::uint64_t>(declaredLength);
    return true;
  }

  std::string name;
  std::string value;
  SplitHeader(line, name, value);
  AdminServer* server = Server();
  if (name == kHostHeader) {
    if (IsHostName(value)) {
      server->SetDirectoryHost(value);
    } else {
      Log(kLogWarning, "The directory named an unusable host in %s; it is ignored", kHostHeader);
    }
  }
  if (name == kFileNameHeader && value.find('.') == std::string::npos) {
    if (IsMessageName(value)) {
      messageFileName = value + ".htm";
    } else {
      Log(kLogWarning, "The directory named an unusable file in %s; it is ignored", kFileNameHeader);
    }
  }
  if (name == kIntervalHeader) {
    long long minutes = 0;
    if (ReadNumber(value, &minutes) && minutes != 0) {
      const int seconds = AdminServer::IntervalFromMinutes(minutes);
      if (seconds > 0) {
        server->SetInterval(seconds);
      } else {
        Log(kLogWarning, "The directory asked for an interval of %lld minutes; it is ignored", minutes);
      }
    }
  }
  // Only to tell a body that ended early from a whole one.
  if (EqualsIgnoringCase(name, "Content-Length")) {
    long long length = 0;
    if (ReadNumber(value, &length) && length >= 0) declaredLength = length;
  }
  return true;
}

bool AdminConnection::OnBody(const std::string& line) {
  if (messageFileName.empty() || messageDone) return false;
  messageStarted = true;
  message += line;
  message += '\n';
  if (message.size() > kMaxMessageBytes) {
    DropMessage("it is too large");
    return false;
  }
  if (declaredLength > 0 && bytesReceived - bodyStart >= static_cast<std::uint64_t>(declaredLength)) {
    FinishMessage(true);
    return false;
  }
  return true;
}

void AdminConnection::FinishMessage(bool whole) {
  if (messageDone) return;
  messageDone = true;
  if (!whole || messageFileName.empty() || !messageStarted) return;
  std::string dataDirectory;
  if (!ServerRegistry::GetWebDataDirectory(dataDirectory)) return;
  // A folder that is missing or a file that cannot be made drops the
  // message, as a message nobody can be shown.
  WriteNewAdminMessage(dataDirectory, messageFileName, message);
}

void AdminConnection::DropMessage(const char* why) {
  if (messageDone) return;
  messageDone = true;
  std::string().swap(message);
  if (!messageFileName.empty())
    Log(kLogWarning, "The directory's message %s was dropped: %s", messageFileName.c_str(), why);
}

// ---------------------------------------------------------------- the rules

int AdminConnection::StatusCode(std::string_view line) {
  std::size_t at = 0;
  for (int word = 0; word < 2; ++word) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (word == 0)
      while (at < line.size() && !IsBlank(line[at])) ++at;
  }
  std::size_t end = at;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  long long code = 0;
  if (!ReadNumber(line.substr(at, end - at), &code) || code < 0 || code > INT_MAX) return 0;
  return static_cast<int>(code);
}

void AdminConnection::SplitHeader(std::string_view line, std::string& name, std::string& value) {
  while (!line.empty() && line.front() == ':') line.remove_prefix(1);
  const std::size_t colon = line.find(':');
  name = std::string(line.substr(0, colon));
  value.clear();
  if (colon == std::string_view::npos) return;
  std::string_view rest = line.substr(colon + 1);
  value = std::string(Trim(rest.substr(0, rest.find(':'))));
}

bool AdminConnection::ReadNumber(std::string_view text, long long* value) {
  std::size_t at = 0;
  bool negative = false;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) negative = text[at++] == '-';
  if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
  long long number = 0;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    const int digit = text[at] - '0';
    number = number > (LLONG_MAX - digit) / 10 ? LLONG_MAX : number * 10 + digit;
  }
  *value = negative ? -number : number;
  return true;
}

bool AdminConnection::IsMessageName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '.' || c == '/' || c == '\\') return false;
  }
  return true;
}

bool AdminConnection::IsHostName(std::string_view host) {
  if (host.size() > 253) return false;
  for (char c : host) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!fits) return false;
  }
  return true;
}
