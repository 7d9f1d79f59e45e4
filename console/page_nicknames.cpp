/*
 * Keeps the registered nicknames and the nickname settings in step with the registry key
 * ChatNicks. The settings are read once in the constructor and held as fields, while adding,
 * editing and deleting a nickname change the registry at once. A nickname lives in a subkey with a
 * generated name, and its ChatUid value ties the two together, so the page finds the key by
 * searching for that value. For a new nickname the key name is reserved first, the dialog checks
 * the input and stamps the key, the page writes the values, and a last step removes a key left
 * without a nickname.
 */
#include "console/page_nicknames.h"

#include <memory>
#include <utility>

#include "irc/irc_tables.h"
#include "irc/nicknames.h"
#include "irc/registry_values.h"
#include "runtime/hash_table.h"
#include "runtime/reg_key.h"

namespace {
// Whether a server connection of ChatServers or ChatHubServers is enabled.
bool AnyEnabledConnection() {
  // A list whose key does not open counts as having no connections.
  for (const char* list : {"ChatServers", "ChatHubServers"}) {
    std::unique_ptr<RegKey> key(OpenConfigKey(list));
    if (!key->Open()) continue;
    for (int index = 0;; ++index) {
      const std::string name = key->EnumSubKey(index);
      // An empty name marks the end of the subkeys.
      if (name.empty()) break;
      RegKey entry(*key, name.c_str());
      if (!entry.Open()) continue;
      // Starts at 0 so that a connection without a ChatDisabled value counts as enabled.
      DWORD disabled = 0;
      entry.QueryDword("ChatDisabled", &disabled);
      if (disabled == 0) return true;
    }
  }
  return false;
}
}  // namespace

CMyPropertyPage6_Nick::CMyPropertyPage6_Nick() : ConfigPage("Nicknames") {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey nicks(*root, "ChatNicks");
  // Tells a stored 0 from a missing value: a stored 0 must stand, while a missing value gets a
  // default worked out below.
  bool haveUseRegNicks = false;
  if (nicks.Create(false)) {
    DWORD value = 0;
    if (nicks.QueryDword("ChatUseRegNicks", &value)) {
      useRegisteredNicks = value != 0;
      haveUseRegNicks = true;
    }
    if (nicks.QueryDword("ChatAllowUsersReg", &value)) allowUsersRegister = value != 0;
    if (nicks.QueryDword("ChatMaxNicks", &value)) maxNicks = int(value);
    if (nicks.QueryDword("ChatRegNickRequired", &value)) registeredNickRequired = value != 0;
  }
  // With nothing stored, one enabled connection to another server sets this to false, so the
  // services are expected from there; a server without such a connection provides them itself.
  if (!haveUseRegNicks) useRegisteredNicks = !AnyEnabledConnection();
  initialUseRegisteredNicks = useRegisteredNicks;
}

// ---- Registered Nickname -----------------------------------------------------

void CRegNickDlg::OnShowWindow() {
  // A later show must not take the nickname again: an edited name would then pass for the entry's
  // own, and OnOK would skip the duplicate check for it.
  if (shown) return;
  shown = true;
  initialNickname = nickname;
}

void CRegNickDlg::OnOperator(bool on) {
  operatorFlag = on;
  if (on) administratorFlag = false;
}

// Switching one flag on clears the other, but switching it off leaves the other alone. If the
// registry held both, the dialog shows just the administrator box; clearing that box makes the
// operator box appear checked.
void CRegNickDlg::OnAdministrator(bool on) {
  administratorFlag = on;
  if (on) operatorFlag = false;
}

// The checks run in order and the first failure ends them, so the user sees one message at a time.
bool CRegNickDlg::OnOK() {
  auto refuse = [&](const std::string& text, Focus where) {
    config::Message(text, config::Icon::kStop);
    focus = where;
    return false;
  };
  // Clears the target left by an earlier refusal.
  focus = Focus::kNone;
  if (nickname.empty()) return refuse("Nickname cannot be blank", Focus::kNickname);
  if (password.empty()) return refuse("Password cannot be blank", Focus::kPassword);
  // An unchanged nickname is in the list already, as its own entry, and must not be refused for
  // that. For a new entry initialNickname is empty, so the list is searched whenever it is set.
  if (nickList != nullptr && nickname != initialNickname && nickList->Find(nickname) >= 0)
    return refuse("This nickname is already present in the list", Focus::kNickname);
  // A nickname no client can take could never be used, and its text goes
  // into the server's protocol lines.
  {
    // The check works on a copy, which is compared afterwards: a name that the check alters is
    // refused as well, instead of being stored in a form it would not keep.
    std::string checked = nickname;
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    if (!IsValidNick(checked) || checked != nickname)
      return refuse("Nickname is not valid. Must conform to normal nickname naming rules", Focus::kNickname);
  }
  // The password is given in one protocol line (PASS, IDENTIFY).
  if (config::HasControlCharacters(password))
    return refuse(config::ControlCharactersMessage("The password"), Focus::kPassword);
  for (const std::string* text : {&realName, &email, &url, &info})
    if (config::HasControlCharacters(*text))
      return refuse(config::ControlCharactersMessage("The nickname's details"), Focus::kOther);
  // The stamp does not decide the result: if the key name is unusable or the registry cannot be
  // written, OK still succeeds.
  std::unique_ptr<RegKey> nicks(OpenConfigKey("ChatNicks"));
  if (nicks->OpenForWrite() && config::IsUsableKeyName(keyName, "", nullptr)) {
    RegKey entry(*nicks, keyName.c_str());
    if (entry.Create(false)) entry.SetDword("ChatConfigTime", DWORD(config::Host().now()));
  }
  return true;
}

// ---- Page --------------------------------------------------------------------

void CMyPropertyPage6_Nick::OnInitDialog() {
  std::unique_ptr<RegKey> nicks(OpenConfigKey("ChatNicks"));
  if (nicks->Create(false)) {
    std::vector<std::string> lines;
    // Subkeys without a readable, non-empty ChatUid are left out of the list.
    ForEachSubKey(*nicks, [&](const std::string& keyName) {
      RegKey entry(*nicks, keyName.c_str());
      std::string nick;
      if (entry.Open() && entry.QueryString("ChatUid", nick) && !nick.empty()) lines.push_back(nick);
    });
    nickList.SetLines(std::move(lines));
  }
  // Taken again here, so that OnOK compares with the value at the time the page was initialised.
  initialUseRegisteredNicks = useRegisteredNicks;
  nickList.Select(-1);
}

// The comparison is exact, so "Bob" does not find "bob".
std::string CMyPropertyPage6_Nick::FindNickKey(RegKey& nicks, const std::string& nick) {
  std::string found;
  ForEachSubKey(nicks, [&](const std::string& keyName) {
    // The loop has no early end, so once a key is found the remaining calls return at once and the
    // first match stands.
    if (!found.empty()) return;
    RegKey entry(nicks, keyName.c_str());
    std::string stored;
    if (entry.Open() && entry.QueryString("ChatUid", stored) && stored == nick) found = keyName;
  });
  return found;
}

namespace {
// A registration's values with the dialog's fields, in one table for the
// loading and the writing, so that the two never disagree.
const std::pair<const char*, std::string CRegNickDlg::*> kNickTexts[] = {
    {"ChatUid", &CRegNickDlg::nickname},      {"ChatPasswd", &CRegNickDlg::password},
    {"ChatRealName", &CRegNickDlg::realName}, {"ChatEmail", &CRegNickDlg::email},
    {"ChatURL", &CRegNickDlg::url},           {"ChatInfo", &CRegNickDlg::info}};
const std::pair<const char*, bool CRegNickDlg::*> kNickFlags[] = {{"ChatAdmin", &CRegNickDlg::administratorFlag},
                                                                  {"ChatIRCOp", &CRegNickDlg::operatorFlag}};

void WriteNickValues(RegKey& entry, const CRegNickDlg& dialog) {
  // Empty texts are written too; otherwise a text cleared in the dialog would keep its old value
  // in the registry.
  for (const auto& [value, field] : kNickTexts) entry.SetString(value, dialog.*field);
  for (const auto& [value, field] : kNickFlags) entry.SetDword(value, dialog.*field ? 1 : 0);
}

// A value that is missing keeps the dialog's default.
void ReadNickValues(RegKey& entry, CRegNickDlg& dialog) {
  for (const auto& [value, field] : kNickTexts) entry.QueryString(value, dialog.*field);
  DWORD number = 0;
  for (const auto& [value, field] : kNickFlags)
    if (entry.QueryDword(value, &number)) dialog.*field = number != 0;
}

// A key that holds no nickname (its dialog was cancelled, or the nickname
// was refused after the dialog stamped it) would be read as a registration
// without a name: it goes.
void DropUnnamedNickKey(const std::string& keyName) {
  std::unique_ptr<RegKey> nicks(OpenConfigKey("ChatNicks"));
  if (!nicks->OpenForWrite()) return;
  RegKey entry(*nicks, keyName.c_str());
  if (!entry.Open()) return;
  // Stays empty when ChatUid cannot be read, so a missing and an empty nickname are treated alike.
  std::string nick;
  entry.QueryString("ChatUid", nick);
  // Closed first, so that this object holds no handle on the key about to be deleted.
  entry.Close();
  if (nick.empty()) registry::DeleteTree(nicks->handle, keyName);
}
}  // namespace

void CMyPropertyPage6_Nick::OnAdd() {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->Create(false)) return;
  RegKey nicks(*root, "ChatNicks");
  if (!nicks.Create(false)) return;
  CRegNickDlg dialog;
  // Made now under a name no nickname holds (the dialog stamps it), so that
  // two nicknames made in the same millisecond never share a key.
  dialog.keyName = config::CreateUniqueKey2(nicks, "RN", config::Host().now(), config::Host().processMs());
  if (dialog.keyName.empty()) return;
  dialog.nickList = &nickList;
  if (runNickDialog && runNickDialog(dialog)) {
    // The dialog compared the nickname with the page's list, which was loaded when the page was
    // initialised. The registry can have gained the name since then, so it is searched as well.
    if (!FindNickKey(nicks, dialog.nickname).empty()) {
      config::Message("That nickname is already present in the registry", config::Icon::kStop);
    } else {
      nickList.Add(dialog.nickname);
      RegKey entry(nicks, dialog.keyName.c_str());
      if (entry.Create(false)) {
        WriteNickValues(entry, dialog);
        const DWORD now = DWORD(config::Host().now());
        // A new nickname counts as used at its creation; OnEdit leaves both times alone.
        entry.SetDword("ChatCreateTime", now);
        entry.SetDword("ChatLastUsed", now);
      }
    }
  }
  // Runs after each outcome of the dialog. After a successful write ChatUid is filled and the key
  // stays; after a cancel or a duplicate it has no ChatUid and goes.
  DropUnnamedNickKey(dialog.keyName);
}

void CMyPropertyPage6_Nick::OnEdit() {
  if (!nickList.HasSelection()) return;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->Create(false)) return;
  RegKey nicks(*root, "ChatNicks");
  if (!nicks.Create(false)) return;
  const std::string line = nickList.SelectedText();
  const std::string keyName = FindNickKey(nicks, line);
  if (keyName.empty()) return;
  CRegNickDlg dialog;
  {
    // The inner scope releases this handle before the dialog runs, whose OnOK opens the same key
    // itself to stamp it. The fields must be loaded by then, because the dialog takes
    // initialNickname from them.
    RegKey entry(nicks, keyName.c_str());
    if (!entry.Open()) return;
    dialog.keyName = keyName;
    ReadNickValues(entry, dialog);
  }
  dialog.nickList = &nickList;
  if (!runNickDialog || !runNickDialog(dialog)) return;
  // The list is sorted, so a renamed entry is removed and added again to reach its new place.
  if (dialog.nickname != dialog.initialNickname) {
    nickList.RemoveSelected();
    nickList.Add(dialog.nickname);
  }
  // A rename writes into the same key, so whatever is stored below it stays with the nickname.
  RegKey entry(nicks, keyName.c_str());
  if (entry.OpenForWrite()) WriteNickValues(entry, dialog);
}

void CMyPropertyPage6_Nick::OnDelete() {
  if (!nickList.HasSelection()) return;
  // Copied before the line is removed, since the registry search still needs the text.
  const std::string line = nickList.SelectedText();
  nickList.RemoveAt(nickList.selection());
  std::unique_ptr<RegKey> nicks(OpenConfigKey("ChatNicks"));
  if (!nicks->OpenForWrite()) return;
  const std::string keyName = FindNickKey(*nicks, line);
  if (keyName.empty()) return;
  // The nickname with its host masks in one step.
  registry::DeleteTree(nicks->handle, keyName);
}

// Writes no settings, just the time stamp, and does so even when nothing was changed. The notice
// appears when the choice of provider differs from the one at initialisation and the server is
// running.
bool CMyPropertyPage6_Nick::OnOK() {
  if (useRegisteredNicks != initialUseRegisteredNicks && config::ChatServerRunning())
    config::Message("You must re-start your server in order for these changes to take effect",
                    config::Icon::kInformation);
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (root->Create(false)) {
    RegKey nicks(*root, "ChatNicks");
    if (nicks.Create(false)) nicks.SetDword("ChatConfigTime", DWORD(config::Host().now()));
  }
  // A failed stamp does not hold up the sheet's OK.
  return true;
}
