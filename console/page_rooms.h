// The "Rooms" page: the room settings of ChatChans, held as fields for the
// editor's save, and the registered rooms, written at once by their dialog.
// Shown only in network style 0; its values are saved in any case.
#pragma once

#include <string>

#include "console/config_fields.h"
#include "console/config_page.h"

class CMyPropertyPage5_Chan : public ConfigPage {
 public:
  // Reads the settings from ChatChans, which it creates when missing.
  CMyPropertyPage5_Chan();

  bool allowDynamicRooms = true;     // ChatAllowDynChan
  bool showEmptyRooms = true;        // ChatChanShow0
  std::string agentNick;             // ChatUid
  bool allowRegisteredRooms = true;  // ChatAllowRegChan
  bool allowUsersRegister = true;    // ChatAllowUsersReg
  int maxRegisteredRooms = 100;      // ChatMaxReg
  // The agent nickname after construction, restored when a new one is
  // refused.
  std::string previousAgentNick;

  config::SortedList roomList;
};
