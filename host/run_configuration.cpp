// The configuration editor without a window: the values the General page
// would show, with its first-run proposals, are saved at once, as a sheet
// closed with OK would save them. The other pages' sheet-wide values are
// left as they are stored until the editor's pages exist.
#include <cctype>
#include <cstdlib>
#include <memory>

#include "host/log_file.h"
#include "host/server_app.h"
#include "platform/format.h"
#include "platform/host_name.h"
#include "platform/name_resolution.h"
// For its Transaction: readers must see all of a save or none of it, which
// RegKey's writes, each on its own, cannot promise.
#include "platform/registry_store.h"
#include "platform/socket.h"
#include "platform/spawn.h"
#include "runtime/clock.h"
#include "runtime/reg_key.h"
#include "runtime/server_registry.h"
#include "runtime/server_thread.h"

namespace {

// What the General page and its Advanced Options hold.
struct GeneralPage {
  std::string description = "%FIRSTTIME%";
  std::string contact;
  std::string serverName;
  std::string email;
  std::string defaultRoom = "Lobby";
  DWORD startup = 1;
  DWORD connectionLimit = 0;
  DWORD webPort = 8000;
  DWORD onlyThisHost = 0;
  std::string hostName;
  std::string chatPorts;
  std::string serviceName;
  bool runAsService = false;
  DWORD netStyle = 0;
  bool disableDns = false;
};

// Decimal number at the start of text (blanks and a sign allowed); 0 when
// the text does not start with one.
DWORD LeadingNumber(const std::string& text) { return DWORD(std::strtol(text.c_str(), nullptr, 10)); }

// Whether a TCP socket can be bound to port 80 on the host name's address
// (any address without one): the web server then takes the usual port.
bool CanBindPort80(const std::string& hostName) {
  std::uint32_t address = net::kAnyAddress;
  if (!hostName.empty()) {
    if (std::isdigit(static_cast<unsigned char>(hostName[0]))) {
      if (!net::ParseDottedAddress(hostName, &address)) return false;
    } else {
      std::vector<std::uint32_t> found;
      if (net::ResolveName(hostName, &found, nullptr) != 0) return false;
      address = found.front();
    }
  }
  int fd = net::CreateTcpSocket();
  if (fd < 0) return false;
  const bool bound = net::Bind(fd, address, 80);
  net::Close(fd);
  return bound;
}

GeneralPage ReadGeneralPage() {
  GeneralPage page;
  DWORD dns = 1;
  bool haveHostName = false, haveDns = false, haveLimit = false;

  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (root->Open()) {
    haveHostName = root->QueryString("Hostname", page.hostName);
    haveDns = root->QueryDword("DNS", &dns);
    haveLimit = root->QueryDword("Limit", &page.connectionLimit);
    root->QueryString("NTService", page.serviceName);
    root->QueryDword("Startup", &page.startup);
    RegKey server(*root, "ChatServer");
    if (server.Open()) {
      server.QueryString("ChatServerName", page.serverName);
      server.QueryString("ChatUid", page.description);
      server.QueryString("ChatContact", page.contact);
      server.QueryString("ChatEmail", page.email);
      server.QueryDword("ChatNetStyle", &page.netStyle);
    }
  }
  page.runAsService = !page.serviceName.empty();

  std::unique_ptr<RegKey> irc(OpenConfigKey("IRC"));
  if (irc->Open()) {
    irc->QueryDword("Only", &page.onlyThisHost);
    irc->QueryString("Ports", page.chatPorts);
    if (!haveHostName) irc->QueryString("Hostname", page.hostName);
    if (!haveDns) irc->QueryDword("DNS", &dns);
    if (!haveLimit) irc->QueryDword("Limit", &page.connectionLimit);
  }
  if (page.chatPorts.empty()) page.chatPorts = "7000,6667";
  page.disableDns = dns == 0;
  if (page.onlyThisHost == 0) page.hostName.clear();

  std::unique_ptr<RegKey> http(OpenConfigKey("HTTP"));
  if (http->Open()) {
    http->QueryDword("Port", &page.webPort);
    http->QueryString("Channel", page.defaultRoom);
  } else if (CanBindPort80(page.hostName)) {
    page.webPort = 80;
  }
  if (page.defaultRoom.size() > 32) page.defaultRoom.resize(32);
  return page;
}

// The page's first-run proposals: an identity from the root values Name,
// Company and Email, and a server name.
void ApplyFirstRunProposals(GeneralPage& page) {
  // The save below creates the root in any case; a root made only now is
  // still the place the proposals come from.
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  const bool rootOpens = root->Create(false) != nullptr;
  if (page.description == "%FIRSTTIME%" && rootOpens) {
    page.contact = "?";
    root->QueryString("Name", page.contact);
    std::string company;
    root->QueryString("Company", company);
    page.description = company.empty() ? "Chat Server" : company + " Chat Server";
    root->QueryString("Email", page.email);
  }
  if (!page.serverName.empty()) return;
  std::string name;
  if (rootOpens && root->QueryString("Name", name)) {
    const std::vector<std::string> words = SplitWords(name);
    if (!words.empty()) {
      page.serverName = ToLower(words.back() + ".chat.server");
      return;
    }
  }
  if (!page.hostName.empty()) {
    page.serverName = page.hostName;
    return;
  }
  page.serverName = platform::HostName();
}

void WriteGeneralPage(const GeneralPage& page) {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  // A reader (a server checking ChatConfigTime) sees all of the save or none.
  registry::Transaction save(RegKey::RemoteHandle());
  const DWORD dns = page.disableDns ? 0 : 1;
  if (root->Create(false)) {
    root->SetDword("ChatConfigTime", DWORD(Clock::Now()));
    root->SetString("NTService", page.runAsService ? (page.serviceName.empty() ? std::string(kProductName)
                                                                                 : page.serviceName)
                                                   : std::string());
    root->SetDword("Startup", page.startup);
    root->SetDword("ChatNetStyle", page.netStyle);
    root->SetString("Hostname", page.hostName);
    root->SetDword("Limit", page.connectionLimit);
    root->SetDword("DNS", dns);
  }
  {
    RegKey server(*root, "ChatServer");
    if (server.Create(false)) {
      server.SetString("ChatUid", page.description);
      server.SetString("ChatContact", page.contact);
      server.SetString("ChatEmail", page.email);
      server.SetDword("ChatNetStyle", page.netStyle);
      server.SetString("ChatServerName", page.serverName);
    }
  }
  {
    RegKey http(*root, "HTTP");
    if (http.Create(false)) {
      http.SetString("Channel", page.defaultRoom);
      http.SetDword("Only", page.onlyThisHost);
      http.SetDword("Port", page.webPort);
    }
  }
  {
    RegKey irc(*root, "IRC");
    if (irc.Create(false)) {
      irc.SetString("Hostname", page.hostName);
      irc.SetDword("Only", page.onlyThisHost);
      irc.SetDword("Port", LeadingNumber(page.chatPorts));
      irc.SetString("Ports", page.chatPorts);
      irc.SetDword("Limit", page.connectionLimit);
      irc.SetDword("DNS", dns);
    }
  }
  {
    RegKey http(*root, "HTTP");
    if (http.Create(false)) {
      http.SetString("Hostname", page.hostName);
      http.SetDword("Only", page.onlyThisHost);
      http.SetDword("Limit", page.connectionLimit);
      http.SetDword("DNS", dns);
    }
  }
  if (!save.Commit())
    WriteOperatorLine("ERROR The configuration could not be saved; the stored configuration is unchanged.");
}

}  // namespace

void CServerApp::RunConfiguration() {
  CallContextHelp();
  // Making the first key connects to a remote machine's registry; when that
  // fails the process ends there with the remote failure's message.
  { std::unique_ptr<RegKey> root(OpenConfigKey(nullptr)); }
  GeneralPage page = ReadGeneralPage();
  ApplyFirstRunProposals(page);
  WriteGeneralPage(page);

  for (ServerRegistry::Slot slot :
       {ServerRegistry::kIrc, ServerRegistry::kHttp, ServerRegistry::kIrcBot, ServerRegistry::kAdmin}) {
    ServerRegistry::WithServer(slot, [](ServerThread& server) {
      server.reloadRequested = true;
      server.Post(0);
    });
  }
}
