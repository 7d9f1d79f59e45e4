/*
 * Keeps the operator definitions in the configuration registry in step with the list shown on the
 * page. Adding or editing a definition runs a COperatorDlg, and its password and flags reach the
 * registry only after that dialog is accepted. Host masks take a shorter path: each change goes
 * straight to ChatOhosts below the entry name typed at that moment. A renamed definition may
 * therefore already have masks under its new name, and the old ones are merged in before the old
 * key is deleted. List lines and registry keys are matched by their text, so both sides must build
 * that text alike.
 */
#include "console/page_operators.h"

#include <memory>

#include "irc/registry_values.h"
#include "platform/format.h"
#include "runtime/reg_key.h"

using config::Icon;

namespace {

constexpr const char* kNameWhat = "The operator definition name";

// Folds only ASCII letters, independent of the locale, and leaves other bytes alone: 'B' is 66,
// and 66 - 65 + 97 gives 98, 'b'.
std::string LowerCase(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return text;
}

// "user@host" of a ChatOhosts entry as it is stored.
std::string StoredLine(RegKey& entry) {
  std::string user, host;
  entry.QueryString("ChatUid", user);
  entry.QueryString("ChatHostName", host);
  return user + "@" + host;
}

// The ChatOhosts key of a definition, created with the definition's key.
struct HostKeys {
  std::unique_ptr<RegKey> root{OpenConfigKey(nullptr)};
  std::unique_ptr<RegKey> opers, entry, hosts;
  // Creates the whole chain; false when a link cannot be made.
  bool Create(const std::string& name) {
    if (!root->Create(false)) return false;
    opers = std::make_unique<RegKey>(*root, "ChatOper");
    if (!opers->Create(false)) return false;
    entry = std::make_unique<RegKey>(*opers, name.c_str());
    if (!entry->Create(false)) return false;
    hosts = std::make_unique<RegKey>(*entry, "ChatOhosts");
    return hosts->Create(false) != nullptr;
  }
};

// A new OH key that takes the key of no existing mask.
std::string NewHostKey(RegKey& hosts) { return config::CreateUniqueKey(hosts, "OH", config::Host().now()); }

// Creates the key or opens the existing one and overwrites both values, so the same call serves
// new and edited masks.
void WriteMask(RegKey& hosts, const std::string& keyName, const std::string& user, const std::string& host) {
  RegKey mask(hosts, keyName.c_str());
  if (!mask.Create(false)) return;
  mask.SetString("ChatUid", user);
  mask.SetString("ChatHostName", host);
}

}  // namespace

// ---- Operator Hostname -------------------------------------------------------

bool COperHostDlg::OnOK() {
  // Trimming comes before the test for empty, so a part of blanks alone also becomes "*": "Bob "
  // with an empty host name gives "bob@*". Lower case is needed because the duplicate check below
  // compares exact text.
  userId = LowerCase(config::TrimRight(userId));
  hostName = LowerCase(config::TrimRight(hostName));
  if (userId.empty()) userId = "*";
  if (hostName.empty()) hostName = "*";
  // The parts are matched against user@host texts of the protocol; a
  // control character can never be in one.
  if (config::HasControlCharacters(userId) || config::HasControlCharacters(hostName)) {
    config::Message(config::ControlCharactersMessage("A host mask"), Icon::kExclamation);
    return false;
  }
  if (hostList != nullptr) {
    const std::string line = Line();
    for (const std::string& other : hostList->lines()) {
      // An edit that leaves the mask as it was passes, since its own line is exempt. For a new
      // mask editedLine is empty and exempts nothing, because a line contains at least the "@".
      if (other == line && other != editedLine) {
        config::Message("This entry duplicates an existing entry. Please respecify", Icon::kExclamation);
        return false;
      }
    }
  }
  return true;
}

// ---- Operator ----------------------------------------------------------------

void COperatorDlg::OnShowWindow() {
  // Set before the early returns, since OnOK needs it even when no key exists yet. For a new
  // definition the key normally cannot be opened, and the list just stays empty.
  initialEntryName = entryName;
  hosts.Clear();
  if (!config::IsUsableKeyName(entryName, kNameWhat, nullptr)) return;
  // Opened for writing (never created): the old mask moves, and ChatOhosts
  // is made when missing.
  std::unique_ptr<RegKey> opers(OpenConfigKey("ChatOper"));
  if (!opers->OpenForWrite()) return;
  RegKey entry(*opers, entryName.c_str());
  if (!entry.OpenForWrite()) return;
  RegKey hostKey(entry, "ChatOhosts");
  if (!hostKey.Create(false)) return;

  std::string oldHost, oldUser;
  entry.QueryString("ChatHostName", oldHost);
  entry.QueryString("ChatUid", oldUser);
  // One filled half is enough to move the mask, and the missing half becomes "*": a host of
  // "example.org" without a user is stored as "*@example.org".
  if (!oldHost.empty() || !oldUser.empty()) {
    const std::string moved = NewHostKey(hostKey);
    if (moved.empty()) return;
    WriteMask(hostKey, moved, oldUser.empty() ? "*" : oldUser, oldHost.empty() ? "*" : oldHost);
    // The old values go once the mask has its new key. If they stayed, each later opening of the
    // dialog would add the same mask again.
    entry.DeleteValue("ChatHostName");
    entry.DeleteValue("ChatUid");
  }
  // Runs after the move, so a mask that was just moved is listed with the others.
  ForEachSubKey(hostKey, [&](const std::string& name) {
    RegKey mask(hostKey, name.c_str());
    if (mask.Open()) hosts.Add(StoredLine(mask));
  });
  hosts.Select(-1);
}

// The blank is tested first, so its message wins over those of IsUsableKeyName. OnOK applies the
// same two tests in the same order, so a name accepted here is not refused there for its form.
bool COperatorDlg::HostKeyUsable() {
  std::string problem;
  if (entryName.find(' ') != std::string::npos) problem = "Operator definition name may not contain blanks";
  else if (!config::IsUsableKeyName(entryName, kNameWhat, &problem)) {}
  if (problem.empty()) return true;
  config::Message(problem, Icon::kExclamation);
  return false;
}

void COperatorDlg::OnAddHost() {
  // Host masks are stored below the definition's key, so they need a name
  // that can be one.
  if (!HostKeyUsable()) return;
  COperHostDlg host;
  host.hostList = &hosts;
  // A missing runHostDialog counts as Cancel, so nothing is listed or written.
  if (!runHostDialog || !runHostDialog(host)) return;
  hosts.Add(host.Line());
  HostKeys keys;
  if (!keys.Create(entryName)) return;
  const std::string name = NewHostKey(*keys.hosts);
  if (!name.empty()) WriteMask(*keys.hosts, name, host.userId, host.hostName);
}

void COperatorDlg::DeleteHostKey(const std::string& line) {
  HostKeys keys;
  if (!keys.Create(entryName)) return;
  std::string match;
  // The walk cannot be stopped from inside, so later names are skipped once a match is known.
  // Deleting waits until the walk is over, so the set of sub-keys does not change while it is
  // being enumerated.
  ForEachSubKey(*keys.hosts, [&](const std::string& name) {
    if (!match.empty()) return;
    RegKey mask(*keys.hosts, name.c_str());
    if (mask.Open() && StoredLine(mask) == line) match = name;
  });
  if (!match.empty()) registry::DeleteTree(keys.hosts->handle, match);
}

void COperatorDlg::OnDeleteHost() {
  if (!hosts.HasSelection()) return;
  // No key can exist below an unusable name, so only the line in the list has to go.
  if (!config::IsUsableKeyName(entryName, kNameWhat, nullptr)) {
    hosts.RemoveSelected();
    return;
  }
  const std::string line = hosts.RemoveSelected();
  DeleteHostKey(line);
}

void COperatorDlg::OnEditHost() {
  if (!hosts.HasSelection() || !HostKeyUsable()) return;
  HostKeys keys;
  if (!keys.Create(entryName)) return;
  const std::string line = hosts.SelectedText();
  std::string keyName;
  COperHostDlg host;
  // Finds the key behind the selected line and fills the dialog from the stored values, which
  // avoids splitting the line at its "@". If no key matches, the edit ends without opening the
  // dialog.
  ForEachSubKey(*keys.hosts, [&](const std::string& name) {
    if (!keyName.empty()) return;
    RegKey mask(*keys.hosts, name.c_str());
    if (!mask.Open() || StoredLine(mask) != line) return;
    keyName = name;
    mask.QueryString("ChatUid", host.userId);
    mask.QueryString("ChatHostName", host.hostName);
  });
  if (keyName.empty()) return;
  host.hostList = &hosts;
  host.editedLine = line;
  if (!runHostDialog || !runHostDialog(host)) return;
  if (host.Line() != line) {
    // The line goes; the mask keeps its key, rewritten below.
    const int selected = hosts.selection();
    hosts.RemoveAt(selected);
    // The list is sorted, so the new text may land at another index; the one returned by Add is
    // selected.
    hosts.Select(hosts.Add(host.Line()));
  }
  WriteMask(*keys.hosts, keyName, host.userId, host.hostName);
}

// The tests form one chain, so only the first problem is reported. nameRefused is cleared on each
// attempt, otherwise an earlier refusal of the name would still steer the focus when only the
// password is wrong.
bool COperatorDlg::OnOK() {
  nameRefused = false;
  std::string problem;
  if (entryName.find(' ') != std::string::npos) {
    problem = "Operator definition name may not contain blanks";
    nameRefused = true;
  } else if (!config::IsUsableKeyName(entryName, kNameWhat, &problem)) {
    // An empty name would be ChatOper itself, a "\" a key below another.
    nameRefused = true;
  } else if (password.empty()) {
    problem = "Operator password must be provided";
  } else if (config::HasControlCharacters(password)) {
    // OPER sends it in one protocol line: such a password could never be
    // given.
    problem = config::ControlCharactersMessage("The operator password");
  } else if (definitions != nullptr) {
    // Key names ignore case, so a name that differs from a listed one only
    // in case would write into that definition.
    for (const std::string& line : definitions->lines()) {
      // Only the line the dialog opened with is exempt, and only when editing. Editing "Oper1" may
      // thus change it to "OPER1", but "oper2" is refused if "Oper2" is listed.
      if (editing && line == initialEntryName) continue;
      if (!EqualsNoCase(line, entryName)) continue;
      problem = "Operator definition name is not unique";
      nameRefused = true;
      break;
    }
  }
  if (problem.empty()) return true;
  config::Message(problem, Icon::kExclamation);
  return false;
}

// ---- Page --------------------------------------------------------------------

void CMyPropertyPage2a_Oper::OnInitDialog() {
  std::unique_ptr<RegKey> opers(OpenConfigKey("ChatOper"));
  if (opers->Create(false)) {
    std::vector<std::string> names;
    ForEachSubKey(*opers, [&](const std::string& name) { names.push_back(name); });
    definitions.SetLines(std::move(names));
  }
  definitions.Select(-1);
  note.clear();
  if (noteChanged) noteChanged();
}

void CMyPropertyPage2a_Oper::ShowDetails() {
  // Cleared first, so that no selection or an unreadable key leaves an empty note instead of the
  // previous definition's text.
  note.clear();
  const std::string name = definitions.SelectedText();
  if (!name.empty() && config::IsUsableKeyName(name, kNameWhat, nullptr)) {
    std::unique_ptr<RegKey> opers(OpenConfigKey("ChatOper"));
    if (opers->Open()) {
      RegKey entry(*opers, name.c_str());
      if (entry.Open()) {
        std::string password;
        entry.QueryString("ChatPasswd", password);
        // The password is replaced by one asterisk per byte: "abc" for Oper0 gives "Usage: /OPER
        // Oper0 ***".
        note = Format("Usage: /OPER %s %s", name.c_str(), std::string(password.size(), '*').c_str());
      }
    }
  }
  if (noteChanged) noteChanged();
}

void CMyPropertyPage2a_Oper::OnSelChange(int index) {
  definitions.Select(index);
  ShowDetails();
}

// Touches just these three values, so ChatUMatch and the host masks of an existing definition
// survive.
void CMyPropertyPage2a_Oper::WriteDefinition(const COperatorDlg& dialog) {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->Create(false)) return;
  RegKey opers(*root, "ChatOper");
  if (!opers.Create(false)) return;
  RegKey entry(opers, dialog.entryName.c_str());
  if (!entry.Create(false)) return;
  entry.SetString("ChatPasswd", dialog.password);
  entry.SetDword("ChatScope", dialog.globalOperator ? 1 : 0);
  entry.SetDword("ChatAdmin", dialog.administrator ? 1 : 0);
}

void CMyPropertyPage2a_Oper::OnAdd() {
  const int remembered = definitions.selection();
  COperatorDlg dialog;
  // Only a suggestion: with three definitions it is "Oper3", which may be taken after deletions.
  // COperatorDlg::OnOK does the uniqueness check.
  dialog.entryName = Format("Oper%i", definitions.Count());
  dialog.definitions = &definitions;
  if (!runOperatorDialog || !runOperatorDialog(dialog)) {
    definitions.Select(remembered);
    ShowDetails();
    return;
  }
  definitions.Add(dialog.entryName);
  WriteDefinition(dialog);
  definitions.Select(definitions.FindPrefix(dialog.entryName));
  ShowDetails();
}

void CMyPropertyPage2a_Oper::OnEdit() {
  if (!definitions.HasSelection()) return;
  const std::string oldName = definitions.SelectedText();
  COperatorDlg dialog;
  dialog.definitions = &definitions;
  {
    std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
    if (!root->Create(false)) return ShowDetails();
    RegKey opers(*root, "ChatOper");
    if (!opers.Create(false)) return ShowDetails();
    RegKey entry(opers, oldName.c_str());
    // If the key cannot be opened, the dialog starts without a name and with editing false, so the
    // result is checked like a new definition. A flag that is not stored keeps the dialog's
    // default.
    if (config::IsUsableKeyName(oldName, kNameWhat, nullptr) && entry.Open()) {
      dialog.entryName = oldName;
      dialog.editing = true;
      DWORD value = 0;
      entry.QueryString("ChatPasswd", dialog.password);
      if (entry.QueryDword("ChatScope", &value)) dialog.globalOperator = value != 0;
      if (entry.QueryDword("ChatAdmin", &value)) dialog.administrator = value != 0;
    }
  }
  if (!runOperatorDialog || !runOperatorDialog(dialog)) return ShowDetails();
  if (dialog.entryName != oldName) {
    // Deleting here would remove the very key that WriteDefinition is about to update, so this
    // case must be told apart from a real rename.
    if (EqualsNoCase(dialog.entryName, oldName)) {
      // The same key: only the line's spelling changes.
      definitions.RemoveSelected();
    } else {
      // Must come before OnDelete, which removes the source key with its masks. OnDelete works on
      // the selection, which still has to be the old line at this point.
      CarryOver(oldName, dialog.entryName);
      OnDelete();
    }
    definitions.Select(definitions.Add(dialog.entryName));
  }
  WriteDefinition(dialog);
  ShowDetails();
}

void CMyPropertyPage2a_Oper::CarryOver(const std::string& from, const std::string& to) {
  if (!config::IsUsableKeyName(from, kNameWhat, nullptr)) return;
  HostKeys target;
  if (!target.Create(to)) return;
  std::unique_ptr<RegKey> opers(OpenConfigKey("ChatOper"));
  if (!opers->Open()) return;
  RegKey source(*opers, from.c_str());
  if (!source.Open()) return;
  DWORD match = 0;
  // The dialog has no field for this value, so a rename would lose it if it were not copied here.
  if (source.QueryDword("ChatUMatch", &match)) target.entry->SetDword("ChatUMatch", match);
  RegKey sourceHosts(source, "ChatOhosts");
  if (!sourceHosts.Open()) return;
  // Starts with the masks the dialog may have written under the new name. If the target has
  // "bob@*" and the source has "bob@*" and "*@example.org", only the second is copied.
  std::vector<std::string> present;
  ForEachSubKey(*target.hosts, [&](const std::string& name) {
    RegKey mask(*target.hosts, name.c_str());
    if (mask.Open()) present.push_back(StoredLine(mask));
  });
  ForEachSubKey(sourceHosts, [&](const std::string& name) {
    RegKey mask(sourceHosts, name.c_str());
    if (!mask.Open()) return;
    std::string user, host;
    mask.QueryString("ChatUid", user);
    mask.QueryString("ChatHostName", host);
    const std::string line = user + "@" + host;
    for (const std::string& have : present)
      if (have == line) return;
    const std::string keyName = NewHostKey(*target.hosts);
    if (keyName.empty()) return;
    WriteMask(*target.hosts, keyName, user, host);
    // Recorded at once, so a mask stored twice in the source is copied only once.
    present.push_back(line);
  });
}

void CMyPropertyPage2a_Oper::DeleteDefinitionKey(const std::string& name) {
  // The name goes on to a delete of a whole tree, so it has to be one that names a single key
  // below ChatOper.
  if (!config::IsUsableKeyName(name, kNameWhat, nullptr)) return;
  std::unique_ptr<RegKey> opers(OpenConfigKey("ChatOper"));
  if (!opers->OpenForWrite()) return;
  // The key with its host masks in one step: a mask that cannot be deleted
  // leaves the definition as it was instead of a loop that never ends.
  registry::DeleteTree(opers->handle, name);
}

void CMyPropertyPage2a_Oper::OnDelete() {
  if (!definitions.HasSelection()) return;
  // RemoveSelected hands back the text of the removed line, which is the name of the key to
  // delete.
  const std::string name = definitions.RemoveSelected();
  DeleteDefinitionKey(name);
  ShowDetails();
}
