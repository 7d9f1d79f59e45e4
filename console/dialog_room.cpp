/*
 * Checks and stores what the room and moderator dialogs hold, without any widgets. A room's mode
 * string is split into flags, key and limit by ParseModes when the dialog opens, and put together
 * again by BuildModes once OnOK has passed its checks. The moderator handlers open the
 * configuration key anew on each call and walk down through ChatChans and keyName to ChatAutoOp.
 * List and registry are tied together only by the nick!user@host text: FormatModerator turns a
 * list line back into the name of its sub-key.
 */
#include "console/dialog_room.h"

#include <memory>
#include <random>
#include <sstream>
#include <vector>

#include "console/config_page.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/registry_values.h"
#include "platform/format.h"
#include "runtime/reg_key.h"
#include "services/agent_text.h"

using config::Icon;

// The destructor gives the lock back on every way out of the scope, which the early returns in
// OnEditModerator depend on.
ConsoleLockHold::ConsoleLockHold() { theIrcConfig().consoleLock.Lock(); }
ConsoleLockHold::~ConsoleLockHold() { theIrcConfig().consoleLock.Unlock(); }

namespace {

// Must give the same format as the line built in CRoomModeratorDlg::OnOK, for instance "joe!*@*",
// because FormatModerator compares the two for equality.
std::string ModeratorLine(RegKey& entry) {
  std::string nick, user, host;
  entry.QueryString("ChatUid", nick);
  entry.QueryString("ChatUserid", user);
  entry.QueryString("ChatHostName", host);
  return Format("%s!%s@%s", nick.c_str(), user.c_str(), host.c_str());
}

// Stores the three parts and not the joined line; ModeratorLine rebuilds that from them. ChatScope
// is 1 for an owner and 0 otherwise, and OnEditModerator takes any other value than 0 as owner.
void WriteModerator(RegKey& entry, const CRoomModeratorDlg& moderator) {
  entry.SetString("ChatUid", moderator.nickname);
  entry.SetString("ChatUserid", moderator.userId);
  entry.SetString("ChatHostName", moderator.hostName);
  entry.SetDword("ChatScope", moderator.owner ? 1 : 0);
}

// Empty text, signs and blanks all fail, so "25" passes while "-5" and "5x" do not.
bool OnlyDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// What the services agent can put into its lines as a room name.
bool IsUsableRoomName(const std::string& name) {
  if (!IsValidChannelName(name) || name[0] == '~') return false;
  // The bytes are taken as unsigned: as a signed char, a byte above 0x7f would be negative and
  // fall under the control character test.
  for (unsigned char c : name)
    if (c == ',' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

// "lobby" becomes "#lobby", while "&local" stays as it is.
std::string RoomNameOfLine(const std::string& line) {
  if (!line.empty() && (line[0] == '&' || line[0] == '+')) return line;
  return "#" + line;
}

// Only one "#" goes, so "##help" is listed as "#help" and RoomNameOfLine leads back to "##help".
std::string LineOfRoomName(const std::string& name) {
  if (!name.empty() && name[0] == '#') return name.substr(1);
  return name;
}

// ---- Room Moderator ----------------------------------------------------------

bool CRoomModeratorDlg::OnOK() {
  if (nickname.empty()) nickname = "*";
  if (userId.empty()) userId = "*";
  if (hostName.empty()) hostName = "*";
  // The parts are matched against nick!user@host texts of the protocol.
  if (config::HasControlCharacters(nickname) || config::HasControlCharacters(userId) ||
      config::HasControlCharacters(hostName)) {
    config::Message(config::ControlCharactersMessage("A moderator entry"), Icon::kExclamation);
    return false;
  }
  line = Format("%s!%s@%s", nickname.c_str(), userId.c_str(), hostName.c_str());
  // An edited entry may keep its own line, which the list holds already; that needs OnShowWindow
  // to have set initialLine. For a new entry initialLine is empty and can't equal a line that
  // contains "!" and "@", so the list is always searched.
  if (moderatorList != nullptr && line != initialLine && moderatorList->Find(line) >= 0) {
    config::Message("Duplicate entry -- must be unique", Icon::kExclamation);
    return false;
  }
  return true;
}

// ---- Registered Room ---------------------------------------------------------

void CRegRoomDlg::OnShowWindow() {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->Open()) {
    WriteBareLogLine("Couldn't open main registry key");
    return;
  }
  // Done before the tests for an existing room, so that a new room without a name gets its boxes
  // set from modeString too.
  ParseModes();
  moderators.Clear();
  RegKey chans(*root, "ChatChans");
  if (!chans.Open() || name.empty()) return;
  // keyName becomes part of a registry path, so it is checked before a key is opened with it.
  if (!config::IsUsableKeyName(keyName, "", nullptr)) return;
  RegKey room(chans, keyName.c_str());
  if (!room.Open()) return;
  RegKey autoOp(room, "ChatAutoOp");
  if (!autoOp.Open()) return;
  std::vector<std::string> lines;
  ForEachSubKey(autoOp, [&](const std::string& entryName) {
    RegKey entry(autoOp, entryName.c_str());
    if (entry.Open()) lines.push_back(ModeratorLine(entry));
  });
  moderators.SetLines(std::move(lines));
}

// The first word holds the letters, the others are parameters that k and l take in the order of
// the letters: "+lk 25 abc" gives limit 25 and key abc. Letters count only after a "+"; those
// after a "-" or before any sign are skipped and take no parameter. When the string has no
// parameter for them, key and limit keep the values they had.
void CRegRoomDlg::ParseModes() {
  modeN = modeI = modeK = modeL = modeM = modeS = modeT = false;
  std::istringstream words(modeString);
  std::string letters;
  words >> letters;
  std::vector<std::string> parameters;
  for (std::string word; words >> word;) parameters.push_back(word);
  std::size_t next = 0;
  bool adding = false;
  for (char c : letters) {
    if (c == '+' || c == '-') {
      adding = c == '+';
      continue;
    }
    if (!adding) continue;
    switch (c) {
      case 'i': modeI = true; break;
      case 'm': modeM = true; break;
      case 'n': modeN = true; break;
      case 's': modeS = true; break;
      case 't': modeT = true; break;
      case 'k':
        modeK = true;
        if (next < parameters.size()) key = parameters[next++];
        break;
      case 'l':
        modeL = true;
        // A word that is no number is left for the next letter: in "+lk abc" the limit stays as it
        // was and k takes "abc".
        if (next < parameters.size() && OnlyDigits(parameters[next])) limit = parameters[next++];
        break;
      default: break;
    }
  }
}

// The limit must come before the key because l comes before k among the letters, and ParseModes
// hands out parameters in that order. With n, t, limit 25 and key abc the result is "+lknt 25
// abc". Without any flag the string is empty, not a lone "+".
void CRegRoomDlg::BuildModes() {
  std::string letters;
  if (modeI) letters += 'i';
  if (modeL) letters += 'l';
  if (modeS) letters += 's';
  if (modeK) letters += 'k';
  if (modeM) letters += 'm';
  if (modeN) letters += 'n';
  if (modeT) letters += 't';
  modeString.clear();
  if (letters.empty()) return;
  modeString = "+" + letters;
  if (modeL) modeString += " " + limit;
  if (modeK) modeString += " " + key;
}

void CRegRoomDlg::OnLimitBox() {
  if (modeL && limit.empty()) limit = "5";
}

// This only warns and changes nothing; OnOK is what refuses a +k room without a key.
void CRegRoomDlg::OnKeyKillFocus() {
  if (modeK && key.empty())
    config::Message("You must provide a key in this field if the channel is to be +k", Icon::kExclamation);
}

bool CRegRoomDlg::OnOK() {
  auto refuse = [&](const std::string& text, Icon icon, Focus where) {
    config::Message(text, icon);
    focus = where;
    return false;
  };
  focus = Focus::kNone;
  // The checks work on a copy, so a refusal leaves the typed name untouched; name is replaced only
  // after the last check.
  std::string roomName = config::TrimRight(name);
  if (roomName.empty()) return refuse("Channel name may not be blank", Icon::kStop, Focus::kName);
  // The prefix is added before the remaining checks, so that "lobby" is tested as "#lobby", the
  // name that will be stored.
  if (roomName[0] != '#' && roomName[0] != '&' && roomName[0] != '+') roomName = "#" + roomName;
  if (roomName.find(' ') != std::string::npos)
    return refuse("The channel name may not contain imbedded spaces", Icon::kStop, Focus::kName);
  // The agent skips a room whose name no IRC room can have.
  if (!IsUsableRoomName(roomName))
    return refuse("The channel name is not a valid room name", Icon::kStop, Focus::kName);
  // The list holds lines, not names, so "#lobby" has to be looked up as "lobby".
  if (roomList != nullptr && roomList->Find(LineOfRoomName(roomName)) >= 0)
    return refuse("This channel is already in the list", Icon::kExclamation, Focus::kName);
  if (modeK && key.empty())
    return refuse("You must provide a key in this field if the channel is to be +k", Icon::kExclamation,
                  Focus::kKey);
  // The mode string is split at blanks when it is read back: a key with a
  // blank would lose its rest, a limit that is no number would be dropped.
  if (modeK && (key.find(' ') != std::string::npos || config::HasControlCharacters(key)))
    return refuse("The room key may not contain blanks or control characters", Icon::kExclamation, Focus::kKey);
  if (modeL) {
    std::string message;
    const std::string typed = config::Trim(limit);
    if (!config::ParseIntegerInRange(typed, 1, 9999, &message))
      return refuse(message, Icon::kExclamation, Focus::kLimit);
    // The range check has passed, so there is a number to take. Writing it back drops blanks
    // around it, which would otherwise end up in the mode string.
    limit = std::to_string(*config::ParseInteger(typed));
  }
  // Both passwords may be empty; only two equal ones that are filled in are refused.
  if (!moderatorPassword.empty() && moderatorPassword == ownerPassword)
    return refuse("The AOP Password may not be the same as the SOP Password", Icon::kExclamation,
                  Focus::kModeratorPassword);
  // Topic and passwords travel in single protocol lines.
  if (config::HasControlCharacters(topic))
    return refuse(config::ControlCharactersMessage("The topic"), Icon::kExclamation, Focus::kTopic);
  if (config::HasControlCharacters(moderatorPassword))
    return refuse(config::ControlCharactersMessage("The moderator password"), Icon::kExclamation,
                  Focus::kModeratorPassword);
  if (config::HasControlCharacters(ownerPassword))
    return refuse(config::ControlCharactersMessage("The owner password"), Icon::kExclamation,
                  Focus::kOwnerPassword);
  // Has to follow the checks, since it copies the limit as rewritten above and the key as found
  // free of blanks.
  BuildModes();
  name = roomName;
  return true;
}

void CRegRoomDlg::OnAddModerator() {
  CRoomModeratorDlg moderator;
  moderator.moderatorList = &moderators;
  // Without a runner the call ends as if the dialog had been cancelled.
  if (!runModeratorDialog || !runModeratorDialog(moderator)) return;
  moderators.Add(moderator.line);
  // Opened for writing, never created: the keys below are made here.
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return WriteBareLogLine("Couldn't open main registry key");
  RegKey chans(*root, "ChatChans");
  if (!chans.OpenForWrite()) return WriteBareLogLine("Couldn't open channels registry key");
  RegKey room(chans, keyName.c_str());
  // The name check stands first so that Create is never reached with an unusable key name.
  if (!config::IsUsableKeyName(keyName, "", nullptr) || !room.Create(false))
    return WriteBareLogLine("Couldn't create channel " + keyName + " registry key");
  RegKey autoOp(room, "ChatAutoOp");
  if (!autoOp.Create(false)) return WriteBareLogLine("Couldn't create channel " + keyName + " operators registry key");
  const long long now = config::Host().now();
  // Seeded with the time, the generator gives the same number, 0 to 998, for every call with the
  // same time. The number alone therefore does not make the name unique.
  std::minstd_rand generator(static_cast<unsigned>(now));
  // A name that an entry made in the same second holds already moves on,
  // so that no moderator overwrites another.
  const std::string entryName = config::CreateUniqueKey2(autoOp, "AO", now, (long long)(generator() % 999));
  if (entryName.empty()) return;
  RegKey entry(autoOp, entryName.c_str());
  if (entry.Create(false)) WriteModerator(entry, moderator);
}

void CRegRoomDlg::OnEditModerator() {
  if (!moderators.HasSelection()) return;
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey chans(*root, "ChatChans");
  if (!chans.Create(false)) return WriteBareLogLine("Could not create channels registry entry");
  if (!config::IsUsableKeyName(keyName, "", nullptr)) return;
  RegKey room(chans, keyName.c_str());
  if (!room.Create(false)) return;
  RegKey autoOp(room, "ChatAutoOp");
  if (!autoOp.Create(false)) return;
  // Kept from before the dialog, because it is needed to find the entry and later to tell whether
  // the line was changed.
  const std::string oldLine = moderators.SelectedText();
  CRoomModeratorDlg moderator;
  std::string entryName;
  {
    // Covers finding and reading the entry only. The scope ends before the dialog runs, or the
    // lock would be held for as long as the dialog stays open.
    ConsoleLockHold hold;
    entryName = FormatModerator(autoOp, oldLine);
    if (entryName.empty()) return;
    RegKey entry(autoOp, entryName.c_str());
    if (!entry.Open()) return;
    // The dialog's OnShowWindow copies this into initialLine, which lets OK pass when the line was
    // not changed.
    moderator.line = oldLine;
    entry.QueryString("ChatUid", moderator.nickname);
    entry.QueryString("ChatUserid", moderator.userId);
    entry.QueryString("ChatHostName", moderator.hostName);
    DWORD scope = 0;
    if (entry.QueryDword("ChatScope", &scope)) moderator.owner = scope != 0;
  }
  moderator.moderatorList = &moderators;
  if (!runModeratorDialog || !runModeratorDialog(moderator)) return;
  // When only the owner flag changed, the list stays as it is, but the entry is still written
  // below.
  if (moderator.line != oldLine) {
    moderators.RemoveSelected();
    moderators.Add(moderator.line);
    moderators.Select(moderators.FindPrefix(moderator.line));
  }
  // The entry is written under the key name found earlier, even if its line is a new one.
  RegKey entry(autoOp, entryName.c_str());
  if (entry.Create(false)) WriteModerator(entry, moderator);
}

void CRegRoomDlg::OnDeleteModerator() {
  if (!moderators.HasSelection()) return;
  const int index = moderators.selection();
  // Read before the removal, since the selection then moves to another line.
  const std::string line = moderators.SelectedText();
  // The list's own rule picks the next selection once the line is gone.
  moderators.RemoveAt(index);
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey chans(*root, "ChatChans");
  if (!chans.OpenForWrite() || !config::IsUsableKeyName(keyName, "", nullptr))
    return WriteBareLogLine("Couldn't open channel " + name + " registry key");
  RegKey room(chans, keyName.c_str());
  if (!room.OpenForWrite()) return WriteBareLogLine("Couldn't open channel " + name + " registry key");
  RegKey autoOp(room, "ChatAutoOp");
  if (!autoOp.OpenForWrite()) return WriteBareLogLine("Couldn't open channel " + name + " operators registry key");
  const std::string entryName = FormatModerator(autoOp, line);
  // No entry with this line means there is nothing to delete in the registry.
  if (!entryName.empty()) registry::DeleteTree(autoOp.handle, entryName);
}

// The callback can't end the walk, so once a match is found the remaining calls return at once and
// the first match stands. The comparison is exact, including upper and lower case.
std::string CRegRoomDlg::FormatModerator(RegKey& autoOp, const std::string& line) {
  std::string found;
  ForEachSubKey(autoOp, [&](const std::string& entryName) {
    if (!found.empty()) return;
    RegKey entry(autoOp, entryName.c_str());
    if (entry.Open() && ModeratorLine(entry) == line) found = entryName;
  });
  return found;
}
