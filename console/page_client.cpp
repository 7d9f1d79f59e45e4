/*
 * Keeps the client classes, each a sub-key of ChatClient named after its class, and the message of
 * the day. The constructor loads the message and makes sure that a class exists; OnInitDialog then
 * fills the list from the sub-keys. OnAdd and OnEdit pass a CClientClassDlg to runClassDialog and
 * store the outcome through WriteClass. Since the class name is the key name, a renamed class is
 * deleted and written anew. A changed message is only held in motd, with its time, and not written
 * here.
 */
#include "console/page_client.h"

#include <memory>

#include "runtime/reg_key.h"

using config::Icon;

namespace {
// A catch-all class: every user, every host, no password.
void WriteDefaultClass(RegKey& clients, const char* name, bool withWebOnly) {
  RegKey entry(clients, name);
  if (!entry.Create(false)) return;
  entry.SetString("ChatUid", "*");
  entry.SetString("ChatPasswd", "*");
  entry.SetString("ChatHostName", "*");
  entry.SetDword("ChatMultipleClients", 1);
  // Only the call from OnInitDialog writes this value; the constructor's default class goes
  // without it.
  if (withWebOnly) entry.SetDword("ChatWebOnly", 0);
  entry.SetDword("ChatPingFreq", 90);
}
}  // namespace

bool CClientClassDlg::OnOK() {
  std::string problem;
  // The branch is empty because IsUsableKeyName has put its message into problem already. The
  // checks form one chain, so only the first failure is reported.
  if (!config::IsUsableKeyName(className, "The class name", &problem)) {
  } else if (config::HasControlCharacters(userId)) {
    problem = config::ControlCharactersMessage("The user id");
  } else if (config::HasControlCharacters(password)) {
    problem = config::ControlCharactersMessage("The password");
  } else if (config::HasControlCharacters(fromHost)) {
    problem = config::ControlCharactersMessage("The host");
  }
  if (problem.empty()) return true;
  config::Message(problem, Icon::kStop);
  return false;
}

CMyPropertyPage2_Client::CMyPropertyPage2_Client() : ConfigPage("Client") {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  {
    RegKey server(*root, "ChatServer");
    if (server.Open()) server.QueryString("ChatMotd", motd);
  }
  RegKey clients(*root, "ChatClient");
  // An empty name at index 0 means that there is no class at all; existing classes are never added
  // to.
  if (clients.Create(false) && clients.EnumSubKey(0).empty()) WriteDefaultClass(clients, "ZDEFAULT", false);
}

void CMyPropertyPage2_Client::OnInitDialog() {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (root->OpenForWrite()) {
    RegKey clients(*root, "ChatClient");
    if (clients.Create(false)) {
      for (int index = 0;; ++index) {
        const std::string name = clients.EnumSubKey(index);
        // The enumeration has no count to go by: the first empty name marks its end.
        if (name.empty()) break;
        classes.Add(name);
      }
      if (classes.Count() == 0) {
        WriteDefaultClass(clients, "Z_DEFAULT", true);
        classes.Add("Z_DEFAULT");
      }
    }
  }
  // Starts without a selection, so OnEdit and OnDelete do nothing until a line is picked.
  classes.Select(-1);
}

void CMyPropertyPage2_Client::OnMotdChange(const std::string& text) {
  motd = text;
  // Set only on a change by the user; the constructor fills motd directly and leaves the time
  // alone.
  motdTime = config::Host().now();
}

void CMyPropertyPage2_Client::AddLine(const std::string& name) {
  // Key names compare without regard to case: a class typed again under a
  // name the list holds is written into that key, and listed once.
  if (classes.Find(name, true) < 0) classes.Add(name);
}

// Creates the key if needed and writes all nine values. OnEdit reads the same nine back, so a
// value added here has to be added there as well.
void CMyPropertyPage2_Client::WriteClass(const CClientClassDlg& dialog) {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey clients(*root, "ChatClient");
  if (!clients.Create(false)) return;
  RegKey entry(clients, dialog.className.c_str());
  if (!entry.Create(false)) return;
  entry.SetString("ChatUid", dialog.userId);
  entry.SetString("ChatPasswd", dialog.password);
  entry.SetString("ChatHostName", dialog.fromHost);
  entry.SetDword("ChatPingFreq", DWORD(dialog.pingFrequency));
  entry.SetDword("ChatMultipleClients", dialog.multipleClients ? 1 : 0);
  entry.SetDword("ChatSignonSendMOTD", dialog.sendMotd ? 1 : 0);
  entry.SetDword("ChatSignonSendLusers", dialog.sendLusers ? 1 : 0);
  entry.SetDword("ChatSignonSendWelcome", dialog.alternateWelcome ? 1 : 0);
  entry.SetDword("ChatWebOnly", dialog.simpleClientsOnly ? 1 : 0);
}

void CMyPropertyPage2_Client::OnAdd() {
  CClientClassDlg dialog;
  // A suggestion counted from the list: with three classes it is "Class4".
  dialog.className = Format("Class%i", classes.Count() + 1);
  if (!runClassDialog || !runClassDialog(dialog)) return;
  AddLine(dialog.className);
  WriteClass(dialog);
}

void CMyPropertyPage2_Client::OnEdit() {
  if (!classes.HasSelection()) return;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey clients(*root, "ChatClient");
  if (!clients.Create(false)) return;
  const std::string oldName = classes.SelectedText();
  CClientClassDlg dialog;
  {
    RegKey entry(clients, oldName.c_str());
    if (entry.Open()) {
      dialog.className = oldName;
      DWORD value = 0;
      entry.QueryString("ChatUid", dialog.userId);
      entry.QueryString("ChatPasswd", dialog.password);
      entry.QueryString("ChatHostName", dialog.fromHost);
      // Compared while still unsigned, so a huge stored value becomes 9999 and not a negative
      // number; 20000 also ends up as 9999.
      if (entry.QueryDword("ChatPingFreq", &value)) dialog.pingFrequency = value <= 9999 ? int(value) : 9999;
      if (entry.QueryDword("ChatMultipleClients", &value)) dialog.multipleClients = value != 0;
      // An entry that lacks one of these three values counts as having it switched on, so they are
      // set before the queries.
      dialog.sendMotd = dialog.sendLusers = dialog.alternateWelcome = true;
      if (entry.QueryDword("ChatSignonSendMOTD", &value)) dialog.sendMotd = value != 0;
      if (entry.QueryDword("ChatSignonSendLusers", &value)) dialog.sendLusers = value != 0;
      if (entry.QueryDword("ChatSignonSendWelcome", &value)) dialog.alternateWelcome = value != 0;
      if (entry.QueryDword("ChatWebOnly", &value)) dialog.simpleClientsOnly = value != 0;
    }
  }
  if (!runClassDialog || !runClassDialog(dialog)) return;
  if (dialog.className != oldName) {
    // Removes the old line, which is still selected, and its key. This must come before
    // WriteClass: when "staff" becomes "Staff" both names mean the same key, and deleting later
    // would take the new values with it.
    OnDelete();
    AddLine(dialog.className);
  }
  WriteClass(dialog);
}

void CMyPropertyPage2_Client::OnDelete() {
  // Gives the text of the removed line, or an empty one when nothing was selected, in which case
  // the registry is left alone.
  const std::string text = classes.RemoveSelected();
  if (text.empty()) return;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey clients(*root, "ChatClient");
  if (!clients.OpenForWrite()) return;
  // Only the line's own key: the name was listed from the store, but a
  // name that could nest keys is never followed below its entry.
  if (!config::IsUsableKeyName(text, "", nullptr)) return;
  RegKey entry(clients, text.c_str());
  entry.Delete();
}
