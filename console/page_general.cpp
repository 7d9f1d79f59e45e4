/*
 * Loads the general server settings, proposes names for a first configuration, and checks what the
 * administrator enters. The constructor reads the store, and OnInitDialog then fills an empty
 * server name and a first-time description. The focus check and Validate share one set of name
 * rules. OnAdvanced copies fields into a CAdvancedDlg and takes them back only on OK; inside that
 * dialog, each handler brings the fields that depend on its box into line, and OnOK checks the
 * ports and the host name.
 */
#include "console/page_general.h"

#include <memory>

#include "console/config_fields.h"
#include "console/property_sheet.h"
#include "platform/host_name.h"
#include "platform/spawn.h"
#include "runtime/reg_key.h"

using config::Icon;

CMyPropertyPage1_Gen::CMyPropertyPage1_Gen() : ConfigPage("General") {
  DWORD dns = 1;
  DWORD startupValue = 1;
  DWORD limit = 0;
  DWORD style = 0;
  // These note which values the root key held. The IRC key is asked only for the missing ones, so
  // a root Limit of 0 wins over a Limit of 50 under IRC.
  bool haveHostName = false, haveDns = false, haveLimit = false;

  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (root->Open()) {
    haveHostName = root->QueryString("Hostname", hostName);
    haveDns = root->QueryDword("DNS", &dns);
    haveLimit = root->QueryDword("Limit", &limit);
    root->QueryString("NTService", serviceName);
    root->QueryDword("Startup", &startupValue);
    RegKey server(*root, "ChatServer");
    if (server.Open()) {
      server.QueryString("ChatServerName", serverName);
      server.QueryString("ChatUid", description);
      server.QueryString("ChatContact", contact);
      server.QueryString("ChatEmail", email);
      server.QueryDword("ChatNetStyle", &style);
    }
  }
  // A stored service name is what marks service mode. OnAdvanced changes runAsService only, so
  // runAsServiceAsBuilt keeps the loaded state.
  runAsServiceAsBuilt = runAsService = !serviceName.empty();

  std::unique_ptr<RegKey> irc(OpenConfigKey("IRC"));
  DWORD only = 0;
  if (irc->Open()) {
    irc->QueryDword("Only", &only);
    irc->QueryString("Ports", chatPorts);
    if (!haveHostName) irc->QueryString("Hostname", hostName);
    if (!haveDns) irc->QueryDword("DNS", &dns);
    if (!haveLimit) irc->QueryDword("Limit", &limit);
  }
  onlyThisHostName = only != 0;
  if (chatPorts.empty()) chatPorts = "7000,6667";
  disableDns = dns == 0;
  // Has to come before the port check below, which is given this name: a stored name counts only
  // when Only is set.
  if (!onlyThisHostName) hostName.clear();
  startup = startupValue != 0;
  // Stored numbers are unsigned; one that no field can show counts as none.
  connectionLimit = limit <= 999999 ? int(limit) : 0;
  limitEnabled = connectionLimit != 0;
  netStyle = style <= 3 ? int(style) : 0;

  std::unique_ptr<RegKey> http(OpenConfigKey("HTTP"));
  // A stored port over 65535 becomes 0, the value OnDisableWeb uses for a disabled web port. Port
  // 80 is considered only when the HTTP key does not open, and taken only if the host reports that
  // it can be bound.
  if (http->Open()) {
    DWORD port = DWORD(webPort);
    if (http->QueryDword("Port", &port)) webPort = port <= 65535 ? int(port) : 0;
    http->QueryString("Channel", defaultRoom);
  } else if (config::Host().canBindPort80(hostName)) {
    webPort = 80;
  }
  // The baseline for OnServerNameKillFocus, which announces a restart only for a name that differs
  // from it.
  checkedServerName = serverName;
}

void CMyPropertyPage1_Gen::OnInitDialog() {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  // The other pages' constructors have made the root by now; creating it
  // here keeps the proposals' source the same on an empty store.
  const bool rootOpens = root->Create(false) != nullptr;
  if (description == kFirstTimeMarker) {
    // A first configuration can only be saved.
    if (sheet != nullptr) sheet->cancelToClose = true;
    if (rootOpens) {
      contact = "?";
      root->QueryString("Name", contact);
      std::string company;
      root->QueryString("Company", company);
      // Without a Company the marker would be proposed as the description.
      description = company.empty() ? "Chat Server" : company + " Chat Server";
      root->QueryString("Email", email);
    }
  }
  // The proposal uses the last word of Name: "Chat Admin" gives "admin.chat.server". With no
  // usable Name it is the host name, or else the machine's own name cut to 64 characters.
  if (serverName.empty()) {
    std::string name;
    if (rootOpens && root->QueryString("Name", name)) {
      const std::vector<std::string> words = SplitWords(name);
      if (!words.empty()) serverName = ToLower(words.back() + ".chat.server");
    }
    if (serverName.empty()) serverName = !hostName.empty() ? hostName : platform::HostName().substr(0, 64);
    checkedServerName = serverName;
  }
}

namespace {
// The server-name rules; empty when the name passes.
std::string ServerNameProblem(const std::string& name) {
  // An empty name passes; OnInitDialog is where it gets a proposal. Otherwise the first broken
  // rule is reported: "my_host" is told of the underscore, not of the missing dot.
  if (name.empty()) return std::string();
  if (name.find(' ') != std::string::npos) return "The server name may not contain blanks";
  if (name.find('_') != std::string::npos) return "The server name may not contain underscores (\"_\")";
  if (name.find('.') == std::string::npos) return "The server name must contain at least one dot (\".\")";
  if (config::HasControlCharacters(name)) return config::ControlCharactersMessage("The server name");
  return std::string();
}
}  // namespace

bool CMyPropertyPage1_Gen::OnServerNameKillFocus(const std::string& typed) {
  const std::string name = config::Trim(typed);
  const std::string problem = ServerNameProblem(name);
  if (!problem.empty()) {
    config::Message(problem, Icon::kStop);
    return false;
  }
  if (!name.empty() && config::ChatServerRunning() && name != checkedServerName)
    config::Message("Loquorium must be restarted in order for the change to the Server Name to take effect",
                    Icon::kExclamation);
  // Reached only by a name that passed, so a change is announced once and not each time the focus
  // leaves. serverName itself is not written here.
  checkedServerName = name;
  return true;
}

// Each check runs only while no problem has been found, so the first one is reported. A null
// message asks for the verdict alone.
bool CMyPropertyPage1_Gen::Validate(std::string* message) const {
  std::string problem = ServerNameProblem(config::Trim(serverName));
  if (problem.empty() && defaultRoom.size() > 32) problem = "Please enter no more than 32 characters.";
  const std::pair<const char*, const std::string*> texts[] = {
      {"The description", &description}, {"The contact", &contact}, {"The e-mail address", &email},
      {"The default room", &defaultRoom}, {"The host name", &hostName},
  };
  for (const auto& [what, text] : texts)
    if (problem.empty() && config::HasControlCharacters(*text)) problem = config::ControlCharactersMessage(what);
  if (problem.empty()) return true;
  if (message != nullptr) *message = problem;
  return false;
}

void CMyPropertyPage1_Gen::OnAdvanced() {
  CAdvancedDlg dialog;
  dialog.netStyle = netStyle;
  dialog.disableDns = disableDns;
  dialog.hostName = hostName;
  dialog.limitEnabled = limitEnabled;
  dialog.onlyThisHostName = onlyThisHostName;
  dialog.connectionLimit = connectionLimit;
  dialog.chatPorts = chatPorts;
  dialog.runAsService = runAsService;
  dialog.webPort = webPort;
  // The dialog works on copies, so a Cancel, or a runAdvanced that is not set, leaves the page as
  // it was.
  if (!runAdvanced || !runAdvanced(dialog)) return;

  disableDns = dialog.disableDns;
  hostName = dialog.hostName;
  onlyThisHostName = dialog.onlyThisHostName;
  limitEnabled = dialog.limitEnabled;
  connectionLimit = dialog.connectionLimit;
  chatPorts = dialog.chatPorts;
  runAsService = dialog.runAsService;
  webPort = dialog.webPort;
  // Needs the old style and the new one, so netStyle is assigned only afterwards. Arriving at 0
  // shows the rooms and nicknames, leaving 0 hides them, and a change between two other styles
  // does neither.
  if (dialog.netStyle != netStyle && sheet != nullptr) {
    if (dialog.netStyle == 0)
      sheet->ShowRoomsAndNicknames(true);
    else if (netStyle == 0)
      sheet->ShowRoomsAndNicknames(false);
  }
  netStyle = dialog.netStyle;
}

// ---- Advanced Options --------------------------------------------------------

void CAdvancedDlg::OnInitDialog() {
  OnLimit();
  OnOnlyHostname();
  ircdOnly = netStyle == 1;
  disableWeb = webPort == 0;
  // Must be saved before OnIrcdOnly, whose call of OnDisableWeb can set webPort to 0 and reads
  // this value to restore it.
  rememberedWebPort = webPort;
  runAsServiceInitial = runAsService;
  OnIrcdOnly();
  runAsServiceEnabled = config::Host().runsOnWindowsNT;
}

// Zero means no limit. Turning the limit on from there gives 99999, as does a number out of range;
// 500 stays 500.
void CAdvancedDlg::OnLimit() {
  limitControlsEnabled = limitEnabled;
  if (!limitEnabled)
    connectionLimit = 0;
  else if (connectionLimit < 1 || connectionLimit > 99999)
    connectionLimit = 99999;
}

void CAdvancedDlg::OnOnlyHostname() {
  hostNameEnabled = onlyThisHostName;
  if (!onlyThisHostName) hostName.clear();
}

// Drives the web box as well: ticking turns a loaded port of 8080 into 0 and locks the web box,
// and unticking brings 8080 back through rememberedWebPort.
void CAdvancedDlg::OnIrcdOnly() {
  netStyle = ircdOnly ? 1 : 0;
  disableWebEnabled = !ircdOnly;
  disableWeb = ircdOnly;
  OnDisableWeb();
}

void CAdvancedDlg::OnDisableWeb() {
  if (disableWeb)
    webPort = 0;
  else if (webPort == 0)
    webPort = rememberedWebPort;
  webPortEnabled = !disableWeb;
}

void CAdvancedDlg::OnRunAsService() {
  if (!runAsService && config::Host().serviceRunning()) {
    config::Message(kServiceStopFirstText, Icon::kStop);
    runAsService = true;
  }
}

int CAdvancedDlg::MaxListeningPorts() { return config::Host().runsOnWindowsNT ? 25 : 10; }

namespace {
// Calls fn(first, second, isRange) for every item of a chat-ports text.
template <typename Fn>
void ForEachPortItem(const std::string& ports, Fn fn) {
  std::size_t at = 0;
  const char* separators = " ,;\t\n";
  while (at < ports.size()) {
    // Skips to the start of the next item, so a run of separators makes no empty items. "7000,
    // 6667-6669" gives 7000 alone and then the pair 6667 and 6669.
    at = ports.find_first_not_of(separators, at);
    if (at == std::string::npos) break;
    std::size_t end = ports.find_first_of(separators, at);
    if (end == std::string::npos) end = ports.size();
    const std::string item = ports.substr(at, end - at);
    // Either sign marks a range. A single port passes 0 as its second number, which lets
    // PortRangeProblem test both without asking which kind it has.
    const std::size_t dash = item.find_first_of("-:");
    if (dash == std::string::npos)
      fn(config::LeadingNumber(item), 0LL, false, item);
    else
      fn(config::LeadingNumber(item.substr(0, dash)), config::LeadingNumber(item.substr(dash + 1)), true, item);
    at = end;
  }
}
}  // namespace

// "7000,6667-6669" counts 4. A range written backwards adds nothing, a port named twice counts
// twice, and the cap keeps the result within an int.
int CAdvancedDlg::CountPorts(const std::string& ports) {
  long long total = 0;
  ForEachPortItem(ports, [&](long long first, long long second, bool range, const std::string&) {
    if (!range)
      ++total;
    else if (first <= second)
      total += second - first + 1;
  });
  return total > 1000000 ? 1000000 : int(total);
}

std::string CAdvancedDlg::PortRangeProblem(const std::string& ports) {
  std::string problem;
  ForEachPortItem(ports, [&](long long first, long long second, bool, const std::string& item) {
    if (problem.empty() && (first > 65535 || second > 65535 || first < 0 || second < 0))
      problem = Format("The chat port %s is not a port from 1 to 65535", item.c_str());
  });
  return problem;
}

// Warns without cutting the text: with a maximum of 25, "7000-7029" holds 30 ports and stays as
// typed.
void CAdvancedDlg::OnPortsKillFocus() {
  if (chatPorts.empty()) return;
  const int maximum = MaxListeningPorts();
  if (CountPorts(chatPorts) > maximum)
    config::Message(Format("Too many ports specified... only the first %i will be used", maximum), Icon::kStop);
}

bool CAdvancedDlg::OnOK() {
  // A port no socket can have would be cut to another port by the
  // listener, and the host name goes into the servers' bind calls.
  std::string problem = PortRangeProblem(chatPorts);
  if (problem.empty() && config::HasControlCharacters(chatPorts))
    problem = config::ControlCharactersMessage("The chat ports");
  if (problem.empty() && config::HasControlCharacters(hostName))
    problem = config::ControlCharactersMessage("The host name");
  if (!problem.empty()) {
    config::Message(problem, Icon::kStop);
    return false;
  }
  // With no server running there is nothing to restart. Otherwise Cancel makes OnOK return false,
  // just as a bad entry does. The reboot text appears only when service mode was off at the start
  // and is now on.
  if (!config::ChatServerRunning()) return true;
  const char* text = runAsService && !runAsServiceInitial
                         ? "You must reboot the system in order for these changes to take effect"
                         : "You must re-start the chat server in order for these changes to take effect";
  return config::Message(text, Icon::kInformation, config::Buttons::kOkCancel) == config::kAnswerOk;
}
