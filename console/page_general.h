// The "General" page: the server's identity, the web server's default room,
// the start-up switch and, through "Advanced Options", the network
// settings. The page keeps its values as fields; the editor's save writes
// them. On a first configuration it proposes an identity.
#pragma once

#include <string>

#include "console/config_page.h"
#include "platform/format.h"

// The marker of a configuration never saved.
inline constexpr const char* kFirstTimeMarker = "%FIRSTTIME%";
// The service manager here is systemd, and systemctl is where a service
// is stopped.
inline constexpr const char* kServiceStopFirstText =
    "The service must be stopped with systemctl before you make this change.";

class CMyPropertyPage1_Gen : public ConfigPage {
 public:
  // Reads the current values from the registry.
  CMyPropertyPage1_Gen();

  // The server-name check when its edit loses the focus: refusals (stop
  // icon) return false and the view puts the focus back.
  bool OnServerNameKillFocus(const std::string& typed);

  // "&Advanced...": runs the dialog through runAdvanced; on OK takes its
  // values and adds or removes the Rooms and Nicknames pages.
  void OnAdvanced();

  // Whether the page's values can be kept (the view's exchange passed):
  // checks the texts the view put into the fields. message receives the
  // refusal.
  bool Validate(std::string* message) const;

  std::string description = kFirstTimeMarker;
  std::string contact;
  std::string serverName;
  std::string email;
  std::string defaultRoom = "Lobby";
  bool startup = true;
  int connectionLimit = 0;
  int webPort = 8000;
  bool limitEnabled = false;
  bool onlyThisHostName = false;
  std::string hostName;
  std::string chatPorts;
  std::string serviceName;
  bool runAsServiceAsBuilt = false;
  bool runAsService = false;
  int netStyle = 0;
  bool disableDns = false;

  // The server name the last check accepted (the "before this edit").
  std::string checkedServerName;

  // Runs the Advanced Options dialog; true on OK. Set by the view (or a
  // test); without one the dialog counts as cancelled.
  std::function<bool(class CAdvancedDlg&)> runAdvanced;

 protected:
  void OnInitDialog() override;
};

// "Advanced Options", widget-free: the dialog's fields and its handlers.
// The view calls a handler after putting the controls into the fields and
// puts the fields back into the controls afterwards.
class CAdvancedDlg {
 public:
  // Default initialisation done by the caller; this is the dialog's own.
  void OnInitDialog();
  void OnLimit();
  void OnOnlyHostname();
  void OnIrcdOnly();
  void OnDisableWeb();
  void OnRunAsService();
  // Counts the ports of the chat-ports text and warns beyond the maximum.
  void OnPortsKillFocus();
  // True when the dialog may close with OK.
  bool OnOK();

  // The number of ports a chat-ports text names, as the check counts them.
  static int CountPorts(const std::string& ports);
  // The most listening ports the IRC server opens.
  static int MaxListeningPorts();
  // A refusal for a port the chat-ports text names that no socket can have
  // (a number above 65535); empty when every number is a port.
  static std::string PortRangeProblem(const std::string& ports);

  bool disableDns = false;
  bool limitEnabled = false;
  bool onlyThisHostName = false;
  std::string hostName;
  int connectionLimit = 0;
  int webPort = 8000;
  bool runAsService = false;
  std::string chatPorts;
  bool ircdOnly = false;
  bool disableWeb = false;
  int rememberedWebPort = 8000;
  bool runAsServiceInitial = false;
  int netStyle = 0;

  // Enabled states the view applies.
  bool limitControlsEnabled = false;
  bool hostNameEnabled = false;
  bool disableWebEnabled = true;
  bool webPortEnabled = true;
  bool runAsServiceEnabled = true;
};
