// The page-template language: one template line at a time, with the live
// values of the servers taken once per line.
#include "web/page_template.h"

#include <locale.h>
#include <time.h>

#include <cstring>
#include <string_view>

#include "irc/irc_config.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "platform/format.h"
#include "platform/socket.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/process_info.h"
#include "runtime/reg_key.h"
#include "runtime/server_registry.h"
#include "web/http_connection.h"
#include "web/http_server.h"

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view word) {
  return text.size() >= word.size() && EqualsNoCase(text.substr(0, word.size()), word);
}

bool ContainsNoCase(std::string_view text, std::string_view needle) {
  return ToLower(text).find(ToLower(needle)) != std::string::npos;
}

std::string Trimmed(const std::string& text) {
  static const char* const kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// ---------------------------------------------------------------- registry

bool IsConfinedKeyPath(const std::string& keyPath) {
  if (keyPath.empty()) return true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = keyPath.find('\\', start);
    const std::string component = keyPath.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // A key name that is empty, a parent reference or carries a separator
    // could name a key the path does not spell, possibly outside the root.
    if (component == "." || component == ".." || !IsSafeKeyName(component)) return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

std::string ReadRegistryText(const std::string& path) {
  const std::size_t slash = path.rfind('\\');
  const std::string keyPath = slash == std::string::npos ? std::string() : path.substr(0, slash);
  const std::string valueName = slash == std::string::npos ? path : path.substr(slash + 1);
  if (!IsConfinedKeyPath(keyPath)) return "#ERROR# key not found: " + keyPath;
  // The default value is nobody's setting; a word without a name reads
  // nothing.
  if (valueName.empty()) return "#ERROR# value not found: ";
  // Passwords of operators, links, nicknames and the file-access account
  // all live below the root; no page may show one.
  if (ContainsNoCase(valueName, "pass")) return std::string();
  std::unique_ptr<RegKey> key(OpenConfigKey(keyPath.empty() ? nullptr : keyPath.c_str()));
  if (key == nullptr || key->Open() == nullptr) return "#ERROR# key not found: " + keyPath;
  std::string value;
  if (!key->QueryAsString(valueName, value)) return "#ERROR# value not found: " + valueName;
  return value;
}

// ---------------------------------------------------------------- snapshot

// Every value a line's words may show, taken once before the scan so that
// all words of the line agree.
struct Snapshot {
  std::string none;
  std::string percent = "%";
  std::string guest = "Guest";
  std::string product = kProductName;
  std::string version = kProgramVersion;
  std::string build = GetBuildString();
  std::string administrator;
  std::string ircHostName, ircAddress, ircPort = "6667";
  std::string webHostName, webAddress, webPort;
  std::string localUsers = "0", operators, rooms;
  std::string serverName, description, contact, contactEmail, motd;
  std::string defaultRoom, room;
  std::time_t motdTime = 0;
  std::time_t now = 0;
  std::time_t started = 0;
};

std::string AddressOf(const Socket& socket) {
  net::Endpoint local;
  if (!socket.IsOpen() || !socket.GetLocalAddress(&local)) return std::string();
  return net::DottedAddress(local.address);
}

void TakeIrcValues(ServerThread& thread, Snapshot& snap, bool wantRooms) {
  snap.ircPort = Format("%u", static_cast<unsigned>(thread.GetPort()));
  snap.ircHostName = thread.localName;
  snap.ircAddress = thread.IsServerStopping() ? std::string() : AddressOf(thread);
  auto* irc = dynamic_cast<IrcServer*>(&thread);
  if (irc == nullptr) return;
  snap.localUsers = Format("%d", irc->localUsers.load());
  // LUSERS counts the agents among the operators but not among the people.
  snap.operators = Format("%d", irc->operatorCount.load() - irc->serviceAgentCount.load());
  if (wantRooms) snap.rooms = Format("%d", irc->GetVisibleChannelCount());
}

// wantRooms: the line can show the room count at all; counting walks every
// room, which a page of many lines would otherwise do once per line.
Snapshot TakeSnapshot(HttpConnection& connection, bool wantRooms) {
  Snapshot snap;
  snap.administrator = connection.administrator ? "TRUE" : "FALSE";
  snap.now = Clock::Now();
  snap.webHostName = connection.localName;
  snap.webAddress = AddressOf(connection);
  snap.webPort = Format("%u", connection.GetLocalPort());

  ServerThread* web = connection.GetServer();
  if (web != nullptr) snap.started = web->startTime.load();
  if (auto* http = dynamic_cast<HttpServer*>(web)) {
    snap.defaultRoom = http->GetDefaultRoom();
  } else {
    ServerRegistry::GetWebDefaultRoom(snap.defaultRoom);
  }
  snap.room = !snap.defaultRoom.empty() && snap.defaultRoom[0] == '#' ? snap.defaultRoom.substr(1) : snap.defaultRoom;

  // A reload replaces the configuration texts and the room walk needs the
  // table steady: both under the IRC state lock, held no longer than this.
  TableLockGuard guard(&UserTable(), kLockShared);
  RWLock* lock = IrcStateLock();
  if (lock != nullptr && lock->HeldMode() == 0) guard.Acquire();
  const IrcConfig& config = theIrcConfig();
  snap.serverName = config.serverName;
  snap.description = config.description;
  snap.contact = config.contact;
  snap.contactEmail = config.email;
  snap.motd = config.motd;
  snap.motdTime = config.motdTime;
  if (!ServerRegistry::WithServer(ServerRegistry::kIrc, [&](ServerThread& irc) { TakeIrcValues(irc, snap, wantRooms); }))
    snap.ircHostName = connection.localName;
  return snap;
}

// ---------------------------------------------------------------- the words

enum class Word { kText, kTime, kTimeFormat, kField, kCount, kPlural, kStats, kRegKey };

struct MacroRow {
  const char* word;
  Word kind;
  std::string Snapshot::*text;
  std::time_t Snapshot::*time;
  const char* format;
};

// In the order they are tried: a submitted field overrides every word after
// it, never one before.
const MacroRow kMacros[] = {
    {"%channels%", Word::kText, &Snapshot::none, nullptr, nullptr},
    {"%ifchannels%", Word::kText, &Snapshot::none, nullptr, nullptr},
    {"%isadmin%", Word::kText, &Snapshot::administrator, nullptr, nullptr},
    {"%hostname%", Word::kText, &Snapshot::ircHostName, nullptr, nullptr},
    {"%hostaddr%", Word::kText, &Snapshot::ircAddress, nullptr, nullptr},
    {"%port%", Word::kText, &Snapshot::ircPort, nullptr, nullptr},
    {"%httpname%", Word::kText, &Snapshot::webHostName, nullptr, nullptr},
    {"%httpaddr%", Word::kText, &Snapshot::webAddress, nullptr, nullptr},
    {"%httpport%", Word::kText, &Snapshot::webPort, nullptr, nullptr},
    {"%product%", Word::kText, &Snapshot::product, nullptr, nullptr},
    {"%version%", Word::kText, &Snapshot::version, nullptr, nullptr},
    {"%build%", Word::kText, &Snapshot::build, nullptr, nullptr},
    {"%servername%", Word::kText, &Snapshot::serverName, nullptr, nullptr},
    {"%description%", Word::kText, &Snapshot::description, nullptr, nullptr},
    {"%contact%", Word::kText, &Snapshot::contact, nullptr, nullptr},
    {"%contactemail%", Word::kText, &Snapshot::contactEmail, nullptr, nullptr},
    {"%motdtime%", Word::kTime, nullptr, &Snapshot::motdTime, "%c"},
    {"%motd%", Word::kText, &Snapshot::motd, nullptr, nullptr},
    {"%time%:", Word::kTimeFormat, nullptr, nullptr, nullptr},
    {"%time%", Word::kTime, nullptr, &Snapshot::now, "%X"},
    {"%date%", Word::kTime, nullptr, &Snapshot::now, "%x"},
    {"%started%", Word::kTime, nullptr, &Snapshot::started, "%c"},
    {"%timestamp%", Word::kTime, nullptr, &Snapshot::now, "%c"},
    {"%%", Word::kText, &Snapshot::percent, nullptr, nullptr},
    {"", Word::kField, nullptr, nullptr, nullptr},
    {"%channel%", Word::kText, &Snapshot::defaultRoom, nullptr, nullptr},
    {"%room%", Word::kText, &Snapshot::room, nullptr, nullptr},
    {"%nick%", Word::kText, &Snapshot::guest, nullptr, nullptr},
    {"%name%", Word::kText, &Snapshot::none, nullptr, nullptr},
    {"%pass%", Word::kText, &Snapshot::none, nullptr, nullptr},
    {"%lite%", Word::kText, &Snapshot::none, nullptr, nullptr},
    {"%topic%", Word::kText, &Snapshot::none, nullptr, nullptr},
    {"%users%", Word::kCount, &Snapshot::localUsers, nullptr, nullptr},
    {"%opers%", Word::kCount, &Snapshot::operators, nullptr, nullptr},
    {"%rooms%", Word::kCount, &Snapshot::rooms, nullptr, nullptr},
    {"%s%", Word::kPlural, nullptr, nullptr, nullptr},
    {"%stats%", Word::kStats, nullptr, nullptr, nullptr},
    {"%regkey:", Word::kRegKey, nullptr, nullptr, nullptr},
};

// "%name%" (or "%name" to the end of the line) for a submitted field name.
bool MatchFormField(const HttpConnection& connection, std::string& rest, std::string& output) {
  const std::size_t close = rest.find('%', 1);
  const std::string name = rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  if (name.empty()) return false;
  const std::string* value = connection.FormField(name);
  if (value == nullptr) return false;
  output += HtmlEscape(*value);
  rest.erase(0, close == std::string::npos ? std::string::npos : close + 1);
  return true;
}

// The rest of the line as a time format. A "%" that ends the format has no
// conversion to name; it stays as the text it is.
void ReplaceWithTime(std::string& rest, std::time_t now) {
  std::size_t trailing = 0;
  while (trailing < rest.size() && rest[rest.size() - 1 - trailing] == '%') ++trailing;
  const bool loose = trailing % 2 == 1;
  if (loose) rest.pop_back();
  const bool bare = rest.empty();
  rest = FormatTemplateTime(rest, now);
  // An overlong result leaves nothing, its loose "%" included.
  if (loose && (bare || !rest.empty())) rest += '%';
}

std::string ServerStatsText(HttpConnection& connection) {
  std::string text;
  if (ServerThread* web = connection.GetServer()) FormatServerStats(web, text);
  ServerRegistry::WithServer(ServerRegistry::kIrc, [&](ServerThread& irc) { FormatServerStats(&irc, text); });
  return text;
}

// The state of one line's scan.
struct LineScan {
  std::string rest;
  std::string output;
  std::string saved;
  std::string left;
  std::string right;
  bool equality = false;
  bool singular = false;
};

// An operand of a condition, as the comparison sees it.
std::string Operand(const std::string& text) {
  std::string operand = Trimmed(text);
  if (EqualsNoCase(operand, "FALSE") || operand == "0") operand.clear();
  return operand;
}

bool MatchControlWord(LineScan& scan, bool& skip) {
  std::string& rest = scan.rest;
  std::string& out = scan.output;
  if (MatchMacro("%else%", rest, "", out)) {
    skip = !skip;
  } else if (MatchMacro("%end%", rest, "", out)) {
    skip = false;
  } else if (MatchMacro("%if%", rest, "", out)) {
    scan.saved = std::move(out);
    out.clear();
    scan.left.clear();
    scan.right.clear();
    scan.equality = false;
  } else if (MatchMacro("%==%", rest, "", out)) {
    scan.left = std::move(out);
    out.clear();
    scan.equality = true;
  } else if (MatchMacro("%!=%", rest, "", out)) {
    scan.left = std::move(out);
    out.clear();
  } else if (MatchMacro("%then%", rest, "", out)) {
    scan.right = std::move(out);
    // The saved text stays: a second "%then%" of the line goes back to it.
    out = scan.saved;
    const bool equal = EqualsNoCase(Operand(scan.left), Operand(scan.right));
    skip = equal != scan.equality;
  } else {
    return false;
  }
  return true;
}

bool MatchMacroRow(const MacroRow& row, HttpConnection& connection, const Snapshot& snap,
                   const std::string& plural, LineScan& scan) {
  std::string& rest = scan.rest;
  std::string& out = scan.output;
  switch (row.kind) {
    case Word::kText:
      return MatchMacro(row.word, rest, snap.*row.text, out);
    case Word::kTime:
      return MatchTimeMacro(row.word, rest, row.format, out, snap.*row.time);
    case Word::kTimeFormat:
      if (!MatchMacro(row.word, rest, "", out)) return false;
      ReplaceWithTime(rest, snap.now);
      return true;
    case Word::kField:
      return MatchFormField(connection, rest, out);
    case Word::kCount:
      if (!MatchMacro(row.word, rest, snap.*row.text, out)) return false;
      scan.singular = snap.*row.text == "1";
      return true;
    case Word::kPlural:
      return MatchMacro(row.word, rest, plural, out);
    case Word::kStats:
      if (!StartsWithNoCase(rest, row.word)) return false;
      rest.erase(0, std::strlen(row.word));
      out += ServerStatsText(connection);
      return true;
    case Word::kRegKey:
      return MatchRegKeyMacro(rest, out);
  }
  return false;
}

}  // namespace

// ---------------------------------------------------------------- shared

bool MatchMacro(const std::string& word, std::string& rest, const std::string& value, std::string& output) {
  if (!StartsWithNoCase(rest, word)) return false;
  output += HtmlEscape(value);
  rest.erase(0, word.size());
  return true;
}

bool MatchTimeMacro(const std::string& word, std::string& rest, const std::string& format, std::string& output,
                    std::time_t time) {
  if (!StartsWithNoCase(rest, word)) return false;
  output += FormatTemplateTime(format, time);
  rest.erase(0, word.size());
  return true;
}

std::string HtmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

bool MatchRegKeyMacro(std::string& rest, std::string& output) {
  static const std::string kWord = "%regkey:";
  if (!StartsWithNoCase(rest, kWord)) return false;
  const std::size_t close = rest.find('%', kWord.size());
  const std::string path =
      rest.substr(kWord.size(), close == std::string::npos ? std::string::npos : close - kWord.size());
  rest.erase(0, close == std::string::npos ? std::string::npos : close + 1);
  output += HtmlEscape(ReadRegistryText(path));
  return true;
}

std::string FormatTemplateTime(const std::string& format, std::time_t time) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::tm local{};
  if (localtime_r(&time, &local) == nullptr) return std::string();
  char text[128];
  const std::size_t n = cLocale ? strftime_l(text, sizeof text, format.c_str(), &local, cLocale)
                                : std::strftime(text, sizeof text, format.c_str(), &local);
  return std::string(text, n);
}

void StoreTemplateLine(const std::string& output, char* line) {
  std::size_t n = output.size();
  if (n > kTemplateLineLimit) {
    n = kTemplateLineLimit;
    // At most three continuation bytes belong to the character cut in two;
    // bytes that are no UTF-8 are not searched further.
    for (int back = 0; back < 3 && n > 0 && (static_cast<unsigned char>(output[n]) & 0xC0) == 0x80; ++back) --n;
    if (n > 0 && (static_cast<unsigned char>(output[n]) & 0xC0) == 0x80) n = kTemplateLineLimit;
  }
  std::memcpy(line, output.data(), n);
  line[n] = '\0';
}

namespace {

std::string EncodeAttributeBreakers(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte == 0x7F || c == '\'' || c == '`') {
      out += Format("%%%02X", byte);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string SafeWebAddress(const std::string& url) {
  if (url.empty()) return url;
  for (const char* scheme : {"http://", "https://", "ftp://"})
    if (StartsWithNoCase(url, scheme)) return EncodeAttributeBreakers(url);
  // "javascript:", "data:" and the like, or a bare host name: as a web
  // address neither can run anything.
  return EncodeAttributeBreakers("http://" + url);
}

std::string SafeMailAddress(const std::string& email) {
  if (email.empty()) return email;
  // Without a colon there is no scheme, so at most a relative link.
  if (StartsWithNoCase(email, "mailto:") || email.find(':') == std::string::npos)
    return EncodeAttributeBreakers(email);
  return EncodeAttributeBreakers("mailto:" + email);
}

// ---------------------------------------------------------------- the line

int HttpConnection::SubstituteLine(char* line) {
  LineScan scan;
  scan.rest = line;
  // Most lines of a page are plain markup: no word, so no values to take.
  if (scan.rest.find('%') == std::string::npos) {
    StoreTemplateLine(templateSkip ? std::string() : scan.rest, line);
    return 0;
  }
  // A time format's result is scanned again and may spell any word.
  const bool wantRooms = ContainsNoCase(scan.rest, "rooms") || ContainsNoCase(scan.rest, "%time%:");
  const Snapshot snap = TakeSnapshot(*this, wantRooms);
  for (std::size_t at = scan.rest.find('%'); at != std::string::npos; at = scan.rest.find('%')) {
    if (!templateSkip) scan.output.append(scan.rest, 0, at);
    scan.rest.erase(0, at);
    // The control words count while text is skipped: they are what ends it.
    if (MatchControlWord(scan, templateSkip)) continue;
    if (templateSkip) {
      scan.rest.erase(0, 1);
      continue;
    }
    const std::string plural = scan.singular ? "" : "s";
    scan.singular = false;
    bool matched = false;
    for (const MacroRow& row : kMacros) {
      if (MatchMacroRow(row, *this, snap, plural, scan)) {
        matched = true;
        break;
      }
    }
    if (!matched) {
      scan.output += '%';
      scan.rest.erase(0, 1);
    }
  }
  if (!templateSkip) scan.output += scan.rest;
  StoreTemplateLine(scan.output, line);
  return 0;
}
