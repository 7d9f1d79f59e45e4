// The "Servers" page: the server-to-server connections, hubs under
// ChatHubServers and the others under ChatServers, one sub-key per
// connection written at once by the "Server Connection" dialog. "Simple"
// and "Complex" change only what the page shows.
#pragma once

#include <functional>
#include <string>

#include "console/config_fields.h"
#include "console/config_page.h"

// The marker of a disabled connection, carried in its key name.
extern const std::string g_disabledText;

// "Server Connection", widget-free.
class CServerConnDlg {
 public:
  // The dialog's own initialisation (spin ranges are the view's).
  void OnInitDialog();
  void OnConnectOut();
  void OnAutoConnect();
  // Adds or removes the marker on the connection name as it stands.
  void OnDisabled();
  // OK after the view's exchange: the required fields, uniqueness within
  // the dialog's list, the hub advice. False keeps the dialog open; focus
  // then names the field the view should focus ("name", "serverName", ...).
  bool OnOK();
  // The required-field check of one text.
  static bool CheckRequired(const std::string& text, const char* word);

  std::string connectionName;
  std::string serverName;
  std::string hostName;
  int port = 6667;
  std::string passwordExpected;
  std::string passwordSent;
  int pingFrequency = 90;
  int connectFrequency = 300;
  bool mayNotConnectLeaves = false;
  bool disabled = false;
  bool allowConnectOut = false;
  bool autoConnect = false;
  const config::SortedList* list = nullptr;
  std::string initialName;
  bool hubMode = false;

  // Enabled states the view applies.
  bool connectOutControlsEnabled = false;
  bool connectFrequencyEnabled = false;
  std::string focus;
};

class CMyPropertyPage3_Conn : public ConfigPage {
 public:
  CMyPropertyPage3_Conn() : ConfigPage("Servers") {}

  // "Simple" or "Complex" chosen.
  void OnMode(bool complexMode);
  void OnAddServer() { Add(false); }
  void OnAddHub() { Add(true); }
  void OnEditServer() { Edit(false); }
  void OnEditHub() { Edit(true); }
  void OnDeleteServer() { Delete(false); }
  void OnDeleteHub() { Delete(true); }

  config::SortedList servers;  // ChatServers: "Leaf Servers" or "Other Servers"
  config::SortedList hubs;     // ChatHubServers
  bool complex = false;
  // The lower group's title in the current mode.
  std::string LowerTitle() const { return complex ? "Leaf Servers" : "Other Servers"; }

  // Runs the dialog; true on OK. Set by the view (or a test).
  std::function<bool(CServerConnDlg&)> runConnectionDialog;

 protected:
  void OnInitDialog() override;

 private:
  void Add(bool hub);
  void Edit(bool hub);
  void Delete(bool hub);
  void Write(bool hub, const CServerConnDlg& dialog, bool added, bool clearMinutes);
};
