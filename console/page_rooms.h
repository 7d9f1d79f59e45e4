// The "Rooms" page: the room settings of ChatChans, held as fields for the
// editor's save, and the registered rooms, written at once by their dialog.
// Shown only in network style 0; its values are saved in any case.
#pragma once

#include <functional>
#include <string>

#include "console/config_fields.h"
#include "console/config_page.h"
#include "console/dialog_room.h"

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

  void OnAdd();
  void OnEdit();
  void OnDelete();
  // The agent nickname as the controls hold it is acceptable; otherwise
  // false with the message in text.
  bool CheckAgentName(std::string& text);
  // The page's part of the sheet's OK (the view took the controls first).
  bool OnOK() override;
  // OnOK refused the agent nickname (the view puts the focus there).
  bool agentNameRefused = false;

  // Runs the Registered Room dialog; true on OK. Set by the view (or a
  // test).
  std::function<bool(CRegRoomDlg&)> runRoomDialog;

 protected:
  void OnInitDialog() override;

 private:
  // The key below ChatChans of the room a list line names; empty when no
  // room has that name.
  std::string FindRoomKey(RegKey& chans, const std::string& line);
};
