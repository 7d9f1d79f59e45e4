// The Nicknames, Community and Web pages: registered nicknames with their
// stamps, the services choice, the directory schedule with its warnings and
// corrections, and the themes offered from the data directory.
#include <sys/stat.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "console/config_driver.h"
#include "console/config_sheet_window.h"
#include "console/page_nicknames_view.h"
#include "console/page_web_view.h"
#include "console/property_sheet.h"
#include "host/server_app.h"
#include "tests/console/editor2_fixture.h"

namespace {

// Builds page, dialog and sheet objects of the editor, acts on them, and then reads the registry
// to see what was stored. Registry values are put in place before a page or sheet is constructed,
// because construction already reads some of them; InitDialog or SelectPage then fills lists and
// controls. Dialogs are answered by functions, through a page's runNickDialog or
// config::SetDialogRunner. The fixture's now, ircRunning and messages stand for the clock, the
// server's state and the message boxes. Nickname entries are written as their dialog closes, while
// sheet-wide values wait for the page's OnOK or WriteConfiguration.
class NicknamesTest : public Editor2Test {
 protected:
  // Takes the name of an entry's key, such as RN1, and not the nickname, which is the ChatUid
  // value inside that key.
  static std::string Nick(const std::string& key) { return Root("ChatNicks\\" + key); }
  // Runs the dialog as the view does: shown, the fields given, OK.
  static std::function<bool(CRegNickDlg&)> Answer(const std::string& nick, const std::string& password,
                                                  bool admin = false) {
    // The captures are copies because the function outlives this call: it is kept in runNickDialog
    // or in a table and run later by OnAdd.
    return [=](CRegNickDlg& dialog) {
      dialog.OnShowWindow();
      dialog.nickname = nick;
      dialog.password = password;
      if (admin) dialog.OnAdministrator(true);
      return dialog.OnOK();
    };
  }
  // Reads ChatUid of the entries one by one until one equals nick exactly, case included. Since
  // the key does not depend on the nickname, this also shows whether a rename kept the key.
  std::string KeyOf(const std::string& nick) {
    for (const std::string& key : registry.SubKeys(Root("ChatNicks")))
      if (registry.GetString(Nick(key), "ChatUid") == nick) return key;
    return "";
  }
};

TEST_F(NicknamesTest, ServicesChoiceFollowsTheServerConnections) {
  struct Case {
    std::vector<std::pair<std::string, int>> links;  // key, ChatDisabled (-1: none)
    bool provides;
  };
  // The page provides services itself unless at least one connection is enabled. A missing
  // ChatDisabled counts as enabled, like 0, and 2 counts as disabled, like 1. So Hub 1 with Leaf 2
  // gives true, but Hub 1 with Leaf 0 gives false.
  const std::vector<Case> cases = {
      {{}, true},
      {{{"ChatServers\\Hub", -1}}, false},
      {{{"ChatServers\\Hub", 0}}, false},
      {{{"ChatServers\\Hub", 1}, {"ChatHubServers\\Leaf", 2}}, true},
      {{{"ChatServers\\Hub", 1}, {"ChatHubServers\\Leaf", 0}}, false},
  };
  for (const Case& c : cases) {
    // Each case has a registry of its own, so that connections of the case before cannot count.
    // The page must be constructed while it is in place, as the choice is checked straight after
    // construction.
    TempRegistry fresh;
    ASSERT_TRUE(fresh.CreateKey(Root()));
    for (const auto& [key, disabled] : c.links) {
      ASSERT_TRUE(fresh.CreateKey(Root(key)));
      // With -1 the value is left out altogether, which tests a missing value apart from a stored
      // 0.
      if (disabled >= 0) {
        ASSERT_TRUE(fresh.SetDword(Root(key), "ChatDisabled", DWORD(disabled)));
      }
    }
    CMyPropertyPage6_Nick page;
    EXPECT_EQ(page.useRegisteredNicks, c.provides) << c.links.size();
  }
  // Makes the fixture's registry the current one again after the cases have put theirs in its
  // place.
  registry.Use();
}

// One page goes through the life of an entry, and the steps depend on their order: the key found
// after the first add is the one edited and deleted later, and the key count includes what earlier
// steps left.
TEST_F(NicknamesTest, AddEditDeleteAndTheStamps) {
  CMyPropertyPage6_Nick page;
  page.InitDialog();
  // The clock must be set before OnAdd, since both the key's name and the three stamps come from
  // it.
  now = 1700000100;
  page.runNickDialog = Answer("Tamsin", "lantern");
  page.OnAdd();
  const std::string key = KeyOf("Tamsin");
  // Only the start of the name is compared, so more may follow the time. Had the nickname not been
  // stored, key would be empty and the test would stop here.
  ASSERT_EQ(key.rfind("RN1700000100", 0), 0u);
  for (const char* value : {"ChatConfigTime", "ChatCreateTime", "ChatLastUsed"})
    EXPECT_EQ(registry.GetDword(Nick(key), value), 1700000100u) << value;
  EXPECT_EQ(registry.GetString(Nick(key), "ChatPasswd"), "lantern");
  EXPECT_EQ(registry.GetDword(Nick(key), "ChatAdmin"), 0u);

  // Refusals, each leaving no key behind.
  const std::vector<std::pair<std::function<bool(CRegNickDlg&)>, std::string>> refused = {
      {Answer("", "x"), "Nickname cannot be blank"},
      {Answer("Rook", ""), "Password cannot be blank"},
      {Answer("Tamsin", "x"), "This nickname is already present in the list"},
      {Answer("9lives", "x"), "Nickname is not valid. Must conform to normal nickname naming rules"},
      {Answer("two words", "x"), "Nickname is not valid. Must conform to normal nickname naming rules"},
      {Answer("Rook", "a\nb"), "The password may not contain control characters"},
  };
  // The six answers run against the same list, so the repeated Tamsin is refused only because the
  // first add succeeded.
  for (const auto& [answer, message] : refused) {
    page.runNickDialog = answer;
    page.OnAdd();
    EXPECT_EQ(messages.Last(), message);
  }
  // Registered over IRC after the list was filled: refused from the
  // registry, and the stamped key is not left behind.
  ASSERT_TRUE(registry.SetString(Nick("RN1"), "ChatUid", "Late"));
  page.runNickDialog = Answer("Late", "x");
  page.OnAdd();
  EXPECT_EQ(messages.Last(), "That nickname is already present in the registry");
  // The two keys are Tamsin's and RN1. A key left behind by one of the refusals would make it
  // three or more.
  EXPECT_EQ(registry.SubKeys(Root("ChatNicks")).size(), 2u);
  EXPECT_EQ(page.nickList.lines(), (std::vector<std::string>{"Tamsin"}));

  // Stored as administrator and operator: only Administrator shows, and OK
  // writes both back; a rename keeps the key.
  ASSERT_TRUE(registry.SetDword(Nick(key), "ChatIRCOp", 1));
  ASSERT_TRUE(registry.SetDword(Nick(key), "ChatAdmin", 1));
  // The dialog's answer below never touches this value, so finding it unchanged afterwards shows
  // that an edit updates the key in place instead of writing it anew.
  ASSERT_TRUE(registry.SetString(Nick(key), "ChatOriginator", "t!t@h"));
  page.nickList.Select(page.nickList.Find("Tamsin"));
  // A hundred seconds later, so that the stamps can be told apart: the edit moves ChatConfigTime
  // to 1700000200 and leaves ChatCreateTime at 1700000100.
  now = 1700000200;
  page.runNickDialog = [](CRegNickDlg& dialog) {
    dialog.OnShowWindow();
    EXPECT_TRUE(dialog.AdministratorShown());
    EXPECT_FALSE(dialog.OperatorShown());
    dialog.nickname = "Tamsyn";
    return dialog.OnOK();
  };
  page.OnEdit();
  EXPECT_EQ(KeyOf("Tamsyn"), key);
  EXPECT_EQ(registry.GetDword(Nick(key), "ChatIRCOp"), 1u);
  EXPECT_EQ(registry.GetDword(Nick(key), "ChatAdmin"), 1u);
  EXPECT_EQ(registry.GetDword(Nick(key), "ChatConfigTime"), 1700000200u);
  EXPECT_EQ(registry.GetDword(Nick(key), "ChatCreateTime"), 1700000100u);
  EXPECT_EQ(registry.GetString(Nick(key), "ChatOriginator"), "t!t@h");
  EXPECT_EQ(page.nickList.lines(), (std::vector<std::string>{"Tamsyn"}));

  // The page's OK stamps ChatNicks; a changed services choice while the
  // server runs asks for a restart.
  ircRunning = true;
  // With no server connection configured the page began with local services, so this is a real
  // change for OnOK to report.
  page.OnHubServices();
  page.OnOK();
  EXPECT_EQ(messages.Last(), "You must re-start your server in order for these changes to take effect");
  EXPECT_EQ(registry.GetDword(Root("ChatNicks"), "ChatConfigTime"), 1700000200u);

  // Delete takes the host masks along.
  ASSERT_TRUE(registry.SetString(Nick(key) + "\\ChatNicksHosts\\NH1", "ChatUserid", "t"));
  // Late was never put in the list, so index 0 is Tamsyn, and the count falls to 0 although RN1 is
  // still in the registry.
  page.nickList.Select(0);
  page.OnDelete();
  EXPECT_FALSE(registry.KeyExists(Nick(key)));
  EXPECT_EQ(page.nickList.Count(), 0);
}

// The two handlers do the excluding: turning one flag on clears the other, and turning one off
// sets neither. Loading does not exclude, which is why an entry stored with both flags keeps both
// through an edit.
TEST(RegisteredNickDialog, OperatorAndAdministratorExcludeEachOther) {
  CRegNickDlg dialog;
  dialog.OnOperator(true);
  EXPECT_TRUE(dialog.OperatorShown());
  dialog.OnAdministrator(true);
  EXPECT_FALSE(dialog.operatorFlag);
  EXPECT_TRUE(dialog.AdministratorShown());
  dialog.OnOperator(true);
  EXPECT_FALSE(dialog.administratorFlag);
  dialog.OnOperator(false);
  EXPECT_FALSE(dialog.operatorFlag || dialog.administratorFlag);
}

// Ten thousand registered nicknames: the page lists them sorted. The time
// is printed for the record, not judged.
TEST_F(NicknamesTest, TenThousandNicknamesOpenSorted) {
  // Qt needs its application object before the first widget, and the sheet window is one.
  EditorApp();
  {
    // All ten thousand writes go into one transaction, and the block ends it before the page reads
    // the entries.
    registry::Transaction batch;
    for (int i = 0; i < 10000; ++i) {
      // 7919 shares no factor with 10000, so each number from 0 to 9999 comes up exactly once, out
      // of order: i = 0, 1, 2 give 00000, 07919, 05838. Even i get a capital U, and since 7919 is
      // odd these are the even numbers.
      const std::string nick = Format("user%05d", (i * 7919) % 10000);
      registry.SetString(Nick(Format("RN%d", i)), "ChatUid", i % 2 ? nick : "U" + nick.substr(1));
    }
    ASSERT_TRUE(batch.Commit());
  }
  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(window.SelectPage(&sheet.nicknames));
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("Nicknames page with 10000 nicknames opened in %.3f s\n", seconds);
  auto* list = window.ViewOf(&sheet.nicknames)->findChild<QListWidget*>("nicknames");
  ASSERT_EQ(list->count(), 10000);
  // Strictly less also rules out duplicates. Upper and lower case alternate in the right order,
  // User00000 before user00001; a plain byte comparison would put User00002 second and fail here.
  for (int i = 1; i < list->count(); ++i)
    ASSERT_LT(CompareNoCase(list->item(i - 1)->text().toStdString(), list->item(i)->text().toStdString()), 0) << i;
  EXPECT_EQ(list->item(0)->text(), "User00000");
}

TEST_F(NicknamesTest, WidgetsOfThePageAndTheDialog) {
  EditorApp();
  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  ASSERT_TRUE(window.SelectPage(&sheet.nicknames));
  auto* view = window.ViewOf(&sheet.nicknames);
  EXPECT_TRUE(view->findChild<QRadioButton*>("localServices")->isChecked());
  // click() is used instead of setChecked() so that the button's clicked signal fires as it would
  // for a user.
  view->findChild<QRadioButton*>("hubServices")->click();
  EXPECT_FALSE(view->findChild<QPushButton*>("add")->isEnabled());
  EXPECT_FALSE(view->findChild<QCheckBox*>("usersRegister")->isEnabled());
  EXPECT_TRUE(view->findChild<QCheckBox*>("required")->isEnabled());
  // Local services must be chosen again, because click() does nothing on a disabled button and Add
  // is needed further down.
  view->findChild<QRadioButton*>("localServices")->click();
  auto* maximum = view->findChild<QLineEdit*>("maximum");
  // A negative number passes, as this field has to be an integer but has no lower limit at 0. Text
  // that is no number makes FromControls return false with a message.
  maximum->setText("-5");
  EXPECT_TRUE(view->FromControls());
  EXPECT_EQ(sheet.nicknames.maxNicks, -5);
  maximum->setText("many");
  EXPECT_FALSE(view->FromControls());
  EXPECT_EQ(messages.Last(), "Please enter an integer.");
  maximum->setText("1000");

  // The runner has to be set before Add is clicked, as the dialog is run within that click. It
  // fills the fields, accepts, and returns the result that exec() would have given.
  config::SetDialogRunner([](QDialog& dialog) {
    EXPECT_EQ(dialog.findChild<QLineEdit*>("password")->echoMode(), QLineEdit::Password);
    dialog.findChild<QLineEdit*>("nickname")->setText("Wren");
    dialog.findChild<QLineEdit*>("password")->setText("secret");
    dialog.findChild<QCheckBox*>("operator")->click();
    dialog.accept();
    return dialog.result();
  });
  view->findChild<QPushButton*>("add")->click();
  const std::string key = KeyOf("Wren");
  ASSERT_FALSE(key.empty());
  EXPECT_EQ(registry.GetDword(Nick(key), "ChatIRCOp"), 1u);
  EXPECT_EQ(view->findChild<QListWidget*>("nicknames")->count(), 1);
}

// ---- Community ---------------------------------------------------------------

class CommunityTest : public Editor2Test {};

TEST_F(CommunityTest, DefaultsExclusionWarningsAndTheSavedValues) {
  EditorApp();
  ASSERT_TRUE(registry.SetDword(Root("ChatServer"), "ChatNetStyle", 0));
  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  ASSERT_TRUE(window.SelectPage(&sheet.community));
  auto* view = window.ViewOf(&sheet.community);
  auto* publish = view->findChild<QCheckBox*>("publish");
  auto* bySchedule = view->findChild<QCheckBox*>("bySchedule");
  auto* startHour = view->findChild<QLineEdit*>("startHour");
  auto* endHour = view->findChild<QLineEdit*>("endHour");
  auto* endMinutes = view->findChild<QLineEdit*>("endMinutes");
  EXPECT_TRUE(publish->isChecked());
  EXPECT_FALSE(bySchedule->isChecked());
  EXPECT_FALSE(startHour->isEnabled());
  EXPECT_TRUE(view->findChild<QCheckBox*>("weekdays")->isChecked());
  EXPECT_FALSE(view->findChild<QComboBox*>("category")->isVisible());

  bySchedule->click();
  EXPECT_FALSE(publish->isChecked());
  EXPECT_TRUE(startHour->isEnabled());
  publish->click();
  EXPECT_FALSE(bySchedule->isChecked());
  // Publishing and the schedule exclude each other, but neither is required: this second click
  // leaves both off, and "unlisted" is then disabled.
  publish->click();
  EXPECT_FALSE(view->findChild<QCheckBox*>("unlisted")->isEnabled());
  // Leaves the schedule on, which the values checked after saving depend on: ChatPublishBySched 1
  // and ChatPublish 0.
  bySchedule->click();

  // Warnings as the text changes; the text stays as typed.
  messages.texts.clear();
  // Typed one character at a time, as textEdited reports typing.
  auto type = [](QLineEdit* edit, const std::string& text) {
    edit->clear();
    // setText() does not emit textEdited, so it is emitted by hand for each prefix. "13" is seen
    // as "1", which is valid, and then as "13", which warns; "75" likewise warns only at its
    // second digit.
    for (std::size_t n = 1; n <= text.size(); ++n) {
      edit->setText(QString::fromStdString(text.substr(0, n)));
      emit edit->textEdited(edit->text());
    }
  };
  type(endHour, "13");
  type(endMinutes, "75");
  // The hour is filled and emptied without a signal, so only the emit below reports an edit. An
  // empty hour counts as out of range and gives the third warning.
  startHour->setText("7");
  startHour->clear();
  emit startHour->textEdited("");
  EXPECT_EQ(messages.texts, (std::vector<std::string>{"Not a valid time value. Must be between 1 and 12",
                                                      "Not a valid time value. Must be between 0 and 59",
                                                      "Not a valid time value. Must be between 1 and 12"}));
  view->findChild<QRadioButton*>("endPM")->click();
  // Accepting comes first, so that the pages hold what the controls show when WriteConfiguration
  // stores them.
  window.accept();
  ASSERT_TRUE(config::WriteConfiguration(sheet, ""));
  const std::string admin = Root("ChatAdmin");
  // What was only warned about while typing is replaced by the time it is saved: end hour 13
  // becomes 10, end minutes 75 become 0, and the empty start hour becomes 5.
  EXPECT_EQ(registry.GetDword(admin, "ChatEndHrs"), 10u);
  EXPECT_EQ(registry.GetDword(admin, "ChatEndMins"), 0u);
  EXPECT_EQ(registry.GetDword(admin, "ChatStartHrs"), 5u);
  EXPECT_EQ(registry.GetDword(admin, "ChatEndPM"), 1u);
  EXPECT_EQ(registry.GetDword(admin, "ChatPublishBySched"), 1u);
  EXPECT_EQ(registry.GetDword(admin, "ChatPublish"), 0u);
  EXPECT_EQ(registry.GetString(admin, "ChatClass"), "General");
}

TEST_F(CommunityTest, StoredValuesShownAndCarriedThrough) {
  EditorApp();
  const std::string admin = Root("ChatAdmin");
  ASSERT_TRUE(registry.SetDword(admin, "ChatStartHrs", 7));
  ASSERT_TRUE(registry.SetDword(admin, "ChatStartMins", 5));
  ASSERT_TRUE(registry.SetDword(admin, "ChatStartPM", 1));
  ASSERT_TRUE(registry.SetString(admin, "ChatComment", "line one\r\nline two"));
  // Each pair is the class stored and the class expected after saving. Technology survives the
  // round trip, while Knitting does not.
  for (const auto& [stored, saved] : std::vector<std::pair<std::string, std::string>>{
           {"Technology", "Technology"}, {"Knitting", ""}, {"", "General"}}) {
    ASSERT_TRUE(registry.SetString(admin, "ChatClass", stored));
    // A new sheet in each round reads the registry afresh, so the hour and the comment pass
    // through three loads and saves in all.
    CMyPropertySheet sheet;
    ConfigSheetWindow window(sheet);
    ASSERT_TRUE(window.SelectPage(&sheet.community));
    auto* view = window.ViewOf(&sheet.community);
    // Hours are padded with a space and minutes with a zero. The padded " 7" must still be read
    // back as 7, which the last check of the round confirms.
    EXPECT_EQ(view->findChild<QLineEdit*>("startHour")->text(), " 7");
    EXPECT_EQ(view->findChild<QLineEdit*>("startMinutes")->text(), "05");
    EXPECT_TRUE(view->findChild<QRadioButton*>("startPM")->isChecked());
    window.accept();
    ASSERT_TRUE(config::WriteConfiguration(sheet, ""));
    EXPECT_EQ(registry.GetString(admin, "ChatClass"), saved) << stored;
    EXPECT_EQ(registry.GetString(admin, "ChatComment"), "line one\r\nline two");
    EXPECT_EQ(registry.GetDword(admin, "ChatStartHrs"), 7u);
  }
}

// ---- Web -----------------------------------------------------------------------

class WebTest : public Editor2Test {
 protected:
  // Path names the data directory, and themes are looked for in Data/Themes below it. This has to
  // be ready before a sheet is made, since the sheet's web page has its themesFolder from
  // construction on.
  void SetUp() override {
    ASSERT_TRUE(registry.SetString(Root(), "Path", data.path()));
    themes = data.path() + "/Data/Themes";
    ASSERT_EQ(system(("mkdir -p '" + themes + "'").c_str()), 0);
    // Blue and green are to be offered; the name with a leading dot is to be skipped.
    for (const char* name : {"Blue", "green", ".hidden"}) ASSERT_EQ(mkdir((themes + "/" + name).c_str(), 0700), 0);
    // Adding the zero byte as a character keeps it and the tail in the file. The description must
    // end at that byte, giving just "Calm blue pages".
    WriteFile(themes + "/Blue.txt", std::string("Calm blue pages") + '\0' + "hidden tail");
    WriteFile(themes + "/Note.txt", "a file, not a theme");
    // A link out of the data directory is never offered.
    ASSERT_EQ(mkdir(outside.File("Escape").c_str(), 0700), 0);
    ASSERT_EQ(symlink(outside.File("Escape").c_str(), (themes + "/Escape").c_str()), 0);
    WriteFile(outside.File("secret.txt"), "outside");
    // The theme green itself is a real folder and is offered, but its description is a link out of
    // the data directory and must not be shown.
    ASSERT_EQ(symlink(outside.File("secret.txt").c_str(), (themes + "/green.txt").c_str()), 0);
  }
  TempDir data;
  TempDir outside;
  std::string themes;
};

TEST_F(WebTest, ThemesDescriptionsAndTheSavedTheme) {
  // No theme is called exactly "blu", yet Blue ends up selected. The shortened name also makes the
  // later check sharper: if saving wrote the selected theme, "Blue" would be found instead.
  ASSERT_TRUE(registry.SetString(Root("HTTP"), "Theme", "blu"));
  // Port 0 is how a disabled web server is stored: the page comes up with disableWeb set, and
  // enabling it again supplies port 8000.
  ASSERT_TRUE(registry.SetDword(Root("HTTP"), "Port", 0));
  CMyPropertySheet sheet;
  EXPECT_EQ(sheet.web.themesFolder, themes);
  sheet.web.InitDialog();
  EXPECT_EQ(sheet.web.themes, (std::vector<std::string>{"Blue", "green"}));
  EXPECT_EQ(sheet.web.selectedTheme, 0);
  EXPECT_EQ(sheet.web.themeInfo, "Calm blue pages");
  sheet.web.OnThemeChange(1);
  EXPECT_EQ(sheet.web.themeInfo, "No Description for theme");  // its file leads outside
  EXPECT_TRUE(sheet.web.disableWeb);
  sheet.web.OnDisableWeb(false);
  EXPECT_EQ(sheet.web.port, 8000);
  // Must come before WriteConfiguration, or the General page would still have its own port to
  // write.
  sheet.web.GiveToGeneral();
  sheet.web.OnOK();
  // The page hands its port to the General page, which writes it; the
  // theme is the page's own and is stored by nothing.
  ASSERT_TRUE(config::WriteConfiguration(sheet, ""));
  EXPECT_EQ(registry.GetString(Root("HTTP"), "Theme"), "blu");
  EXPECT_EQ(registry.GetDword(Root("HTTP"), "Port"), 8000u);
  ircRunning = true;
  sheet.web.OnPortKillFocus();
  EXPECT_EQ(messages.Last(), "Loquorium must be restarted in order for PORT changes to take effect");
}

// The page is never one of the sheet's tabs; made on its own, its controls
// show and check its fields.
TEST_F(WebTest, ThePageOnItsOwn) {
  EditorApp();
  ASSERT_TRUE(registry.SetString(Root("HTTP"), "Channel", "Lobby"));
  ASSERT_TRUE(registry.SetDword(Root("HTTP"), "Port", 8080));
  CMyPropertySheet sheet;
  const std::vector<std::string> tabs = sheet.TabCaptions();
  EXPECT_EQ(std::count(tabs.begin(), tabs.end(), "Web"), 0);
  // InitDialog finds the themes and ToControls then copies the fields into the widgets, so the
  // order matters for the two entries expected in the combo box.
  sheet.web.InitDialog();
  WebPageView view(sheet.web);
  view.ToControls();
  auto* port = view.findChild<QLineEdit*>("port");
  EXPECT_EQ(port->text(), "8080");
  EXPECT_EQ(view.findChild<QLineEdit*>("defaultRoom")->text(), "Lobby");
  EXPECT_EQ(view.findChild<QComboBox*>("themes")->count(), 2);
  view.findChild<QComboBox*>("themes")->setCurrentIndex(0);
  EXPECT_EQ(view.findChild<QLabel*>("themeInfo")->text(), "Calm blue pages");
  // 70000 is above the highest port, 65535, so FromControls refuses it with a message. A valid
  // port entered afterwards is taken as usual.
  port->setText("70000");
  EXPECT_FALSE(view.FromControls());
  EXPECT_EQ(messages.Last(), "Please enter an integer between 0 and 65535.");
  port->setText("8123");
  EXPECT_TRUE(view.FromControls());
  EXPECT_EQ(sheet.web.port, 8123);
}

}  // namespace

namespace {

// Cancel of the sheet after the pages of this set were shown and edited:
// no sheet-wide value and no stamp is written (the item dialogs' own
// entries stay, as they were written when those dialogs closed).
TEST_F(NicknamesTest, CancelOfTheSheetWritesAndStampsNothing) {
  EditorApp();
  // An old, known stamp, so that a new one written by the editor would show.
  ASSERT_TRUE(registry.SetDword(Root(), "ChatConfigTime", 1600000000));
  // Called from within RunConfigurationEditor. Only the sheet is acted on; another dialog would
  // just hand back its result untouched.
  config::SetDialogRunner([&](QDialog& dialog) -> int {
    if (dialog.objectName() == "configSheet") {
      auto& window = static_cast<ConfigSheetWindow&>(dialog);
      // The editor makes the sheet itself, so the test can reach it only through theApp while the
      // editor runs.
      CMyPropertySheet& sheet = *static_cast<CMyPropertySheet*>(theApp.propertySheet);
      for (ConfigPage* page : std::vector<ConfigPage*>{&sheet.operators, &sheet.rooms, &sheet.nicknames,
                                                        &sheet.community})
        EXPECT_TRUE(window.SelectPage(page)) << page->caption;
      // Changes on two pages make sure that there is something to save, so that missing values
      // afterwards are due to Cancel.
      window.ViewOf(&sheet.nicknames)->findChild<QRadioButton*>("hubServices")->click();
      window.ViewOf(&sheet.community)->findChild<QCheckBox*>("bySchedule")->click();
      dialog.reject();
    }
    return dialog.result();
  });
  EXPECT_FALSE(config::RunConfigurationEditor(false));
  // Takes the runner out again so that it does not answer dialogs opened later in the same
  // process.
  config::SetDialogRunner(nullptr);
  EXPECT_EQ(registry.GetDword(Root(), "ChatConfigTime"), 1600000000u);
  // Existence is checked instead of the number, because a zero written by the editor would be a
  // write too.
  EXPECT_FALSE(registry.ValueExists(Root("ChatNicks"), "ChatConfigTime"));
  EXPECT_FALSE(registry.ValueExists(Root("ChatNicks"), "ChatUseRegNicks"));
  EXPECT_FALSE(registry.ValueExists(Root("ChatAdmin"), "ChatPublishBySched"));
  EXPECT_FALSE(registry.ValueExists(Root("HTTP"), "Theme"));
}

}  // namespace
