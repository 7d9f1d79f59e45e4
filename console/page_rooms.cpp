/*
 * Edits the registered rooms stored below ChatChans and checks the service agent's nickname when
 * the page is confirmed. General settings are read in the constructor, while the room list is
 * filled when the page is initialised. List lines and room names are converted into each other,
 * and the registry key is looked up again from the name for each edit or delete. A new room gets
 * its key before its dialog runs, and that key is dropped afterwards if it never received a name.
 */
#include "console/page_rooms.h"

#include <memory>

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/nicknames.h"
#include "irc/registry_values.h"
#include "runtime/locks.h"
#include "runtime/reg_key.h"

CMyPropertyPage5_Chan::CMyPropertyPage5_Chan() : ConfigPage("Rooms") {
  std::unique_ptr<RegKey> chans(OpenConfigKey("ChatChans"));
  if (chans->Create(false)) {
    DWORD value = 0;
    // Each field is assigned only when its value was read, so a missing one keeps the default of
    // the member.
    if (chans->QueryDword("ChatAllowDynChan", &value)) allowDynamicRooms = value != 0;
    if (chans->QueryDword("ChatChanShow0", &value)) showEmptyRooms = value != 0;
    chans->QueryString("ChatUid", agentNick);
    if (chans->QueryDword("ChatAllowRegChan", &value)) allowRegisteredRooms = value != 0;
    if (chans->QueryDword("ChatAllowUsersReg", &value)) allowUsersRegister = value != 0;
    if (chans->QueryDword("ChatMaxReg", &value)) maxRegisteredRooms = int(value);
  }
  // Without a stored name one is made from the current time: if now() returns 1234, it is
  // "SVCAGENT-1234".
  if (agentNick.empty()) agentNick = Format("SVCAGENT-%lld", (long long)config::Host().now());
  // The name OnOK falls back to after a refusal, and the one it compares with to detect a change.
  previousAgentNick = agentNick;
}

namespace {

// A room key's name as the list and the look-up see it: its ChatUid, or the
// key name when that is empty.
std::string StoredRoomName(RegKey& chans, const std::string& keyName) {
  RegKey room(chans, keyName.c_str());
  std::string name;
  if (room.Open()) room.QueryString("ChatUid", name);
  return name.empty() ? keyName : name;
}

// A room key that never got its room (the dialog was cancelled, or the
// room was refused) but may hold the moderators the dialog wrote: without a
// name no one can load it, so it goes.
void DropUnnamedRoomKey(const std::string& keyName) {
  std::unique_ptr<RegKey> chans(OpenConfigKey("ChatChans"));
  if (!chans->OpenForWrite()) return;
  RegKey room(*chans, keyName.c_str());
  if (!room.Open()) return;
  std::string name;
  room.QueryString("ChatUid", name);
  // Closed before the delete, so this function does not itself hold the key open while its tree is
  // removed. A key with a name is a real room and stays.
  room.Close();
  if (name.empty()) registry::DeleteTree(chans->handle, keyName);
}

}  // namespace

void CMyPropertyPage5_Chan::OnInitDialog() {
  std::unique_ptr<RegKey> chans(OpenConfigKey("ChatChans"));
  if (chans->Create(false)) {
    std::vector<std::string> lines;
    // Held over the whole walk, so the keys and the names read from them are gathered under one
    // lock.
    ConsoleLockHold hold;
    ForEachSubKey(*chans, [&](const std::string& keyName) {
      RegKey room(*chans, keyName.c_str());
      if (!room.Open()) return;
      lines.push_back(LineOfRoomName(StoredRoomName(*chans, keyName)));
    });
    roomList.SetLines(std::move(lines));
  }
  roomList.Select(-1);
}

// Uses the same name rule as the list, so a key "RC5" without a ChatUid is both shown and found as
// "RC5". The comparison is exact, the first match wins, and an empty result means there is none.
std::string CMyPropertyPage5_Chan::FindRoomKey(RegKey& chans, const std::string& line) {
  const std::string wanted = RoomNameOfLine(line);
  std::string found;
  ConsoleLockHold hold;
  ForEachSubKey(chans, [&](const std::string& keyName) {
    if (found.empty() && StoredRoomName(chans, keyName) == wanted) found = keyName;
  });
  return found;
}

void CMyPropertyPage5_Chan::OnAdd() {
  std::unique_ptr<RegKey> chans(OpenConfigKey("ChatChans"));
  if (!chans->Create(false)) return;
  CRegRoomDlg dialog;
  // The key is made now, under a name no room holds, since the dialog
  // writes moderators below it before the room itself exists.
  dialog.keyName = config::CreateUniqueKey(*chans, "RC", config::Host().now());
  if (dialog.keyName.empty()) return;
  dialog.modeString = "+tn";
  dialog.roomList = &roomList;
  const bool accepted = runRoomDialog && runRoomDialog(dialog);
  if (accepted) {
    roomList.Add(LineOfRoomName(dialog.name));
    bool present = false;
    {
      ConsoleLockHold hold;
      ForEachSubKey(*chans, [&](const std::string& keyName) {
        RegKey room(*chans, keyName.c_str());
        std::string name;
        // Compares the stored ChatUid itself, without falling back to the key name. The key made
        // above has no ChatUid yet, so it does not count as a rival to its own room.
        if (room.Open() && room.QueryString("ChatUid", name) && name == dialog.name) present = true;
      });
      if (!present) {
        RegKey room(*chans, dialog.keyName.c_str());
        if (room.Create(false)) {
          // This value turns the prepared key into a room; DropUnnamedRoomKey below keeps the key
          // because of it.
          room.SetString("ChatUid", dialog.name);
          room.SetString("ChatMode", dialog.modeString);
          room.SetString("ChatTopic", dialog.topic);
          room.SetString("ChatGreeting", dialog.greeting);
          room.SetString("ChatAopPass", dialog.moderatorPassword);
          room.SetString("ChatSopPass", dialog.ownerPassword);
          room.SetDword("ChatChanTime", DWORD(config::Host().now()));
        }
      }
    }
    // Shown after the block has released the console lock, so the lock is not held while the
    // message waits for an answer.
    if (present) config::Message("That channel is already present in the registry", config::Icon::kStop);
  }
  // Releases this handle before the clean-up opens ChatChans again for writing. The clean-up runs
  // after success, refusal and cancel alike and decides by the stored name.
  chans.reset();
  DropUnnamedRoomKey(dialog.keyName);
}

void CMyPropertyPage5_Chan::OnEdit() {
  if (!roomList.HasSelection()) return;
  std::unique_ptr<RegKey> chans(OpenConfigKey("ChatChans"));
  if (!chans->Create(false)) return;
  const std::string keyName = FindRoomKey(*chans, roomList.SelectedText());
  if (keyName.empty()) return;
  CRegRoomDlg dialog;
  {
    RegKey room(*chans, keyName.c_str());
    if (!room.Open()) return;
    dialog.keyName = keyName;
    dialog.name = RoomNameOfLine(roomList.SelectedText());
    room.QueryString("ChatMode", dialog.modeString);
    room.QueryString("ChatTopic", dialog.topic);
    room.QueryString("ChatGreeting", dialog.greeting);
    room.QueryString("ChatAopPass", dialog.moderatorPassword);
    room.QueryString("ChatSopPass", dialog.ownerPassword);
  }
  if (!runRoomDialog || !runRoomDialog(dialog)) return;
  // Opened again rather than created: if the room was deleted while the dialog was open, nothing
  // is written and no partial room appears. ChatUid is not written, so an edit cannot rename a
  // room.
  RegKey room(*chans, keyName.c_str());
  if (!room.OpenForWrite()) return;
  room.SetString("ChatMode", dialog.modeString);
  room.SetString("ChatTopic", dialog.topic);
  room.SetString("ChatGreeting", dialog.greeting);
  room.SetString("ChatAopPass", dialog.moderatorPassword);
  room.SetString("ChatSopPass", dialog.ownerPassword);
}

void CMyPropertyPage5_Chan::OnDelete() {
  if (!roomList.HasSelection()) return;
  const int index = roomList.selection();
  // Read before the line is removed, because the look-up of the key needs its text.
  const std::string line = roomList.SelectedText();
  roomList.RemoveAt(index);
  std::unique_ptr<RegKey> chans(OpenConfigKey("ChatChans"));
  if (!chans->Open()) return;
  const std::string keyName = FindRoomKey(*chans, line);
  if (keyName.empty()) return;
  std::unique_ptr<RegKey> parent(OpenConfigKey("ChatChans"));
  // The room with its moderators in one step; a part that cannot go leaves
  // the room as it was rather than a loop that never ends.
  if (parent->OpenForWrite()) registry::DeleteTree(parent->handle, keyName);
}

bool CMyPropertyPage5_Chan::CheckAgentName(std::string& text) {
  // The check works on a copy, so an invalid name leaves agentNick as typed. An empty name is
  // refused without taking the lock.
  std::string name = agentNick;
  bool valid = !name.empty();
  if (valid) {
    // The rule reads the IRC configuration, which a running server may be
    // reloading.
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    valid = IsValidNick(name);
  }
  if (!valid) {
    text = "Service Agent Nickname is not valid. Must conform to normal nickname naming rules. Name reset to " +
           previousAgentNick;
    return false;
  }
  // Assigned before the reserved names are tested, so after a refusal the caller has to restore
  // the previous name, as OnOK does.
  agentNick = name;
  if (name == "SERVICES" || name == "CHANSERV" || name == "NICKSERV") {
    text = "Service Agent Nickname is not valid. " + name + " is a reserved nickname. Nick reset to " +
           previousAgentNick;
    return false;
  }
  return true;
}

bool CMyPropertyPage5_Chan::OnOK() {
  agentNameRefused = false;
  std::string text;
  if (!CheckAgentName(text)) {
    config::Message(text, config::Icon::kExclamation);
    // The message promises this reset, so the field must really return to the earlier name before
    // the page stays open.
    agentNick = previousAgentNick;
    agentNameRefused = true;
    return false;
  }
  // The restart notice appears only if the agent's name differs from the one loaded and a server
  // is running. It does not stop the page from being accepted.
  if (agentNick != previousAgentNick && config::ChatServerRunning())
    config::Message("You must stop and restart Loquorium in order to make some of these changes take effect",
                    config::Icon::kStop);
  return true;
}
