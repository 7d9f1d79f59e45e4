// From a complete request to its response: the login and access rules, the
// file a path names, the administrator's message, and the answer.
#include <sys/stat.h>

#include <optional>

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "platform/format.h"
#include "runtime/admin_message.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"
#include "runtime/process_settings.h"
#include "runtime/safe_path.h"
#include "web/http_connection.h"
#include "web/http_file.h"
#include "web/http_server.h"

namespace {

// What a refused password costs its sender, as for OPER.
constexpr std::int64_t kRefusedLoginPauseMs = 1000;

const char* const kChallengeHeader = "WWW-Authenticate: Basic realm=\"Loquorium\"";

// The query as the trace may show it: the value of "pass" hidden.
std::string MaskPassword(const std::string& query) {
  std::string out;
  std::size_t at = 0;
  while (at <= query.size()) {
    const std::size_t amp = query.find('&', at);
    std::string field = query.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    std::size_t start = 0;
    while (start < field.size() && (field[start] == ' ' || field[start] == '\t')) ++start;
    if (field.compare(start, 5, "pass=") == 0) field = field.substr(0, start + 5) + "*";
    out += field;
    if (amp == std::string::npos) break;
    out += '&';
    at = amp + 1;
  }
  return out;
}

bool Exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

bool HttpConnection::OnRequest() {
  // The request is complete: from here on only the send time-out applies.
  SetIdleTimeout(0);
  ParseFormData(query);
  const std::string nick = FieldValue("nick");
  const bool loggedIn = CheckLogin(nick.c_str(), FieldValue("pass").c_str());
  if (loginRefused) Clock::SleepMs(kRefusedLoginPauseMs);
  bool required;
  {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    required = theIrcConfig().regNickRequired;
  }
  if (required && !loggedIn) {
    SendError("401 UNAUTHORIZED", "Access to document requires authorization", kChallengeHeader);
    return false;
  }
  if (Settings().traceLog.load()) {
    LogLine("%s: %s %s%s%s (%s)", version.c_str(), method.c_str(), path.c_str(), query.empty() ? "" : "?",
            MaskPassword(query).c_str(), administrator ? "ADMIN" : "");
  }
  if (path.find("..") != std::string::npos) {
    SendError("404 NOT FOUND", "Document not found");
    return false;
  }
  if (path.empty()) path = "/";
  if (path[0] != '/') path = "/" + path;
  for (std::size_t i = 1; i < path.size(); ++i) {
    if (path[i] == '\\') path[i] = '/';
  }
  const std::string defaultDocument = nick.empty() ? "/LOGIN.HTM" : "/DEFAULT.HTM";
  if (path.back() == '/' || path.find('.') == std::string::npos) path += defaultDocument;

  const std::string dataDir = DataDirectory();
  if (!administrator && IsAdministratorPath(dataDir, path)) {
    SendError("401 UNAUTHORIZED", "Access to document requires authorization", kChallengeHeader);
    return false;
  }
  const std::string lower = ToLower(CleanRequestPath(path));
  if (administrator && lower.compare(0, 7, "/admin/") == 0 && TakeNewAdminMessage(dataDir)) {
    // Shown instead of the page asked for, which the message page can lead
    // on to; only once the move has really happened.
    const std::optional<std::string> fresh = ResolveInside(dataDir, "Messages/New/admin.htm");
    if (!fresh || !Exists(*fresh)) {
      formFields["tourl"] = path;
      path = "/Messages/admin.htm";
    }
  }
  if (method != "GET" && method != "POST" && method != "HEAD") {
    SendError("501 UNSUPPORTED", "Unsupported method");
    return false;
  }

  HttpFile* file;
  bool fromDirectory = false;
  {
    std::optional<std::string> resolved;
    platform::FileAccount account;
    if (auto* server = dynamic_cast<HttpServer*>(GetServer())) account = server->GetFileAccount();
    platform::FileAccessScope scope(account);
    resolved = ResolveInside(dataDir, CleanRequestPath(path));
    if (resolved) {
      const std::optional<std::string> messages = ResolveInside(dataDir, "Messages");
      fromDirectory = messages && PathBelow(*messages, *resolved);
    }
    file = new HttpFile(dataDir + "/" + path, resolved ? *resolved : std::string());
  }
  MessageRef<HttpFile> held = MessageRef<HttpFile>::Adopt(file);
  if (!file->IsOpen()) {
    SendError("404 NOT FOUND", "Document not found");
    return false;
  }
  // The directory's messages are somebody else's text: shown, not run.
  file->SetEscapeLines(fromDirectory && file->IsTemplate());
  if (!version.empty()) {
    SendFileHeaders("200 OK", *file);
    SendLine("");
  }
  if (method != "HEAD") Queue(held.Detach());
  return false;
}
