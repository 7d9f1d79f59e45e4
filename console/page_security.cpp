/*
 * Keeps server bans, prohibited nicknames and forbidden words in configuration keys, with a sorted
 * list in memory for each. Changes to these lists are written at once, each operation opening the
 * keys anew, while the security switches are read in the constructor and afterwards changed only
 * in memory. A ban's mask is itself the name of its key. A nickname or word is stored as ChatUid
 * under a generated key name, so FindEntry must turn the selected line back into that name before
 * an edit or a delete. The dialogs' OnOK methods check the input before the page stores it.
 */
#include "console/page_security.h"

#include <memory>

#include "runtime/reg_key.h"

using config::Icon;

// ---- Dialogs -----------------------------------------------------------------

bool CServerBanDlg::OnOK() {
  // The mask becomes a key name in WriteBan, so it must be usable as one. The reason is examined
  // only when the mask has passed, which keeps the message about the mask from being replaced.
  std::string problem;
  if (config::IsUsableKeyName(Mask(), "The ban mask", &problem) && config::HasControlCharacters(reason))
    problem = config::ControlCharactersMessage("The reason");
  if (problem.empty()) return true;
  config::Message(problem, Icon::kStop);
  return false;
}

bool CProhibitedNickDlg::OnOK() {
  if (nickname.empty()) {
    config::Message("Nickname cannot be blank", Icon::kStop);
    return false;
  }
  // An unchanged nickname skips the search, since it would find its own line. With initialNickname
  // "guest", changing only the reason passes although "guest" is in the list; changing the
  // nickname to one already listed is refused. Without a list there is no duplicate check.
  if (list != nullptr && nickname != initialNickname && list->Find(nickname, true) >= 0) {
    config::Message("This nickname is already present in the list", Icon::kStop);
    return false;
  }
  std::string problem;
  if (config::HasControlCharacters(nickname))
    problem = config::ControlCharactersMessage("The nickname");
  else if (config::HasControlCharacters(reason))
    problem = config::ControlCharactersMessage("The reason");
  if (problem.empty()) return true;
  config::Message(problem, Icon::kStop);
  return false;
}

bool CForbiddenWordDlg::OnOK() {
  if (list != nullptr && word != initialWord && list->Find(word, true) >= 0) {
    config::Message("Word already in forbidden word list", Icon::kStop);
    return false;
  }
  // A word of nothing but spaces trims to an empty string and is refused here, after the duplicate
  // check.
  if (config::TrimLeft(word).empty()) {
    config::Message("Word may not be left blank", Icon::kStop);
    return false;
  }
  // One message is shown per attempt, for the first field in this order that holds a control
  // character.
  std::string problem;
  if (config::HasControlCharacters(word))
    problem = config::ControlCharactersMessage("The word");
  else if (config::HasControlCharacters(substitution))
    problem = config::ControlCharactersMessage("The substitution");
  else if (config::HasControlCharacters(warning))
    problem = config::ControlCharactersMessage("The warning message");
  if (problem.empty()) return true;
  config::Message(problem, Icon::kStop);
  return false;
}

// ---- The page ----------------------------------------------------------------

CMyPropertyPage4_Hub::CMyPropertyPage4_Hub() : ConfigPage("Security") {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  // When a key cannot be opened, the switches keep their defaults, as does a single field whose
  // value is missing.
  if (!root->OpenForWrite()) return;
  RegKey security(*root, "ChatSecurity");
  if (!security.Open()) return;
  DWORD value = 0;
  auto flag = [&](const char* name, bool& field) {
    if (security.QueryDword(name, &value)) field = value != 0;
  };
  // The dialog's spin ranges; a stored number beyond them is shown at
  // the nearest end.
  auto number = [&](const char* name, int& field, int high) {
    // The comparison is made unsigned, before the cast. A stored 4294967295 thus becomes high,
    // where a plain cast to int would give -1; a stored 250 for ChatFloodMaxPenalties becomes 100.
    if (security.QueryDword(name, &value)) field = value > DWORD(high) ? high : int(value);
  };
  flag("ChatFloodControl", floodControl);
  number("ChatFloodInterval", floodInterval, 10000);
  number("ChatFloodMaxPenalties", floodPenalties, 100);
  number("ChatUserMaxChannels", roomsPerUser, 10000);
  flag("ChatNoSpoof", spoofProtection);
  flag("ChatAudit", auditing);
  flag("ChatHidingHostname", hideHostNames);
}

void CMyPropertyPage4_Hub::OnInitDialog() {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (root->OpenForWrite()) {
    RegKey kills(*root, "ChatKills");
    // ChatKills is created when missing, whereas ChatSecurity is only opened: without it the other
    // two lists stay empty.
    if (kills.Create(false))
      for (int index = 0;; ++index) {
        const std::string name = kills.EnumSubKey(index);
        if (name.empty()) break;
        bans.Add(name);
      }
    RegKey security(*root, "ChatSecurity");
    if (security.Open()) {
      for (const char* listKey : {"ChatRnicks", "ChatRwords"}) {
        RegKey list(security, listKey);
        if (!list.Open()) continue;
        // Index 5 is the first letter that differs between the two names: 'n' in ChatRnicks, 'w'
        // in ChatRwords. Another key in this loop would need a different test.
        const bool isNicks = listKey[5] == 'n';
        for (int index = 0;; ++index) {
          const std::string name = list.EnumSubKey(index);
          if (name.empty()) break;
          RegKey entry(list, name.c_str());
          if (!entry.Open()) continue;
          std::string uid;
          entry.QueryString("ChatUid", uid);
          // A nickname entry without ChatUid is listed by its key name, a word entry without it as
          // an empty line. FindEntry and DeleteSelected depend on this difference.
          if (isNicks)
            nicknames.Add(uid.empty() ? name : uid);
          else
            words.Add(uid);
        }
      }
    }
  }
  // The page starts with no line selected, so Edit and Delete do nothing until the user picks one.
  bans.Select(-1);
  nicknames.Select(-1);
  words.Select(-1);
}

// ---- Bans ----------------------------------------------------------------------

void CMyPropertyPage4_Hub::WriteBan(const CServerBanDlg& dialog, bool added) {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey kills(*root, "ChatKills");
  if (!kills.Create(false)) return;
  RegKey entry(kills, dialog.Mask().c_str());
  if (!entry.Create(false)) return;
  entry.SetString("ChatUid", dialog.userId);
  entry.SetString("ChatHostName", dialog.hostName);
  entry.SetString("ChatComment", dialog.reason);
  // Originator and time are set only for an added ban, so an edit that keeps the mask leaves the
  // stored ones alone. Adding a mask that already exists renews both.
  if (added) {
    entry.SetString("ChatOriginator", "ControlPanel");
    entry.SetDword("ChatCreateTime", DWORD(config::Host().now()));
  }
}

void CMyPropertyPage4_Hub::OnAddBan() {
  CServerBanDlg dialog;
  if (!runBanDialog || !runBanDialog(dialog)) return;
  // Writing an existing mask again updates its key; it is listed once.
  if (bans.Find(dialog.Mask(), true) < 0) bans.Add(dialog.Mask());
  WriteBan(dialog, true);
}

void CMyPropertyPage4_Hub::OnEditBan() {
  if (!bans.HasSelection()) return;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey kills(*root, "ChatKills");
  if (!kills.Create(false)) return;
  const std::string line = bans.SelectedText();
  CServerBanDlg dialog;
  {
    // A ban an operator removed while the sheet was open is not found: its
    // defaults "*" and "*" would otherwise become a ban on everyone.
    RegKey entry(kills, line.c_str());
    // The line is tested as a key name before the entry is opened under it. Leaving here also
    // means that the dialog is not shown for a ban that no longer exists.
    if (!config::IsUsableKeyName(line, "", nullptr) || !entry.Open()) return;
    entry.QueryString("ChatUid", dialog.userId);
    entry.QueryString("ChatHostName", dialog.hostName);
    entry.QueryString("ChatComment", dialog.reason);
    DWORD scope = 0;
    entry.QueryDword("ChatScope", &scope);
    dialog.global = scope != 0;
  }
  // Taken after loading and before the dialog runs, so that the comparison below shows whether the
  // ban now belongs under another key.
  const std::string loaded = dialog.Mask();
  if (!runBanDialog || !runBanDialog(dialog)) return;
  if (dialog.Mask() != loaded) {
    // OnDeleteBan removes the selected line, so it must run while the old mask is still selected,
    // before the new one is added. WriteBan then creates the key for the new mask.
    OnDeleteBan();
    if (bans.Find(dialog.Mask(), true) < 0) bans.Add(dialog.Mask());
  }
  WriteBan(dialog, false);
}

void CMyPropertyPage4_Hub::OnDeleteBan() {
  const std::string line = bans.RemoveSelected();
  if (line.empty()) return;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey kills(*root, "ChatKills");
  // The line is about to serve as a key name, so one that IsUsableKeyName rejects leaves the list
  // but deletes no key.
  if (!kills.OpenForWrite() || !config::IsUsableKeyName(line, "", nullptr)) return;
  RegKey entry(kills, line.c_str());
  entry.Delete();
}

// ---- Prohibited nicknames and forbidden words ---------------------------------

std::string CMyPropertyPage4_Hub::FindEntry(const char* listKey, const std::string& line, bool keyNameFallback) {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return std::string();
  RegKey security(*root, "ChatSecurity");
  if (!security.Open()) return std::string();
  RegKey list(security, listKey);
  if (!list.Open()) return std::string();
  for (int index = 0;; ++index) {
    const std::string name = list.EnumSubKey(index);
    if (name.empty()) break;
    RegKey entry(list, name.c_str());
    if (!entry.Open()) continue;
    std::string uid;
    entry.QueryString("ChatUid", uid);
    // The key name counts only for an entry without ChatUid. An entry stored under "RN1" with
    // ChatUid "bob" is found by "bob" and not by "RN1", because the list shows "bob".
    if (EqualsNoCase(uid, line) || (keyNameFallback && uid.empty() && EqualsNoCase(name, line))) return name;
  }
  return std::string();
}

namespace {
// ChatSecurity\<listKey>, created with its parents.
std::unique_ptr<RegKey> CreateSecurityList(const char* listKey) {
  std::unique_ptr<RegKey> list(OpenConfigKey((std::string("ChatSecurity\\") + listKey).c_str()));
  if (!list->Create(false)) return nullptr;
  return list;
}

// A new entry of ChatSecurity\<listKey>, under a name from prefix that no
// entry holds, given its values by write.
template <typename Write>
void AddSecurityEntry(const char* listKey, const char* prefix, Write write) {
  std::unique_ptr<RegKey> list = CreateSecurityList(listKey);
  if (!list) return;
  // The text itself goes into ChatUid, so it need not be usable as a key name. An empty result
  // means that no key was obtained, and nothing is written.
  const std::string name = config::CreateUniqueKey(*list, prefix, config::Host().now());
  if (name.empty()) return;
  RegKey entry(*list, name.c_str());
  if (!entry.Create(false)) return;
  write(entry);
}

// The edit of entry name of ChatSecurity\<listKey>, the selected line of
// list: read loads the dialog from the entry, run shows it, a changed text
// (the field line) replaces the line, and write stores the dialog again.
template <typename Dialog, typename Read>
void EditSecurityEntry(config::SortedList& list, const char* listKey, const std::string& name, Dialog& dialog,
                       std::string Dialog::*line, const std::function<bool(Dialog&)>& run, Read read,
                       void (*write)(RegKey&, const Dialog&)) {
  std::unique_ptr<RegKey> entries = CreateSecurityList(listKey);
  if (!entries) return;
  {
    // The entry is loaded in a scope of its own, so this key object is gone before the dialog runs
    // and the entry is opened afresh for writing.
    RegKey entry(*entries, name.c_str());
    if (!entry.Open()) return;
    read(entry);
  }
  const std::string loaded = dialog.*line;
  if (!run || !run(dialog)) return;
  // The selection must still be the edited line here, since RemoveSelected takes no name. The key
  // keeps its name when the text changes: turning "bob" into "rob" only rewrites ChatUid, unlike a
  // ban, which moves to another key.
  if (dialog.*line != loaded) {
    list.RemoveSelected();
    list.Add(dialog.*line);
  }
  RegKey entry(*entries, name.c_str());
  // Create rather than Open, so an entry removed while the dialog was open is stored again with
  // the edited values.
  if (!entry.Create(false)) return;
  write(entry, dialog);
}

void WriteNick(RegKey& entry, const CProhibitedNickDlg& dialog) {
  entry.SetString("ChatUid", dialog.nickname);
  entry.SetString("ChatComment", dialog.reason);
}

// OnEditWord reads these values back under the same names, including the spelling ChatSubsitition,
// so a name must be changed in both places. ChatComment holds the warning message here, but the
// reason for a nickname.
void WriteWord(RegKey& entry, const CForbiddenWordDlg& dialog) {
  entry.SetString("ChatUid", dialog.word);
  entry.SetDword("ChatScope", dialog.anywhereInWord ? 1 : 0);
  entry.SetString("ChatSubsitition", dialog.substitution);
  entry.SetString("ChatComment", dialog.warning);
}
}  // namespace

void CMyPropertyPage4_Hub::DeleteSelected(config::SortedList& list, const char* listKey, bool emptyLines) {
  // Tested first because an empty string from RemoveSelected could mean either no selection or a
  // selected empty line.
  if (!list.HasSelection()) return;
  const std::string line = list.RemoveSelected();
  // An entry listed as an empty line is found by that empty line, as Edit
  // finds it, so that it can be deleted at all.
  if (line.empty() && !emptyLines) return;
  const std::string name = FindEntry(listKey, line, true);
  if (name.empty()) return;
  std::unique_ptr<RegKey> entries(OpenConfigKey((std::string("ChatSecurity\\") + listKey).c_str()));
  if (!entries->OpenForWrite()) return;
  RegKey entry(*entries, name.c_str());
  entry.Delete();
}

void CMyPropertyPage4_Hub::OnAddNick() {
  CProhibitedNickDlg dialog;
  // The dialog gets the list so that its OnOK can refuse a nickname already in it.
  dialog.list = &nicknames;
  if (!runNickDialog || !runNickDialog(dialog)) return;
  nicknames.Add(dialog.nickname);
  AddSecurityEntry("ChatRnicks", "RN", [&](RegKey& entry) { WriteNick(entry, dialog); });
}

void CMyPropertyPage4_Hub::OnEditNick() {
  if (!nicknames.HasSelection()) return;
  const std::string name = FindEntry("ChatRnicks", nicknames.SelectedText(), true);
  if (name.empty()) return;
  CProhibitedNickDlg dialog;
  dialog.list = &nicknames;
  EditSecurityEntry(
      nicknames, "ChatRnicks", name, dialog, &CProhibitedNickDlg::nickname, runNickDialog,
      [&](RegKey& entry) {
        entry.QueryString("ChatUid", dialog.nickname);
        // Matches what the list shows. An entry "guest" without ChatUid opens as "guest", and OK
        // then stores that text as its ChatUid.
        if (dialog.nickname.empty()) dialog.nickname = name;
        entry.QueryString("ChatComment", dialog.reason);
      },
      WriteNick);
}

// A nickname without ChatUid is listed by its key name.
void CMyPropertyPage4_Hub::OnDeleteNick() { DeleteSelected(nicknames, "ChatRnicks", false); }

void CMyPropertyPage4_Hub::OnAddWord() {
  CForbiddenWordDlg dialog;
  dialog.list = &words;
  if (!runWordDialog || !runWordDialog(dialog)) return;
  words.Add(dialog.word);
  AddSecurityEntry("ChatRwords", "RW", [&](RegKey& entry) { WriteWord(entry, dialog); });
}

void CMyPropertyPage4_Hub::OnEditWord() {
  if (!words.HasSelection()) return;
  // No fallback to the key name: a word without ChatUid is listed as an empty line, and its empty
  // ChatUid already matches that.
  const std::string name = FindEntry("ChatRwords", words.SelectedText(), false);
  if (name.empty()) return;
  CForbiddenWordDlg dialog;
  dialog.list = &words;
  EditSecurityEntry(
      words, "ChatRwords", name, dialog, &CForbiddenWordDlg::word, runWordDialog,
      [&](RegKey& entry) {
        DWORD scope = 1;
        entry.QueryString("ChatUid", dialog.word);
        // Without a stored ChatScope the dialog keeps its own default.
        if (entry.QueryDword("ChatScope", &scope)) dialog.anywhereInWord = scope != 0;
        entry.QueryString("ChatSubsitition", dialog.substitution);
        entry.QueryString("ChatComment", dialog.warning);
      },
      WriteWord);
}

// Empty lines are allowed here, since a word entry without ChatUid is listed as one.
void CMyPropertyPage4_Hub::OnDeleteWord() { DeleteSelected(words, "ChatRwords", true); }

void CMyPropertyPage4_Hub::OnAdvanced() {
  CAdvSecurityDlg dialog;
  // Copies only the SecuritySwitches part of the page, so the dialog works on its own copy and
  // Cancel changes nothing. The cast below writes back that same part and leaves the lists and
  // callbacks alone.
  dialog.values = *this;
  if (!runAdvancedDialog || !runAdvancedDialog(dialog)) return;
  static_cast<SecuritySwitches&>(*this) = dialog.values;
}
