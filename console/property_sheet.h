// The configuration sheet, free of widgets: it owns one object of each
// page, decides which pages are tabs and in which order, and holds the
// title. Building it loads the whole configuration, since the pages read
// the registry in their constructors. The Qt window is a view over it
// (console/config_sheet_window.h); the invisible run uses it alone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "console/page_client.h"
#include "console/page_community.h"
#include "console/page_general.h"
#include "console/page_nicknames.h"
#include "console/page_operators.h"
#include "console/page_rooms.h"
#include "console/page_security.h"
#include "console/page_servers.h"
#include "console/page_web.h"

class CMyPropertySheet {
 public:
  // remoteMachine: the machine named with -remote, or empty.
  explicit CMyPropertySheet(const std::string& remoteMachine = std::string());
  ~CMyPropertySheet() = default;
  CMyPropertySheet(const CMyPropertySheet&) = delete;
  CMyPropertySheet& operator=(const CMyPropertySheet&) = delete;

  // Adds Rooms and then Nicknames at the end of the tabs, or removes both.
  void ShowRoomsAndNicknames(bool show);

  // The tabs in order.
  const std::vector<ConfigPage*>& tabs() const { return tabs_; }
  std::vector<std::string> TabCaptions() const;
  bool IsTab(const ConfigPage* page) const;

  // Every page in the order they are built.
  std::vector<ConfigPage*> AllPages();

  // Constructed in this order; destroyed in the reverse one.
  CMyPropertyPage1_Gen general;
  CMyPropertyPage2_Client client;
  CMyPropertyPage2a_Oper operators;
  CMyPropertyPage3_Conn servers;
  CMyPropertyPage4_Hub security;
  CMyPropertyPage5_Chan rooms;
  CMyPropertyPage6_Nick nicknames;
  CPropertyPage7_Directory community;
  // The web server's page: built with the sheet but never one of its tabs,
  // since the General page edits the port and the default room, and the
  // theme it offers is read by nothing else.
  CWebProperties web;

  // "Loquorium", or "Loquorium on <machine>" with -remote.
  std::string title;
  // A first configuration: Cancel is disabled and OK reads "Close".
  bool cancelToClose = false;

  // Called when tabs are added or removed (the view follows).
  std::function<void()> tabsChanged;

 private:
  std::vector<ConfigPage*> tabs_;
};
