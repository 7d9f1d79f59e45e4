// The "Client" page: the client classes under ChatClient, one sub-key per
// class written at once by the "Client Class" dialog, and the message of
// the day, a field saved by the editor only when it was edited.
#pragma once

#include <ctime>
#include <functional>
#include <string>

#include "console/config_fields.h"
#include "console/config_page.h"

// "Client Class", widget-free.
class CClientClassDlg {
 public:
  // OK after the view's exchange: refuses a class name that cannot name a
  // key and masks with control characters.
  bool OnOK();

  std::string className = "Class1";
  std::string userId = "*";
  std::string password = "*";
  std::string fromHost = "*";
  int pingFrequency = 90;
  bool multipleClients = false;
  bool sendMotd = true;
  bool sendLusers = true;
  bool alternateWelcome = false;
  bool simpleClientsOnly = false;
};

class CMyPropertyPage2_Client : public ConfigPage {
 public:
  // Reads the message of the day; makes the default class ZDEFAULT when
  // ChatClient has no class.
  CMyPropertyPage2_Client();

  // The administrator changed the message of the day.
  void OnMotdChange(const std::string& text);
  void OnAdd();
  void OnEdit();
  void OnDelete();

  std::string motd;
  std::time_t motdTime = 0;
  config::SortedList classes;

  // Runs the dialog; true on OK. Set by the view (or a test).
  std::function<bool(CClientClassDlg&)> runClassDialog;

 protected:
  void OnInitDialog() override;

 private:
  void WriteClass(const CClientClassDlg& dialog);
  void AddLine(const std::string& name);
};
