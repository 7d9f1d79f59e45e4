/*
 * Loads the web settings from the registry, lists the theme folders on disk and exchanges the port
 * and default room with the General page. The sheet sets its pointer after the constructor has
 * run, so the constructor reads the registry alone; OnInitDialog then lists the themes, finds the
 * saved one and lets General's port and room replace those read. selectedTheme is an index into
 * themes, with -1 for none. Without a sheet the exchange methods do nothing and the page keeps its
 * own values.
 */
#include "console/page_web.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "console/config_fields.h"
#include "console/property_sheet.h"
#include "platform/format.h"
#include "runtime/reg_key.h"
#include "runtime/safe_path.h"
#include "web/http_server.h"

namespace {

constexpr std::size_t kMostThemeInfo = 1023;

// The theme folders of folder: directories whose names do not begin with
// "." (hidden), each resolved through the path helper, so that a link out
// of the data directory is never offered.
std::vector<std::string> ListThemes(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  // A folder that is missing or cannot be read gives an empty list, which leaves the page with no
  // theme selected.
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::optional<std::string> resolved = ResolveInside(folder, name);
    struct stat info {};
    if (!resolved || stat(resolved->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
    names.push_back(name);
  }
  closedir(dir);
  // readdir returns entries in no fixed order. Sorting also puts a short name before longer ones
  // that begin with it, which the prefix search in OnInitDialog relies on.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return CompareNoCase(a, b) < 0; });
  return names;
}

}  // namespace

CWebProperties::CWebProperties() : ConfigPage("Web") {
  std::unique_ptr<RegKey> http(OpenConfigKey("HTTP"));
  if (http->Open()) {
    http->QueryString("Theme", theme);
    DWORD value = 0;
    // A stored 70000 is no valid port and becomes 8000; a stored 0 is kept and means the server is
    // off.
    if (http->QueryDword("Port", &value)) port = value <= 65535 ? int(value) : 8000;
    http->QueryString("Channel", defaultRoom);
  } else if (config::Host().canBindPort80(std::string())) {
    // Reached only when the HTTP key cannot be opened. If the host cannot bind port 80, the
    // member's initial 8000 stands.
    port = 80;
  }
  disableWeb = port == 0;
  std::string path;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (root->Open()) root->QueryString("Path", path);
  themesFolder = HttpServer::DataDirectoryFor(path) + "/Themes";
}

void CWebProperties::OnInitDialog() {
  themes = ListThemes(themesFolder);
  selectedTheme = -1;
  for (std::size_t i = 0; i < themes.size(); ++i) {
    const std::string& name = themes[i];
    // The saved name matches as a prefix, ignoring case: with Dark, Default and Default2 listed, a
    // saved "default" stops at index 1.
    if (name.size() >= theme.size() && EqualsNoCase(name.substr(0, theme.size()), theme)) {
      selectedTheme = int(i);
      break;
    }
  }
  // This must precede OnDisableWeb: a General port of 0 sets disableWeb here, and the next call
  // then keeps the port at 0 instead of acting on the registry's flag.
  TakeFromGeneral();
  OnDisableWeb(disableWeb);
  OnThemeChange(selectedTheme);
  OnApply();
}

void CWebProperties::OnThemeChange(int index) {
  selectedTheme = index >= 0 && index < int(themes.size()) ? index : -1;
  const std::string name = selectedTheme >= 0 ? themes[std::size_t(selectedTheme)] : std::string();
  // Set first, so that the early returns below leave this text in place.
  themeInfo = "No Description for theme";
  if (name.empty()) return;
  std::optional<std::string> file = ResolveInside(themesFolder, name + ".txt");
  if (!file) return;
  std::ifstream in(*file, std::ios::binary);
  if (!in) return;
  std::string text(kMostThemeInfo, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(in.gcount()));
  // A file shorter than the buffer sets the end and fail bits but not the bad bit, so this catches
  // real read errors only. An empty file gives an empty description.
  if (in.bad()) return;
  const std::size_t zero = text.find('\0');
  if (zero != std::string::npos) text.resize(zero);
  themeInfo = text;
}

void CWebProperties::OnDisableWeb(bool disable) {
  disableWeb = disable;
  if (disableWeb)
    port = 0;
  else if (port == 0)
    port = 8000;
}

void CWebProperties::OnPortKillFocus() {
  if (config::ChatServerRunning())
    config::Message("Loquorium must be restarted in order for PORT changes to take effect",
                    config::Icon::kExclamation);
}

void CWebProperties::OnApply() {
  if (sheet == nullptr) return;
  const CMyPropertyPage1_Gen& general = sheet->general;
  connectionLimit = general.connectionLimit;
  limitEnabled = general.limitEnabled;
  onlyThisHostName = general.onlyThisHostName;
  hostName = general.hostName;
  disableDns = general.disableDns;
}

bool CWebProperties::OnOK() {
  OnApply();
  // With no selection, theme keeps the name it had.
  if (selectedTheme >= 0 && selectedTheme < int(themes.size())) theme = themes[std::size_t(selectedTheme)];
  return true;
}

void CWebProperties::TakeFromGeneral() {
  if (sheet == nullptr) return;
  port = sheet->general.webPort;
  defaultRoom = sheet->general.defaultRoom;
  // Derived again from the port, so that the flag cannot disagree with the value just taken.
  disableWeb = port == 0;
}

void CWebProperties::GiveToGeneral() {
  if (sheet == nullptr) return;
  sheet->general.webPort = port;
  sheet->general.defaultRoom = defaultRoom;
}
