// The "Registered Room" and "Room Moderator" dialogs, widget-free. The room's
// own values are written by the Rooms page when the room dialog closes with
// OK; its moderators (ChatChans\<key>\ChatAutoOp\AO...) are written by the
// room dialog at once, whenever a moderator dialog closes with OK or a
// moderator is deleted, in the layout the services agent loads.
#pragma once

#include <functional>
#include <string>

#include "console/config_fields.h"

class RegKey;

// Holds the IRC configuration's console lock for a scope: the Rooms page
// and the room dialog both edit the registered-room keys, and only under it.
class ConsoleLockHold {
 public:
  ConsoleLockHold();
  ~ConsoleLockHold();
  ConsoleLockHold(const ConsoleLockHold&) = delete;
  ConsoleLockHold& operator=(const ConsoleLockHold&) = delete;
};

// "Room Moderator": one auto-op entry, identified by its nick!user@host line.
class CRoomModeratorDlg {
 public:
  // The dialog is shown: the line it opened with is remembered.
  void OnShowWindow() { initialLine = line; }
  // Empty parts become "*"; refuses a line the list holds already.
  bool OnOK();

  const config::SortedList* moderatorList = nullptr;
  std::string line;
  std::string initialLine;
  bool owner = false;
  std::string hostName = "*";
  std::string nickname = "*";
  std::string userId = "*";
};

class CRegRoomDlg {
 public:
  // Which control an OK refusal points at.
  enum class Focus { kNone, kName, kTopic, kModeratorPassword, kOwnerPassword, kKey, kLimit };

  // The dialog is shown: the modes into the boxes and, for an existing
  // room, its moderators into the list.
  void OnShowWindow();
  // The mode string into the flags, key and limit.
  void ParseModes();
  // The flags, limit and key into the mode string.
  void BuildModes();
  // "Max Occupancy (+l)" clicked (after the view took the box): an empty
  // limit becomes 5.
  void OnLimitBox();
  // The key edit lost the focus: a +k room needs its key.
  void OnKeyKillFocus();
  // The checks of OK, in order; false (after the message) keeps the dialog
  // open with the focus at focus. On true, name holds the room name and
  // modeString the built modes.
  bool OnOK();
  Focus focus = Focus::kNone;

  void OnAddModerator();
  void OnEditModerator();
  void OnDeleteModerator();
  // The first sub-key of autoOp whose nick!user@host is line; empty when
  // none.
  static std::string FormatModerator(RegKey& autoOp, const std::string& line);

  std::string keyName;
  std::string modeString;
  // The page's room list for the duplicate check (a new room only).
  const config::SortedList* roomList = nullptr;
  std::string name;
  std::string topic;
  std::string moderatorPassword;  // ChatAopPass
  std::string ownerPassword;      // ChatSopPass
  bool modeN = false, modeI = false, modeK = false, modeL = false, modeM = false, modeS = false, modeT = false;
  std::string key;
  std::string limit;
  std::string greeting;
  config::SortedList moderators;

  // Runs the moderator dialog; true on OK. Set by the view (or a test).
  std::function<bool(CRoomModeratorDlg&)> runModeratorDialog;
};

// The room a list line of the Rooms page names: the line itself when it
// starts with "&" or "+", else "#" + line.
std::string RoomNameOfLine(const std::string& line);
// The line a room is listed under: its name without one leading "#".
std::string LineOfRoomName(const std::string& name);
