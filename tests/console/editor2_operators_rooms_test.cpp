// The Operators and Rooms pages with their dialogs, driven through their
// models on a throw-away registry: what each dialog writes, the checks of
// OK and the list rules.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

#include "console/config_sheet_window.h"
#include "console/page_operators_view.h"
#include "console/page_rooms_view.h"
#include "console/property_sheet.h"
#include "tests/console/editor2_fixture.h"

namespace {

// Starts each Operators test from the fixture's registry, where a definition is a key below
// ChatOper holding values such as ChatPasswd and ChatScope. The tests never open a window: they
// put a function into the page's runOperatorDialog, and that function plays the user by filling
// the dialog's fields and returning the result of OnOK, or false for Cancel. The page then writes
// or drops the definition, and the test reads the registry and the recorded messages.
class OperatorsTest : public Editor2Test {
 protected:
  static std::string Oper(const std::string& name) { return Root("ChatOper\\" + name); }
  // Adds a definition through the page: the dialog takes name and password.
  bool AddOper(CMyPropertyPage2a_Oper& page, const std::string& name, const std::string& password) {
    // Stays false if OnAdd never opens the dialog. The function below holds references to this
    // local and to the arguments, so it must not run after AddOper returns; a test that calls
    // OnAdd itself afterwards has to install its own function first.
    bool accepted = false;
    page.runOperatorDialog = [&](COperatorDlg& dialog) {
      // Runs before the fields are set, so nothing it fills in can replace the test's values
      // before OnOK checks them.
      dialog.OnShowWindow();
      dialog.entryName = name;
      dialog.password = password;
      return accepted = dialog.OnOK();
    };
    page.OnAdd();
    return accepted;
  }
};

TEST_F(OperatorsTest, ProposedNamesAndTheChecksOfOK) {
  CMyPropertyPage2a_Oper page;
  page.InitDialog();
  std::vector<std::string> proposals;
  // Returning false acts as Cancel, so the proposed name is recorded without a definition being
  // added.
  page.runOperatorDialog = [&](COperatorDlg& dialog) {
    proposals.push_back(dialog.entryName);
    return false;
  };
  page.OnAdd();
  EXPECT_TRUE(AddOper(page, "Oper0", "abc"));
  EXPECT_TRUE(AddOper(page, "Oper1", "def"));
  // OnDelete works on the selected line, so the line is looked up and selected first.
  page.definitions.Select(page.definitions.Find("Oper0"));
  page.OnDelete();
  EXPECT_FALSE(registry.KeyExists(Oper("Oper0")));
  // Replaces the function AddOper left behind, whose references ended with that call.
  page.runOperatorDialog = [&](COperatorDlg& dialog) {
    proposals.push_back(dialog.entryName);
    return false;
  };
  page.OnAdd();
  // The second proposal comes when Oper1 is the one definition left, and it is "Oper1" again
  // although "Oper0" is free. A proposal can therefore be a name in use, and the uniqueness check
  // of OK has to catch it.
  EXPECT_EQ(proposals, (std::vector<std::string>{"Oper0", "Oper1"}));

  struct Case {
    std::string name, password, message;
  };
  // Each row breaks one rule and is otherwise acceptable, so the expected message shows which
  // check refused it. Oper1 must still exist here for the first two rows.
  const std::vector<Case> refused = {
      {"Oper1", "x", "Operator definition name is not unique"},   // the proposal itself
      {"OPER1", "x", "Operator definition name is not unique"},   // the same key
      {"my oper", "x", "Operator definition name may not contain blanks"},
      {"", "x", "The operator definition name may not be empty"},
      {"a\\b", "x", "The operator definition name may not contain \"\\\""},
      {"..", "x", "The operator definition name may not be \".\" or \"..\""},
      {"boss", "", "Operator password must be provided"},
      {"boss", "pa\r\nss", "The operator password may not contain control characters"},
  };
  for (const Case& c : refused) {
    EXPECT_FALSE(AddOper(page, c.name, c.password)) << c.name;
    EXPECT_EQ(messages.Last(), c.message) << c.name;
  }
  // No refused row may leave a key behind, and the password must still be "def": the attempts with
  // "Oper1" and "x" did not overwrite the existing definition.
  EXPECT_EQ(registry.SubKeys(Root("ChatOper")), (std::vector<std::string>{"Oper1"}));
  EXPECT_EQ(registry.GetString(Oper("Oper1"), "ChatPasswd"), "def");
  // AddOper sets neither of these, so 1 and 0 are what a new definition gets by default.
  EXPECT_EQ(registry.GetDword(Oper("Oper1"), "ChatScope"), 1u);
  EXPECT_EQ(registry.GetDword(Oper("Oper1"), "ChatAdmin"), 0u);

  // The note masks the password; deleting the last line leaves it empty.
  page.definitions.Select(0);
  page.ShowDetails();
  EXPECT_EQ(page.note, "Usage: /OPER Oper1 ***");
  page.OnDelete();
  EXPECT_FALSE(page.definitions.HasSelection());
  EXPECT_EQ(page.note, "");
}

TEST_F(OperatorsTest, HostMasksMigrationEditAndRename) {
  // Seeds a definition in the old layout, with its one host mask in values of the definition
  // itself instead of in subkeys of ChatOhosts. This has to happen before the page is built and
  // initialised.
  ASSERT_TRUE(registry.SetString(Oper("Boss"), "ChatPasswd", "pw"));
  ASSERT_TRUE(registry.SetString(Oper("Boss"), "ChatHostName", "Host.Example"));
  ASSERT_TRUE(registry.SetString(Oper("Boss"), "ChatUid", ""));
  ASSERT_TRUE(registry.SetDword(Oper("Boss"), "ChatUMatch", 1));
  CMyPropertyPage2a_Oper page;
  page.InitDialog();
  page.definitions.Select(0);

  std::vector<std::string> shownHosts;
  // A queue of answers for the host dialog: each time it opens, the front entry is typed in and
  // removed.
  std::vector<COperHostDlg> hostAnswers;
  // Holds the user's steps inside the open operator dialog. The function below stays installed for
  // both edits while this one is exchanged.
  std::function<void(COperatorDlg&)> during;
  page.runOperatorDialog = [&](COperatorDlg& dialog) {
    dialog.OnShowWindow();
    // Copied before the steps run, so it holds what the dialog showed on opening and not the masks
    // added afterwards.
    shownHosts = dialog.hosts.lines();
    dialog.runHostDialog = [&](COperHostDlg& host) {
      // An empty queue counts as Cancel; calling front() on an empty vector would be undefined
      // behaviour.
      if (hostAnswers.empty()) return false;
      host.userId = hostAnswers.front().userId;
      host.hostName = hostAnswers.front().hostName;
      hostAnswers.erase(hostAnswers.begin());
      return host.OnOK();
    };
    if (during) during(dialog);
    return dialog.OnOK();
  };
  during = [&](COperatorDlg& dialog) {
    // The fields are given in the order host name, user ID. "*.Example.NET" with "Joe " ends up as
    // "joe@*.example.net": typed masks are trimmed and put in lower case, while the migrated
    // "Host.Example" keeps its capitals.
    hostAnswers = {{"", "", nullptr, ""}, {"*.Example.NET", "Joe ", nullptr, ""}, {"", "", nullptr, ""}};
    dialog.OnAddHost();
    dialog.OnAddHost();
    dialog.OnAddHost();  // "*@*" again
  };
  page.OnEdit();
  // The old single mask moved, kept as stored.
  EXPECT_EQ(shownHosts, (std::vector<std::string>{"*@Host.Example"}));
  EXPECT_FALSE(registry.ValueExists(Oper("Boss"), "ChatHostName"));
  EXPECT_EQ(messages.Last(), "This entry duplicates an existing entry. Please respecify");
  // Three keys are the migrated mask, "*@*" and the one for joe. The refused duplicate wrote none.
  EXPECT_EQ(registry.SubKeys(Oper("Boss") + "\\ChatOhosts").size(), 3u);

  // Edit keeps the key; a rename carries every mask and the third setting.
  during = [&](COperatorDlg& dialog) {
    // The mask has to be looked up in its stored lower-case form. OnEditHost then changes the
    // selected line, and the new entry name makes the same OK a rename as well.
    dialog.hosts.Select(dialog.hosts.Find("joe@*.example.net"));
    hostAnswers = {{"*.example.org", "joe", nullptr, ""}};
    dialog.OnEditHost();
    dialog.entryName = "Chief";
  };
  // Nothing is selected anew here, so this relies on Boss still being the selected line after the
  // first edit.
  page.OnEdit();
  EXPECT_EQ(shownHosts, (std::vector<std::string>{"*@*", "*@Host.Example", "joe@*.example.net"}));
  EXPECT_FALSE(registry.KeyExists(Oper("Boss")));
  EXPECT_EQ(page.definitions.lines(), (std::vector<std::string>{"Chief"}));
  std::vector<std::string> lines;
  // The test does not know the names of the mask keys, so it rebuilds "user@host" from the values
  // and sorts the result before comparing.
  for (const std::string& key : registry.SubKeys(Oper("Chief") + "\\ChatOhosts"))
    lines.push_back(*registry.GetString(Oper("Chief") + "\\ChatOhosts\\" + key, "ChatUid") + "@" +
                    *registry.GetString(Oper("Chief") + "\\ChatOhosts\\" + key, "ChatHostName"));
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"*@*", "*@Host.Example", "joe@*.example.org"}));
  // The match setting and the password were seeded under Boss and not touched in the dialog, so
  // finding them under Chief shows that the rename carried them over.
  EXPECT_EQ(registry.GetDword(Oper("Chief"), "ChatUMatch"), 1u);
  EXPECT_EQ(registry.GetString(Oper("Chief"), "ChatPasswd"), "pw");
}

// ---- Rooms ---------------------------------------------------------------------

class RoomsTest : public Editor2Test {
 protected:
  // Takes the name of the room's key, such as RC1, and not the room name, which is stored in the
  // key's ChatUid value.
  static std::string Room(const std::string& key) { return Root("ChatChans\\" + key); }
};

// Needs no fixture, because parsing and building work on the dialog's own members. Each stored
// string is taken apart and put together again.
TEST(RoomModes, ParseAndBuild) {
  struct Case {
    std::string stored;
    std::string flags;  // i l s k m n t that end up on
    std::string limit, key, built;
  };
  // Building uses a fixed letter order, so "+tn" comes back as "+nt". Letters count only after a
  // plus: "tn" sets nothing, and in "+n-t" the t stays off. For "+lk word second" the limit is
  // empty and the key is "word"; the two blanks in the result enclose the empty limit, which keeps
  // the key in second place.
  const std::vector<Case> cases = {
      {"+tn", "nt", "", "", "+nt"},
      {"+ilt 25", "ilt", "25", "", "+ilt 25"},
      {"+lk word second", "lk", "", "word", "+lk  word"},
      {"tn", "", "", "", ""},
      {"+n-t", "n", "", "", "+n"},
      {"+ilkt 25 sesame", "ilkt", "25", "sesame", "+ilkt 25 sesame"},
  };
  for (const Case& c : cases) {
    CRegRoomDlg dialog;
    dialog.modeString = c.stored;
    dialog.ParseModes();
    // Collected in one fixed order, so the expected flags do not depend on the order of the stored
    // letters.
    std::string flags;
    if (dialog.modeI) flags += 'i';
    if (dialog.modeL) flags += 'l';
    if (dialog.modeS) flags += 's';
    if (dialog.modeK) flags += 'k';
    if (dialog.modeM) flags += 'm';
    if (dialog.modeN) flags += 'n';
    if (dialog.modeT) flags += 't';
    EXPECT_EQ(flags, c.flags) << c.stored;
    EXPECT_EQ(dialog.limit, c.limit) << c.stored;
    EXPECT_EQ(dialog.key, c.key) << c.stored;
    // Comes after the checks above because it rewrites modeString from the flags, the limit and
    // the key.
    dialog.BuildModes();
    EXPECT_EQ(dialog.modeString, c.built) << c.stored;
  }
  CRegRoomDlg box;
  // OnLimitBox follows the flag, so the flag is set first. Ticking the box with no limit entered
  // fills in 5.
  box.modeL = true;
  box.OnLimitBox();
  EXPECT_EQ(box.limit, "5");
}

TEST_F(RoomsTest, ChecksOfTheRoomDialog) {
  config::SortedList listed;
  // Listed without the "#", the form in which the page shows such rooms.
  listed.Add("lobby");
  struct Case {
    std::string name;
    bool k;
    std::string key;
    bool l;
    std::string limit, aop, sop, topic, message;
  };
  // A leading blank is refused as an embedded space, but a trailing one is cut off, so "lobby "
  // gets as far as the duplicate check and fails there. The limit 10000 is one above the highest
  // value allowed.
  const std::vector<Case> cases = {
      {"", false, "", false, "", "", "", "", "Channel name may not be blank"},
      {"   ", false, "", false, "", "", "", "", "Channel name may not be blank"},
      {" lobby", false, "", false, "", "", "", "", "The channel name may not contain imbedded spaces"},
      {"my room", false, "", false, "", "", "", "", "The channel name may not contain imbedded spaces"},
      {"a,b", false, "", false, "", "", "", "", "The channel name is not a valid room name"},
      {"bad\x01name", false, "", false, "", "", "", "", "The channel name is not a valid room name"},
      {"lobby ", false, "", false, "", "", "", "", "This channel is already in the list"},
      {"new", true, "", false, "", "", "", "", "You must provide a key in this field if the channel is to be +k"},
      {"new", true, "two words", false, "", "", "", "", "The room key may not contain blanks or control characters"},
      {"new", false, "", true, "", "", "", "", "Please enter an integer."},
      {"new", false, "", true, "10000", "", "", "", "Please enter an integer between 1 and 9999."},
      {"new", false, "", false, "", "same", "same", "", "The AOP Password may not be the same as the SOP Password"},
      {"new", false, "", false, "", "", "", "bad\ntopic", "The topic may not contain control characters"},
  };
  for (const Case& c : cases) {
    CRegRoomDlg dialog;
    // The dialog gets just a pointer to the list it checks for duplicates, so the list has to
    // outlive it.
    dialog.roomList = &listed;
    dialog.name = c.name;
    dialog.modeK = c.k;
    dialog.key = c.key;
    dialog.modeL = c.l;
    dialog.limit = c.limit;
    dialog.moderatorPassword = c.aop;
    dialog.ownerPassword = c.sop;
    dialog.topic = c.topic;
    EXPECT_FALSE(dialog.OnOK()) << c.name;
    EXPECT_EQ(messages.Last(), c.message) << c.name;
  }
  CRegRoomDlg good;
  good.roomList = &listed;
  // The trailing blank goes and the "&" stays, while "club" below, having no prefix, gets a "#".
  // OnOK writes the finished name back into the model.
  good.name = "&local ";
  good.modeN = good.modeT = true;
  EXPECT_TRUE(good.OnOK());
  EXPECT_EQ(good.name, "&local");
  EXPECT_EQ(good.modeString, "+nt");
  good.name = "club";
  EXPECT_TRUE(good.OnOK());
  EXPECT_EQ(good.name, "#club");
}

TEST_F(RoomsTest, AddEditDeleteWithModerators) {
  ASSERT_TRUE(registry.SetString(Room("RC1"), "ChatUid", "#lobby"));
  ASSERT_TRUE(registry.SetString(Room("RC2"), "ChatUid", "&local"));
  ASSERT_TRUE(registry.SetString(Room("RC3"), "ChatMode", "+t"));  // no name
  CMyPropertyPage5_Chan page;
  page.InitDialog();
  // "#lobby" is shown without its "#", "&local" keeps its sign, and the room without a name
  // appears under its key. The order ignores case; by character code "RC3" would come before
  // "lobby".
  EXPECT_EQ(page.roomList.lines(), (std::vector<std::string>{"&local", "lobby", "RC3"}));

  // Add: moderators are written while the dialog is open.
  std::function<bool(CRegRoomDlg&)> fill;
  page.runRoomDialog = [&](CRegRoomDlg& dialog) {
    dialog.OnShowWindow();
    return fill(dialog);
  };
  std::vector<CRoomModeratorDlg> answers;
  // Plays the moderator dialog from a queue, as a nested step of the room dialog. It refers to
  // answers, so refilling that vector is enough to script the next run.
  auto moderatorRunner = [&](CRoomModeratorDlg& moderator) {
    moderator.OnShowWindow();
    if (answers.empty()) return false;
    moderator.nickname = answers.front().nickname;
    moderator.userId = answers.front().userId;
    moderator.hostName = answers.front().hostName;
    moderator.owner = answers.front().owner;
    answers.erase(answers.begin());
    return moderator.OnOK();
  };
  std::string newKey;
  fill = [&](CRegRoomDlg& dialog) {
    // The page has already chosen the key when the dialog opens; moderators need it, since they
    // are stored below it before the room itself is confirmed.
    newKey = dialog.keyName;
    EXPECT_EQ(dialog.modeString, "+tn");
    // The flags are already parsed because the room dialog's function calls OnShowWindow before
    // fill.
    EXPECT_TRUE(dialog.modeN && dialog.modeT);
    dialog.runModeratorDialog = moderatorRunner;
    CRoomModeratorDlg owner;
    owner.nickname = "ada";
    owner.owner = true;
    CRoomModeratorDlg empty;
    empty.nickname = empty.userId = empty.hostName = "";
    answers = {owner, empty, empty};
    dialog.OnAddModerator();
    dialog.OnAddModerator();
    dialog.OnAddModerator();  // *!*@* again
    dialog.name = "club";
    dialog.topic = "Club talk";
    dialog.ownerPassword = "sop";
    return dialog.OnOK();
  };
  page.OnAdd();
  EXPECT_EQ(messages.Last(), "Duplicate entry -- must be unique");
  // A search from the end limited to position 0 is a test for a prefix. The key name begins with
  // the same number that is stored as ChatChanTime below.
  ASSERT_EQ(newKey.rfind("RC1700000000", 0), 0u);
  EXPECT_EQ(registry.GetString(Room(newKey), "ChatUid"), "#club");
  EXPECT_EQ(registry.GetString(Room(newKey), "ChatMode"), "+nt");
  EXPECT_EQ(registry.GetString(Room(newKey), "ChatTopic"), "Club talk");
  EXPECT_EQ(registry.GetString(Room(newKey), "ChatSopPass"), "sop");
  EXPECT_EQ(registry.GetDword(Room(newKey), "ChatChanTime"), 1700000000u);
  const std::vector<std::string> mods = registry.SubKeys(Room(newKey) + "\\ChatAutoOp");
  // Two of the three answers were accepted. This has to be an ASSERT, since the next line indexes
  // both entries.
  ASSERT_EQ(mods.size(), 2u);
  // Both moderators were added in quick succession; with equal key names the second would have
  // overwritten the first.
  EXPECT_NE(mods[0], mods[1]);
  std::vector<std::string> lines;
  for (const std::string& key : mods) {
    const std::string at = Room(newKey) + "\\ChatAutoOp\\" + key;
    // Builds "nick!user@host scope", where the scope is 1 for an owner and 0 otherwise, as in
    // "ada!*@* 1".
    lines.push_back(*registry.GetString(at, "ChatUid") + "!" + *registry.GetString(at, "ChatUserid") + "@" +
                    *registry.GetString(at, "ChatHostName") + " " +
                    std::to_string(*registry.GetDword(at, "ChatScope")));
  }
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{"*!*@* 0", "ada!*@* 1"}));
  EXPECT_EQ(page.roomList.lines(), (std::vector<std::string>{"&local", "club", "lobby", "RC3"}));

  // A cancelled new room takes the moderators it wrote with it.
  fill = [&](CRegRoomDlg& dialog) {
    newKey = dialog.keyName;
    dialog.runModeratorDialog = moderatorRunner;
    CRoomModeratorDlg someone;
    someone.nickname = "bob";
    answers = {someone};
    // Writes bob below the new key at once, so the cancel that follows has something to clean up.
    dialog.OnAddModerator();
    return false;
  };
  page.OnAdd();
  EXPECT_FALSE(registry.KeyExists(Room(newKey)));

  // A room registered meanwhile (not listed) is refused from the registry.
  ASSERT_TRUE(registry.SetString(Room("RC9"), "ChatUid", "#late"));
  fill = [&](CRegRoomDlg& dialog) {
    newKey = dialog.keyName;
    // The name becomes "#late" on OK. RC9 was written after the page filled its list, so the check
    // against the list cannot find it.
    dialog.name = "late";
    return dialog.OnOK();
  };
  page.OnAdd();
  EXPECT_EQ(messages.Last(), "That channel is already present in the registry");
  EXPECT_FALSE(registry.KeyExists(Room(newKey)));
  EXPECT_GE(page.roomList.Find("late"), 0);  // the line stays

  // Edit finds "&local" and writes only the room's settings.
  page.roomList.Select(page.roomList.Find("&local"));
  fill = [&](CRegRoomDlg& dialog) {
    EXPECT_EQ(dialog.name, "&local");
    // An edited room gets no list to check against, because its own line would count as a
    // duplicate.
    EXPECT_EQ(dialog.roomList, nullptr);
    dialog.modeI = true;
    dialog.topic = "Local";
    return dialog.OnOK();
  };
  page.OnEdit();
  // RC2 had no stored mode, and the edit adds just the i that was set; the "+nt" of a new room is
  // not applied here.
  EXPECT_EQ(registry.GetString(Room("RC2"), "ChatMode"), "+i");
  EXPECT_EQ(registry.GetString(Room("RC2"), "ChatUid"), "&local");
  // The creation time belongs to adding a room, so an edit does not supply one that is missing.
  EXPECT_FALSE(registry.ValueExists(Room("RC2"), "ChatChanTime"));

  // A line under its key name names no room: Edit and Delete find nothing.
  page.roomList.Select(page.roomList.Find("RC3"));
  // Set by fill, so it tells whether the page opened the dialog at all.
  bool ran = false;
  fill = [&](CRegRoomDlg&) { return ran = true; };
  page.OnEdit();
  EXPECT_FALSE(ran);
  page.OnDelete();
  EXPECT_TRUE(registry.KeyExists(Room("RC3")));

  // Delete removes the room with its moderators.
  page.roomList.Select(page.roomList.Find("club"));
  page.OnDelete();
  // Searches by room name because newKey no longer holds club's key: the later additions have
  // overwritten it.
  for (const std::string& key : registry.SubKeys(Root("ChatChans")))
    EXPECT_NE(registry.GetString(Room(key), "ChatUid"), "#club");
}

TEST_F(RoomsTest, AgentNicknameChecks) {
  struct Case {
    std::string stored, message, kept;
  };
  const std::string invalid =
      "Service Agent Nickname is not valid. Must conform to normal nickname naming rules. Name reset to ";
  // The last row is cut from 40 to 30 characters without a message.
  const std::vector<Case> cases = {
      {"NICKSERV", "Service Agent Nickname is not valid. NICKSERV is a reserved nickname. Nick reset to NICKSERV",
       "NICKSERV"},
      {"nickserv", "", "nickserv"},
      {"Warden", "", "Warden"},
      {std::string(40, 'w'), "", std::string(30, 'w')},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(registry.SetString(Root("ChatChans"), "ChatUid", c.stored));
    CMyPropertyPage5_Chan page;
    page.InitDialog();
    // Drops what earlier cases and the set-up recorded, so that the check below sees the result of
    // this OnOK.
    messages.texts.clear();
    page.OnOK();
    EXPECT_EQ(messages.Last(), c.message) << c.stored;
    EXPECT_EQ(page.agentNick, c.kept) << c.stored;
  }
  // A changed name is refused back to the previous one; a valid new one
  // while the server runs gets the restart notice.
  ASSERT_TRUE(registry.SetString(Root("ChatChans"), "ChatUid", "Warden"));
  CMyPropertyPage5_Chan page;
  // The names start with a digit, contain a blank, contain a control character or are empty. The
  // page's field is set back to Warden after each refusal, so every round starts from the same
  // accepted name.
  for (const std::string bad : {"9lives", "bad nick", "x\x01y", ""}) {
    page.agentNick = bad;
    page.OnOK();
    EXPECT_EQ(messages.Last(), invalid + "Warden") << bad;
    EXPECT_EQ(page.agentNick, "Warden");
  }
  // The restart notice depends on the server running, so the flag is set before OnOK.
  ircRunning = true;
  page.agentNick = "Keeper";
  page.OnOK();
  EXPECT_EQ(messages.Last(), "You must stop and restart Loquorium in order to make some of these changes take effect");
}

// The page's widgets: the switch of registered rooms and the range of the
// maximum.
TEST_F(RoomsTest, WidgetsFollowTheSwitch) {
  // Qt needs its application object before the first widget is created.
  EditorApp();
  CMyPropertySheet sheet;
  // Declared after the sheet it works on, so it is destroyed before it.
  ConfigSheetWindow window(sheet);
  ASSERT_TRUE(window.SelectPage(&sheet.rooms));
  auto* view = window.ViewOf(&sheet.rooms);
  auto* allow = view->findChild<QCheckBox*>("allowRegistered");
  auto* edit = view->findChild<QPushButton*>("edit");
  auto* add = view->findChild<QPushButton*>("add");
  auto* maximum = view->findChild<QLineEdit*>("maximum");
  EXPECT_EQ(maximum->text(), "100");
  EXPECT_TRUE(allow->isChecked());
  EXPECT_FALSE(edit->isEnabled());
  // click() acts like the user and emits clicked, which setChecked() would not do.
  allow->click();
  EXPECT_FALSE(add->isEnabled());
  EXPECT_FALSE(maximum->isEnabled());
  allow->click();
  EXPECT_TRUE(edit->isEnabled());  // also without a selection
  // One value below the range, one above it and one that is no number. The last one decides which
  // message is checked after the loop.
  for (const char* bad : {"0", "100000", "x"}) {
    maximum->setText(bad);
    EXPECT_FALSE(view->FromControls()) << bad;
  }
  EXPECT_EQ(messages.texts.back(), "Please enter an integer.");
  maximum->setText("250");
  // The text reaches the page's model through FromControls, so the model is checked after this
  // call.
  EXPECT_TRUE(view->FromControls());
  EXPECT_EQ(sheet.rooms.maxRegisteredRooms, 250);
}

// The Registered Room dialog's widgets: masked passwords and key, the
// limit's fill-in, and moderators added through the moderator dialog.
TEST_F(RoomsTest, RoomDialogWidgets) {
  EditorApp();
  ASSERT_TRUE(registry.CreateKey(Root("ChatChans")));  // as the page's constructor leaves it
  CRegRoomDlg model;
  // The page normally supplies the key name; here the test does, and the moderator added below is
  // stored under RC5.
  model.keyName = "RC5";
  model.modeString = "+tn";
  RegisteredRoomDialog dialog(model);
  for (const char* masked : {"moderatorPassword", "ownerPassword", "key"})
    EXPECT_EQ(dialog.findChild<QLineEdit*>(masked)->echoMode(), QLineEdit::Password) << masked;
  EXPECT_FALSE(dialog.findChild<QLineEdit*>("limit")->isEnabled());
  dialog.findChild<QCheckBox*>("limitBox")->click();
  EXPECT_EQ(dialog.findChild<QLineEdit*>("limit")->text(), "5");
  EXPECT_TRUE(dialog.findChild<QLineEdit*>("limit")->isEnabled());
  // Stands in for running the moderator dialog modally: it fills the widgets, accepts, and hands
  // back the result code.
  config::SetDialogRunner([](QDialog& moderator) {
    moderator.findChild<QLineEdit*>("nickname")->setText("ada");
    moderator.findChild<QCheckBox*>("owner")->setChecked(true);
    moderator.accept();
    return moderator.result();
  });
  dialog.findChild<QPushButton*>("add")->click();
  // The click runs its handler before returning, so the model and the registry already hold the
  // new moderator.
  EXPECT_EQ(model.moderators.lines(), (std::vector<std::string>{"ada!*@*"}));
  const std::vector<std::string> keys = registry.SubKeys(Root("ChatChans\\RC5\\ChatAutoOp"));
  ASSERT_EQ(keys.size(), 1u);
  EXPECT_EQ(registry.GetDword(Root("ChatChans\\RC5\\ChatAutoOp\\" + keys[0]), "ChatScope"), 1u);
  dialog.findChild<QLineEdit*>("name")->setText("lobby");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(model.name, "#lobby");
  // The n and t come from the initial "+tn"; the l and the 5 come from ticking the limit box.
  EXPECT_EQ(model.modeString, "+lnt 5");
}

}  // namespace
