// Request assembly: the request line, the header lines and the form body,
// into the request's fields; and the response lines every answer is made of.
#include "web/http_connection.h"

#include <cstring>
#include <ctime>

#include "platform/format.h"
#include "runtime/process_info.h"
#include "runtime/server_registry.h"
#include "runtime/server_thread.h"
#include "web/http_file.h"
#include "web/http_server.h"
#include "web/url_decode.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The next word of text at *at, skipping separators first; empty at the end.
std::string NextWord(const char* text, std::size_t* at, const char* separators) {
  std::size_t i = *at;
  while (text[i] != '\0' && std::strchr(separators, text[i]) != nullptr) ++i;
  const std::size_t start = i;
  while (text[i] != '\0' && std::strchr(separators, text[i]) == nullptr) ++i;
  *at = i;
  // *at is left on the separator that ended the word, not past it. Callers rely on that: they look
  // at the character there or continue one further on.
  return std::string(text + start, i - start);
}

std::string ToUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

void TrimLeft(std::string& text) {
  std::size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  text.erase(0, i);
}

// A Content-Length we can honour: decimal digits only, at most the largest
// body taken. Anything else (a sign, a number past any real form) is -1.
long long ParseContentLength(std::string value) {
  while (!value.empty() && IsBlank(value.back())) value.pop_back();
  // Twelve digits fit easily in a long long, so the sum below cannot overflow before it is
  // compared with the limit.
  if (value.empty() || value.size() > 12) return -1;
  long long length = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    length = length * 10 + (c - '0');
  }
  return length <= HttpConnection::kMaxContentLength ? length : -1;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%a, %d %b %Y %H:%M:%S GMT" with English names whatever the locale.
std::string HttpDate(std::time_t when) {
  std::tm t{};
  gmtime_r(&when, &t);
  // The remainders keep the indexes inside the tables, and tm_year counts from 1900. The tests
  // match this exact layout to replace the date, so a change here must be made there too.
  return Format("%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], t.tm_mday, kMonths[t.tm_mon % 12],
                t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

}  // namespace

HttpConnection::HttpConnection() : Connection(0) {}
HttpConnection::~HttpConnection() = default;

// Null means the field was not sent, which differs from one sent empty. The pointer leads into
// formFields and is good only until that entry is removed, as ClearRequest does.
const std::string* HttpConnection::FormField(const std::string& name) const {
  auto it = formFields.find(name);
  return it == formFields.end() ? nullptr : &it->second;
}

std::string HttpConnection::FieldValue(const std::string& name) const {
  const std::string* value = FormField(name);
  return value != nullptr ? *value : std::string();
}

// The owning server's own setting comes first; the registry is asked when there is no server or it
// does not offer WebServerSettings.
std::string HttpConnection::DataDirectory() {
  if (auto* web = dynamic_cast<WebServerSettings*>(GetServer())) return web->GetDataDirectory();
  std::string folder;
  ServerRegistry::GetWebDataDirectory(folder);
  return folder;
}

bool HttpConnection::OnOpen(int) {
  // The states are 0 for the request line, 1 for headers, 2 for the body and 3 for a complete
  // request. OnLine picks its handler by this number.
  requestState = 0;
  contentLength = 0;
  templateSkip = false;
  SetIdleTimeout(kRequestSeconds);
  return true;
}

bool HttpConnection::OnLimitExceeded() {
  SendError("400 CONNECTION LIMIT", "Connection limit exceeded");
  return false;
}

bool HttpConnection::OnLine(int event, const char* text) {
  if (event != kLineReceived || text == nullptr) {
    ClearRequest();
    return false;
  }
  // The handlers cut and decode the line in place.
  thread_local char line[kBufferSize + 1];
  std::strncpy(line, text, kBufferSize);
  // strncpy writes no terminator when the text fills the buffer, so it is set here; longer text is
  // cut at kBufferSize.
  line[kBufferSize] = '\0';
  bool ok;
  switch (requestState) {
    case 0: ok = OnRequestLine(line); break;
    case 1: ok = OnHeaderLine(line); break;
    case 2: ok = OnBodyLine(line); break;
    default: return false;
  }
  if (!ok) return false;
  // Any of the three handlers can complete the request, and it is then answered within the same
  // call, without waiting for another line.
  if (requestState == 3) return OnRequest();
  return true;
}

bool HttpConnection::OnRequestLine(char* line) {
  std::size_t at = 0;
  method = ToUpper(NextWord(line, &at, " \t\r\n"));
  std::string url = NextWord(line, &at, " \t\r\n");
  version = NextWord(line, &at, " \t\r\n");
  if (url.empty()) {
    SendError("400 NO REQUEST", "No request");
    return false;
  }
  // Decoded whole before it is cut, so an escaped "?" separates too; a
  // decoded NUL ends the text here, as everywhere after.
  UrlDecode(url.data());
  // Decoding can shorten the text, so the leftover tail is dropped; the test of cut against the
  // size below needs the true length.
  url.resize(std::strlen(url.c_str()));
  std::size_t cut = 0;
  // For /default.htm?list=all the word ends at cut 12, giving the path /DEFAULT.HTM and the query
  // list=all. Only the path is put in upper case.
  path = ToUpper(NextWord(url.c_str(), &cut, "?"));
  query = cut < url.size() ? url.substr(cut + 1) : std::string();
  // A request line without a version is the old one-line form with no headers, so it is complete
  // already.
  requestState = version.empty() ? 3 : 1;
  return true;
}

bool HttpConnection::OnHeaderLine(char* line) {
  if (line[0] == '\0') {
    if (contentLength != 0) {
      // A target for the connection's running byte count, not the body's own length: with 300
      // bytes received and a length of 20 it is 320.
      expectedLength = bytesReceived + static_cast<std::uint64_t>(contentLength);
      requestState = 2;
    } else {
      requestState = 3;
    }
    return true;
  }
  std::size_t at = 0;
  const std::string name = ToLower(NextWord(line, &at, ":"));
  std::string value = line[at] == ':' ? std::string(line + at + 1) : std::string();
  TrimLeft(value);

  if (name == "cookie") {
    std::size_t from = 0;
    // ParseFormData splits only at "&", so cookies are handed over one by one. The blank after
    // each semicolon is trimmed there, and cookies end up in the same map as form fields.
    while (from < value.size()) {
      const std::size_t end = value.find(';', from);
      ParseFormData(value.substr(from, end == std::string::npos ? std::string::npos : end - from));
      if (end == std::string::npos) break;
      from = end + 1;
    }
  } else if (name == "content-length") {
    const long long length = ParseContentLength(value);
    // A length we cannot honour would leave the request waiting for bytes
    // that never come, or take more than any form: refused by closing.
    if (length < 0) return false;
    contentLength = length;
  } else if (name == "authorization") {
    std::size_t word = 0;
    const std::string scheme = NextWord(value.c_str(), &word, " ");
    const std::string credentials = NextWord(value.c_str(), &word, " \n");
    if (ToLower(scheme) == "basic" && !credentials.empty()) {
      unsigned char decoded[200];
      const int length = Base64Decode(credentials.c_str(), decoded, 197);
      decoded[length] = '\0';
      const char* text = reinterpret_cast<const char*>(decoded);
      // The text guest:abc gives userEnd 5, the user guest and the password abc. With no separator
      // the password stays empty.
      const std::size_t userEnd = std::strcspn(text, ": ");
      std::string user(text, userEnd);
      std::string password;
      if (text[userEnd] != '\0') {
        const char* rest = text + userEnd + 1;
        password.assign(rest, std::strcspn(rest, " "));
      }
      // Stored under the login form's names, so both ways of signing in read alike. A body parsed
      // later that carries these names replaces the values.
      formFields["nick"] = user;
      formFields["pass"] = password;
    }
  }
  return true;
}

bool HttpConnection::OnBodyLine(char* line) {
  UrlDecode(line);
  ParseFormData(line);
  // A body may take several lines, each parsed on its own. The comparison is not for equality
  // because one line can carry the count past the target.
  if (bytesReceived >= expectedLength) requestState = 3;
  return true;
}

// Adds to the fields already there, and a repeated name keeps its last value. The text
// nick=big+cat&pass gives nick the value "big cat" and pass an empty one.
void HttpConnection::ParseFormData(const std::string& data) {
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t amp = data.find('&', at);
    std::string field = data.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
    at = amp == std::string::npos ? data.size() : amp + 1;
    TrimLeft(field);
    const std::size_t equals = field.find('=');
    if (equals == std::string::npos) {
      formFields[field] = std::string();
      continue;
    }
    std::string name = field.substr(0, equals);
    std::string value = field.substr(equals + 1);
    for (char& c : name) c = c == '+' ? ' ' : c;
    for (char& c : value) c = c == '+' ? ' ' : c;
    const auto endsWith = [&name](const char* suffix) {
      const std::size_t n = std::strlen(suffix);
      return name.size() >= n && name.compare(name.size() - n, n, suffix) == 0;
    };
    // An image button sends where it was clicked; its name says what it is.
    if (endsWith(".y")) continue;
    if (endsWith(".x")) {
      value = name.substr(0, name.size() - 2);
      // The click position is dropped and the name becomes the value: #lobby.x=12 sets room to
      // #lobby, and /HELP.HTM.x=5 sets url to /HELP.HTM.
      name = !value.empty() && value[0] == '#' ? "room" : "url";
    }
    // A url field takes the place of the path from the request line, so it decides which page is
    // asked for.
    if (name == "url") path = value;
    // An empty room must not wipe out one chosen earlier: #lobby.x=3&room= keeps #lobby.
    if (ToLower(name) == "room" && value.empty()) continue;
    formFields[name] = value;
  }
}

void HttpConnection::ClearRequest() { formFields.clear(); }

void HttpConnection::SendStatus(const std::string& status) { SendLine("HTTP/1.0 " + status); }

// Every piece goes out as its own line, so line ends fall inside the title and headings. The tests
// compare these bytes exactly, and joining lines would break them. The extra header must come
// before the empty line that ends the headers.
void HttpConnection::SendError(const std::string& status, const std::string& text, const std::string& extraHeader) {
  SendStatus(status);
  SendLine("Content-type: text/html");
  if (!extraHeader.empty()) SendLine(extraHeader);
  SendLine("");
  SendLine("<HTML><HEAD><TITLE>ERROR: ");
  SendLine(text);
  SendLine("</TITLE></HEAD><BODY><H1>HTTP/1.0 ");
  SendLine(status);
  SendLine("</H1><H2>");
  SendLine(text);
  SendLine("</H2></BODY></HTML>");
}

// Leaves the headers open: the caller still has to send the empty line, and may add headers of its
// own before it.
void HttpConnection::SendFileHeaders(const std::string& status, const HttpFile& file) {
  SendStatus(status);
  SendLine(Format("Server: %s/%s", kProductName, kProgramVersion));
  SendLine(std::string("Content-type: ") + HttpFile::ContentTypeOf(file.GetExtension()));
  SendLine("Date: " + HttpDate(std::time(nullptr)));
  std::time_t modified = 0;
  // A template's output changes with each request, so the file's time would say nothing true about
  // it and could let a client keep a stale copy.
  if (!file.IsTemplate() && file.GetModifiedTime(&modified)) SendLine("Last-Modified: " + HttpDate(modified));
}
