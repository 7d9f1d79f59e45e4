// The "Web" page: the theme the web server serves its pages in (a folder of
// the data directory's Themes folder, described by the text file of the
// same name beside it), and the web port and default room, which are the
// General page's values shown here as well.
#pragma once

#include <string>
#include <vector>

#include "console/config_page.h"

class CWebProperties : public ConfigPage {
 public:
  // Reads Theme, Port and Channel of HTTP and the root's Path.
  CWebProperties();

  // Theme choice: index into themes (-1: none selected).
  void OnThemeChange(int index);
  // "Disable Web Server" clicked: 0 switches the web server off; switching
  // it on again proposes 8000.
  void OnDisableWeb(bool disable);
  // The port edit lost the focus: a running server only takes a new port
  // when it starts.
  void OnPortKillFocus();
  // The values the General page holds for the limit, host name and DNS.
  void OnApply();
  // The sheet's OK: the selected theme is the one saved.
  bool OnOK() override;
  // The port and default room are the General page's: they come from it
  // when the page is shown and go back when it is left.
  void TakeFromGeneral();
  void GiveToGeneral();

  int connectionLimit = 0;
  bool disableDns = false;
  std::string hostName;
  std::string themeInfo;
  bool limitEnabled = false;
  bool onlyThisHostName = false;
  int port = 8000;
  bool disableWeb = false;
  std::string defaultRoom = "#lobby";
  std::string themesFolder;
  std::string theme = "Default";

  // The theme folders offered, sorted; and the one selected.
  std::vector<std::string> themes;
  int selectedTheme = -1;

 protected:
  void OnInitDialog() override;
};
