/*
 * Builds three HTML templates as strings and puts them on disk wherever no file of that name
 * exists yet. WriteDefaultSite makes the site folder first, then passes each finished page to
 * WritePage; the administration page goes into a subfolder found or made by SubFolder, and is left
 * out when that yields nothing. The page builders share the style, counts and footer fragments and
 * leave the %word% placeholders as they are, since those are filled in at request time. Failures
 * are logged, not returned, so the caller carries on without a complete site.
 */
#include "web/default_site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <filesystem>

#include "platform/files.h"
#include "runtime/log.h"
#include "runtime/safe_path.h"

namespace {

// Every page is a template: the words fill in at each request. A list line
// (rooms, people) must begin with its marker, and lines that hold only
// control words go out empty.
constexpr std::string_view kStyle =
    "<style>\n"
    "body { font-family: sans-serif; margin: 2em; color: #222; background: #fafafa; }\n"
    "h1 { margin-bottom: 0.2em; }\n"
    "table { border-collapse: collapse; margin: 0.5em 0 1.5em 0; }\n"
    "th, td { border: 1px solid #bbb; padding: 0.3em 0.9em; text-align: left; }\n"
    "th { background: #e8e8e8; }\n"
    ".note { color: #666; }\n"
    "</style>\n";

// The title goes in as it is, so it may hold control words such as %servername%. The body is left
// open, and a page must end with kFooter to close it.
std::string Head(std::string_view title) {
  std::string head = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>";
  head += title;
  head += "</title>\n";
  head += kStyle;
  head += "</head>\n<body>\n";
  return head;
}

// The control words stand on lines of their own, which therefore go out empty. Both branches use
// the id counts, so the page has one such element whether or not the chat server runs.
constexpr std::string_view kCounts =
    "%if%%hostaddr%%then%\n"
    "<p id=\"counts\">%users% user%s% online in %rooms% room%s%, %opers% operator%s% on duty.</p>\n"
    "%else%\n"
    "<p id=\"counts\">The chat server is not running right now.</p>\n"
    "%end%\n";

constexpr std::string_view kFooter =
    "<p class=\"note\">%product% %version% (build %build%), chat port %port%. Page made %timestamp%.</p>\n"
    "</body>\n</html>\n";

// The form posts nick and pass, the same field names that HttpConnection fills from a Basic
// authorization header. Only the nickname is required; the link below the form reaches the same
// page with no fields at all.
std::string LoginPage() {
  std::string page = Head("%servername% - Welcome");
  page +=
      "<h1>Welcome to %servername%</h1>\n"
      "<p class=\"note\">%description%</p>\n";
  page += kCounts;
  page +=
      "<form method=\"post\" action=\"/DEFAULT.HTM\">\n"
      "<p><label>Nickname <input name=\"nick\" maxlength=\"30\" required></label></p>\n"
      "<p><label>Password <input name=\"pass\" type=\"password\"></label>"
      " <span class=\"note\">(for a registered nickname)</span></p>\n"
      "<p><button type=\"submit\">Enter</button></p>\n"
      "</form>\n"
      "<p><a href=\"/DEFAULT.HTM\">See the rooms without signing in</a></p>\n";
  page += kFooter;
  return page;
}

// Each list row has to stay on one template line with its marker in front. Inside a room's row
// %users% stands under People, while in the counts paragraph it is the figure for the whole
// server.
std::string RoomsPage() {
  std::string page = Head("%servername% - Rooms");
  page +=
      "<h1>%servername%</h1>\n"
      "<p class=\"note\">%description%</p>\n"
      "<p>Welcome, %nick%.</p>\n";
  page += kCounts;
  page +=
      "<h2>Rooms</h2>\n"
      "<table id=\"rooms\">\n"
      "%ifchannels%<tr><th>Room</th><th>People</th><th>Topic</th></tr>\n"
      "%channels%<tr><td>%channel%</td><td>%users%</td><td>%topic%</td></tr>\n"
      "</table>\n"
      "%if%%rooms%%then%%else%<p>No rooms are open right now.</p>%end%\n"
      "<h2>People</h2>\n"
      "<table id=\"people\">\n"
      "<tr><th>Nickname</th><th>Rooms</th><th>Authority</th></tr>\n"
      "%regusers%<tr><td>%nick%</td><td>%rooms%</td><td>%authority%</td></tr>\n"
      "</table>\n"
      "%if%%isadmin%%==%TRUE%then%<p><a href=\"/ADMIN/\">Server administration</a></p>%end%\n";
  page += kFooter;
  return page;
}

// The %regusers% row is split over two literals with no newline between them, so the template
// still sees a single line. The list=all in the link reaches the server as the query, apart from
// the path.
std::string AdminPage() {
  std::string page = Head("%servername% - Administration");
  page +=
      "<h1>%servername% administration</h1>\n"
      "<p>Signed in as %nick%. The web server started %started%.</p>\n";
  page += kCounts;
  page +=
      "<h2>Statistics</h2>\n"
      "<pre id=\"stats\">%stats%</pre>\n"
      "<h2>Rooms</h2>\n"
      "<p><a href=\"/ADMIN/DEFAULT.HTM?list=all\">Show empty rooms and every registered nickname</a></p>\n"
      "<table id=\"rooms\">\n"
      "<tr><th>Room</th><th>People</th><th>Topic</th></tr>\n"
      "%channels%<tr><td>%channel%</td><td>%users%</td><td>%topic%</td></tr>\n"
      "</table>\n"
      "<h2>Nicknames</h2>\n"
      "<table id=\"people\">\n"
      "<tr><th>Nickname</th><th>On</th><th>Last on</th><th>Authority</th><th>E-mail</th><th>Rooms</th></tr>\n"
      "%regusers%<tr><td>%nick%</td><td>%ison%</td><td>%laston%</td><td>%authority%</td><td>%email%</td>"
      "<td>%rooms%</td></tr>\n"
      "</table>\n"
      "<h2>Message of the day</h2>\n"
      "<pre>%motd%</pre>\n";
  page += kFooter;
  return page;
}

// The folder of that name inside folder, matched as the web server matches
// names (any case); made when there is none.
std::optional<std::string> SubFolder(const std::string& folder, const std::string& name) {
  if (std::optional<std::string> found = ResolveInside(folder, name)) {
    if (platform::IsFolder(*found)) return found;
    // Something that is not a folder holds the name, so nothing is made and the page meant for it
    // is skipped.
    return std::nullopt;
  }
  const std::string path = folder + "/" + name;
  // EEXIST counts as success because the folder may have appeared since the lookup. If it is a
  // plain file instead, the open in WritePage fails and is logged there.
  if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
    Log(kLogWarning, "Could not create the folder %s: %s", path.c_str(), std::strerror(errno));
    return std::nullopt;
  }
  return path;
}

// Writes text as folder/name unless a file of that name exists in any case:
// a page the administrator put there, or changed, stays as it is.
void WritePage(const std::string& folder, const std::string& name, const std::string& text) {
  if (ResolveInside(folder, name)) return;
  const std::string path = folder + "/" + name;
  // O_EXCL: a file that appeared meanwhile is not replaced either.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    // Losing the race to another file is the wanted outcome, so only other errors are logged.
    if (errno != EEXIST) Log(kLogWarning, "Could not create %s: %s", path.c_str(), std::strerror(errno));
    return;
  }
  const bool written = platform::WriteFully(fd, text);
  // Closed whatever the write gave, so the descriptor is not leaked; the result counts too,
  // because some file systems report a failed write only here.
  const bool closed = close(fd) == 0;
  if (!written || !closed) {
    // Half a page would be served as if it were the whole one.
    Log(kLogWarning, "Could not write %s: %s", path.c_str(), std::strerror(errno));
    // Removing the remains also lets a later call try again, as WritePage would otherwise find the
    // file and leave it.
    unlink(path.c_str());
  }
}

}  // namespace

void WriteDefaultSite(const std::string& folder) {
  // An empty name would turn into paths at the root, such as /LOGIN.HTM.
  if (folder.empty()) return;
  std::error_code error;
  // This overload reports through error instead of throwing. The folder check below decides, so a
  // folder that was already there passes.
  std::filesystem::create_directories(folder, error);
  if (!platform::IsFolder(folder)) {
    Log(kLogWarning, "Could not create the folder %s: %s", folder.c_str(), error.message().c_str());
    return;
  }
  WritePage(folder, "LOGIN.HTM", LoginPage());
  WritePage(folder, "DEFAULT.HTM", RoomsPage());
  if (std::optional<std::string> admin = SubFolder(folder, "ADMIN")) WritePage(*admin, "DEFAULT.HTM", AdminPage());
}
