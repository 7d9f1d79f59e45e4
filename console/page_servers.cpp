/*
 * Keeps two lists of connections in step with the sub-keys of two configuration keys, one for hubs
 * and one for the other servers. OnInitDialog fills the lists from the sub-key names; Add, Edit
 * and Delete then change list and key together, and a hub flag picks the pair. Add and Edit fill a
 * CServerConnDlg, hand it to runConnectionDialog and write only after it returns true. The dialog
 * model checks the input in OnOK and keeps the disabled marker in the name in step with its flag.
 * Since the name is the key, a changed name means deleting one sub-key and writing another.
 */
#include "console/page_servers.h"

#include <memory>

#include "runtime/reg_key.h"

using config::Icon;

// Part of stored key names, so another text here would no longer match the entries already marked.
const std::string g_disabledText = "*DISABLED*";

namespace {
const char* ListKey(bool hub) { return hub ? "ChatHubServers" : "ChatServers"; }
}  // namespace

// ---- Server Connection -----------------------------------------------------

void CServerConnDlg::OnInitDialog() {
  // Taken before any typing, so OnOK can tell a kept name from a changed one.
  initialName = connectionName;
  OnConnectOut();
}

// Ends with OnAutoConnect because the frequency depends on both boxes: closing connect-out must
// disable it even if auto connect stays ticked.
void CServerConnDlg::OnConnectOut() {
  connectOutControlsEnabled = allowConnectOut;
  OnAutoConnect();
}

void CServerConnDlg::OnAutoConnect() { connectFrequencyEnabled = allowConnectOut && autoConnect; }

void CServerConnDlg::OnDisabled() {
  const std::size_t marker = connectionName.find(g_disabledText);
  // Repeated calls are harmless, as a marker already there is not added twice. "Hub1" becomes
  // "Hub1*DISABLED*"; when enabled again, the marker is found at 4 and erase(4) restores "Hub1".
  // The erase runs to the end, so text behind the marker goes too.
  if (disabled && marker == std::string::npos)
    connectionName += g_disabledText;
  else if (!disabled && marker != std::string::npos)
    connectionName.erase(marker);
}

// An empty text gives a message such as "ServerName is required" and false.
bool CServerConnDlg::CheckRequired(const std::string& text, const char* word) {
  if (!text.empty()) return true;
  config::Message(Format("%s %s", word, "is required"), Icon::kExclamation);
  return false;
}

bool CServerConnDlg::OnOK() {
  focus.clear();
  // The word goes into the message and the field into focus; the view compares focus with these
  // same strings. The first empty text ends the check, so the user sees one message at a time.
  const struct {
    const std::string& text;
    const char* word;
    const char* field;
  } required[] = {
      {connectionName, "ID", "name"},
      {serverName, "ServerName", "serverName"},
      {passwordSent, "Password Sent", "passwordSent"},
      {passwordExpected, "Password Expected", "passwordExpected"},
  };
  for (const auto& field : required) {
    if (!CheckRequired(field.text, field.word)) {
      focus = field.field;
      return false;
    }
  }
  // The starting name is exempt because, in an edit, the list already contains it.
  if (connectionName != initialName && list != nullptr && list->Find(connectionName) >= 0) {
    config::Message("Connection name is not unique", Icon::kExclamation);
    focus = "name";
    return false;
  }
  // The name becomes a key, and every text here goes into link lines.
  std::string problem;
  // Only the first problem found is reported. A control character in one of the texts leaves focus
  // empty, so the view then moves the focus nowhere.
  if (!config::IsUsableKeyName(connectionName, "The connection name", &problem)) {
    focus = "name";
  } else {
    const std::pair<const char*, const std::string*> texts[] = {
        {"The server name", &serverName},
        {"The host name", &hostName},
        {"The password sent", &passwordSent},
        {"The password expected", &passwordExpected},
    };
    for (const auto& [what, text] : texts)
      if (problem.empty() && config::HasControlCharacters(*text)) problem = config::ControlCharactersMessage(what);
  }
  if (!problem.empty()) {
    config::Message(problem, Icon::kStop);
    return false;
  }
  // Done again here because the name may have been retyped after the Disabled box was clicked,
  // which would have lost the marker.
  OnDisabled();
  // Advice only: the messages for hubs do not keep the dialog open.
  if (hubMode) {
    if (!allowConnectOut)
      config::Message("It is HIGHLY recommended that all hubs be specified with connection information",
                      Icon::kExclamation);
    else if (!autoConnect)
      config::Message("It is HIGHLY recommended that all hubs set AUTO CONNECT on", Icon::kExclamation);
  }
  return true;
}

// ---- The page ----------------------------------------------------------------

void CMyPropertyPage3_Conn::OnInitDialog() {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (root->OpenForWrite()) {
    for (bool hub : {false, true}) {
      RegKey list(*root, ListKey(hub));
      if (!list.Create(false)) continue;
      for (int index = 0;; ++index) {
        // The sub-keys are numbered from 0, and an empty name marks the end.
        const std::string name = list.EnumSubKey(index);
        if (name.empty()) break;
        (hub ? hubs : servers).Add(name);
      }
    }
  }
  servers.Select(-1);
  hubs.Select(-1);
  // One stored hub is enough to start in complex mode; otherwise the hub group would be disabled
  // and its entries out of reach.
  OnMode(hubs.Count() > 0);
}

void CMyPropertyPage3_Conn::OnMode(bool complexMode) {
  complex = complexMode;
  // Edit acts only on a selected line, so dropping the selection leaves it nothing to work on
  // while hubs are switched off.
  if (!complex) hubs.Select(-1);
}

void CMyPropertyPage3_Conn::Write(bool hub, const CServerConnDlg& dialog, bool added, bool clearMinutes) {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey list(*root, ListKey(hub));
  if (!list.Create(false)) return;
  RegKey entry(list, dialog.connectionName.c_str());
  if (!entry.Create(false)) return;
  entry.SetString("ChatServerName", dialog.serverName);
  entry.SetString("ChatHostName", dialog.hostName);
  entry.SetDword("ChatPort", DWORD(dialog.port));
  entry.SetString("ChatPasswdIn", dialog.passwordExpected);
  entry.SetString("ChatPasswdOut", dialog.passwordSent);
  entry.SetDword("ChatPingFreq", DWORD(dialog.pingFrequency));
  entry.SetDword("ChatConnFreqSecs", DWORD(dialog.connectFrequency));
  if (added) entry.SetDword("ChatIsUplink", hub ? 1 : 0);
  // Stored the other way round: auto connect on gives 0, off gives 1. Edit reverses it when
  // reading.
  entry.SetDword("ChatBackup", dialog.autoConnect ? 0 : 1);
  // A hub gets 0 whatever the flag says, matching the box that the view hides for hubs.
  entry.SetDword("ChatLeaf", !hub && dialog.mayNotConnectLeaves ? 1 : 0);
  entry.SetDword("ChatConnout", dialog.allowConnectOut ? 1 : 0);
  entry.SetDword("ChatDisabled", dialog.disabled ? 1 : 0);
  // Edit prefers a nonzero ChatConnFreq to ChatConnFreqSecs. Left in place, the old minutes would
  // hide the seconds just written.
  if (clearMinutes) entry.SetDword("ChatConnFreq", 0);
}

void CMyPropertyPage3_Conn::Add(bool hub) {
  config::SortedList& lines = hub ? hubs : servers;
  CServerConnDlg dialog;
  dialog.list = &lines;
  dialog.hubMode = hub;
  if (hub) {
    dialog.autoConnect = true;
    // The first hub is offered as "Primary Hub"; with one hub in the list the next is "Standby
    // Hub1".
    dialog.connectionName = lines.Count() == 0 ? "Primary Hub" : Format("Standby Hub%i", lines.Count());
  } else {
    dialog.connectionName = Format("Connection %i", lines.Count());
  }
  // A runner that is not set counts as Cancel: neither the list nor the key is changed.
  if (!runConnectionDialog || !runConnectionDialog(dialog)) return;
  lines.Add(dialog.connectionName);
  Write(hub, dialog, true, false);
}

void CMyPropertyPage3_Conn::Edit(bool hub) {
  config::SortedList& lines = hub ? hubs : servers;
  if (!lines.HasSelection()) return;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey list(*root, ListKey(hub));
  if (!list.Create(false)) return;
  const std::string oldName = lines.SelectedText();
  CServerConnDlg dialog;
  dialog.list = &lines;
  dialog.hubMode = hub;
  bool heldMinutes = false;
  {
    // Only opened: an entry removed meanwhile is not made again empty,
    // which the server would load as a link without a name.
    RegKey entry(list, oldName.c_str());
    if (!config::IsUsableKeyName(oldName, "", nullptr) || !entry.Open()) return;
    dialog.connectionName = oldName;
    DWORD value = 0;
    entry.QueryString("ChatServerName", dialog.serverName);
    entry.QueryString("ChatHostName", dialog.hostName);
    // A port above 65535 becomes 0, which the view's range of 1 to 65535 refuses, so it must be
    // corrected before OK succeeds.
    if (entry.QueryDword("ChatPort", &value)) dialog.port = value <= 65535 ? int(value) : 0;
    entry.QueryString("ChatPasswdIn", dialog.passwordExpected);
    entry.QueryString("ChatPasswdOut", dialog.passwordSent);
    if (entry.QueryDword("ChatPingFreq", &value)) dialog.pingFrequency = value <= 9999 ? int(value) : 9999;
    DWORD minutes = 0;
    // Minutes are converted to seconds, with 9999 / 60 = 166 as the limit: 166 gives 9960, while
    // 167 would give 10020 and becomes 9999. The comparison comes before the multiplication, so a
    // huge stored number cannot overflow.
    if (entry.QueryDword("ChatConnFreq", &minutes) && minutes != 0) {
      heldMinutes = true;
      dialog.connectFrequency = minutes <= 9999 / 60 ? int(minutes * 60) : 9999;
    } else if (entry.QueryDword("ChatConnFreqSecs", &value)) {
      dialog.connectFrequency = value <= 9999 ? int(value) : 9999;
    }
    // Cleared because the next query's result is not checked and value still holds an earlier
    // number. With 0, auto connect is on.
    value = 0;
    entry.QueryDword("ChatBackup", &value);
    dialog.autoConnect = value == 0;
    if (!hub && entry.QueryDword("ChatLeaf", &value)) dialog.mayNotConnectLeaves = value != 0;
    // An entry without ChatConnout is judged by its host name: if there is one, connecting out is
    // allowed.
    if (entry.QueryDword("ChatConnout", &value))
      dialog.allowConnectOut = value != 0;
    else
      dialog.allowConnectOut = !dialog.hostName.empty();
    if (entry.QueryDword("ChatDisabled", &value)) dialog.disabled = value != 0;
    if (dialog.serverName.empty()) dialog.serverName = dialog.hostName;
  }
  if (!runConnectionDialog || !runConnectionDialog(dialog)) return;
  // Delete works on the selected line, which still carries the old name, so it must come before
  // the new line is added. Ticking Disabled also changes the name and takes this path.
  if (dialog.connectionName != oldName) {
    Delete(hub);
    lines.Add(dialog.connectionName);
  }
  Write(hub, dialog, false, heldMinutes);
}

void CMyPropertyPage3_Conn::Delete(bool hub) {
  config::SortedList& lines = hub ? hubs : servers;
  const std::string text = lines.RemoveSelected();
  if (text.empty()) return;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey list(*root, ListKey(hub));
  // The name is checked before a key is deleted by it; an unusable one loses its line in the list
  // but touches no key.
  if (!list.OpenForWrite() || !config::IsUsableKeyName(text, "", nullptr)) return;
  RegKey entry(list, text.c_str());
  entry.Delete();
}
