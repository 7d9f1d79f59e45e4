// The "Nicknames" page: the nickname-service settings of ChatNicks, held as
// fields for the editor's save, and the registered nicknames, written at
// once by their dialog. Shown only in network style 0; its values are
// saved in any case.
#pragma once

#include "console/config_fields.h"
#include "console/config_page.h"

class CMyPropertyPage6_Nick : public ConfigPage {
 public:
  // Reads the settings from ChatNicks, which it creates when missing.
  CMyPropertyPage6_Nick();

  // ChatUseRegNicks: 1 this server provides the services, 0 another does.
  bool useRegisteredNicks = false;
  bool allowUsersRegister = true;     // ChatAllowUsersReg
  int maxNicks = 1000;                // ChatMaxNicks
  bool registeredNickRequired = false;  // ChatRegNickRequired
  // ChatUseRegNicks when the page was initialised, to see a change on OK.
  bool initialUseRegisteredNicks = false;

  config::SortedList nickList;
};
