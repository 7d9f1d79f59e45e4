// The editor's windows, offscreen, driven through their widgets.
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QCheckBox>

#include "console/config_driver.h"
#include "console/config_sheet_window.h"
#include "console/property_sheet.h"
#include "tests/console/editor_fixture.h"

namespace {

// Exercises the property sheet's window by finding widgets by object name, typing and clicking,
// then checks the window, the sheet's fields, the recorded messages and the registry. A test seeds
// the registry first, because the sheet and window start from it. Clicks that open a dialog run
// the installed dialog runner before they return, so the runner must be in place before the click
// and its effects can be checked right after. Find reports a missing widget as a failure but still
// returns null, so a caller that dereferences the result would crash.
template <typename T>
T* Find(QWidget& in, const char* name) {
  T* found = in.findChild<T*>(name);
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// Presses OK; a dialog that refused stays open and is cancelled here.
int PressOk(QDialog& dialog) {
  dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
  // This test of visibility works only because OnDialogs shows the dialog before filling it. On a
  // dialog never shown, a refused OK would look like a closed one.
  if (dialog.isVisible()) {
    dialog.reject();
    // Differs from QDialog::Rejected, which is 0, so results can tell a refused OK from a dialog
    // that closed with a cancel.
    return -1;  // refused
  }
  return dialog.result();
}

// The application object must exist before a test body creates a widget, so the constructor makes
// it. The base class clears the dialog runner when the test ends, which matters because the runner
// holds this fixture's pointer.
class EditorWidgetsTest : public EditorTest {
 protected:
  EditorWidgetsTest() { EditorApp(); }
  // Runs every dialog with fill, then OK; records what OK gave.
  void OnDialogs(std::function<void(QDialog&)> fill) {
    // fill is copied into the runner, but whatever it captures by reference stays with the test.
    // That lets a test change a local string between clicks and have the next dialog typed with
    // the new value.
    config::SetDialogRunner([this, fill](QDialog& dialog) {
      dialog.show();
      fill(dialog);
      const int result = PressOk(dialog);
      results.push_back(result);
      // The editor gets an ordinary dialog code: the -1 of a refused OK becomes Rejected, so
      // nothing from that dialog is taken over.
      return result == QDialog::Accepted ? int(QDialog::Accepted) : int(QDialog::Rejected);
    });
  }
  // One entry per dialog run, in order, until the test ends; installing another fill does not
  // clear it.
  std::vector<int> results;
};

TEST_F(EditorWidgetsTest, TabsTitleAndTheFirstConfiguration) {
  // The registry is still empty here, which is what makes this a first configuration with Cancel
  // disabled.
  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  EXPECT_EQ(window.windowTitle(), "Loquorium Properties");
  EXPECT_TRUE(window.windowFlags() & Qt::WindowContextHelpButtonHint);
  QStringList tabs;
  for (int i = 0; i < window.tabs()->count(); ++i) tabs << window.tabs()->tabText(i);
  EXPECT_EQ(tabs.join(","), "General,Client,Operators,Servers,Security,Community,Rooms,Nicknames");
  // No Apply and no Help.
  EXPECT_EQ(window.buttons()->buttons().size(), 2);
  EXPECT_FALSE(window.buttons()->button(QDialogButtonBox::Cancel)->isEnabled());
  EXPECT_EQ(window.buttons()->button(QDialogButtonBox::Ok)->text(), "Close");
  window.reject();  // a first configuration cannot be left unsaved
  EXPECT_EQ(window.result(), 0);
  EXPECT_EQ(Find<QLineEdit>(window, "description")->text(), "Chat Server");
}

TEST_F(EditorWidgetsTest, CancelWritesNothing) {
  // Without a configured server Cancel would be disabled, as in the test above, and clicking a
  // disabled button does nothing.
  ASSERT_TRUE(registry.SetString(Root("ChatServer"), "ChatUid", "Configured"));
  config::SetDialogRunner([](QDialog& dialog) {
    dialog.show();
    dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Cancel)->click();
    return dialog.result();
  });
  EXPECT_FALSE(config::RunConfigurationEditor(false));
  // A save stamps ChatConfigTime, so its absence shows that no save took place.
  EXPECT_FALSE(registry.ValueExists(Root(), "ChatConfigTime"));
  EXPECT_FALSE(registry.ValueExists(Root("IRC"), "Ports"));
}

TEST_F(EditorWidgetsTest, AdvancedOptionsThroughTheirWidgets) {
  ASSERT_TRUE(registry.SetString(Root("ChatServer"), "ChatUid", "Configured"));
  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  // Captured by reference below, so each click on the button types the values as they stand at
  // that moment.
  std::string limitText = "abc", webText = "8001";
  OnDialogs([&](QDialog& dialog) {
    ASSERT_EQ(dialog.objectName(), "advancedOptions");
    Find<QCheckBox>(dialog, "limit")->click();
    // Holds on each of the four runs: a refused dialog is cancelled and leaves the sheet without a
    // limit, so the next dialog opens with the box clear and the click fills in 99999 again.
    EXPECT_EQ(Find<QLineEdit>(dialog, "limitEdit")->text(), "99999");
    Find<QLineEdit>(dialog, "limitEdit")->setText(QString::fromStdString(limitText));
    Find<QLineEdit>(dialog, "webPort")->setText(QString::fromStdString(webText));
    Find<QLineEdit>(dialog, "chatPorts")->setText("6670,6671");
  });
  QPushButton* advanced = Find<QPushButton>(window, "advanced");
  advanced->click();
  EXPECT_EQ(messages.Last(), "Please enter an integer.");
  // -3 is an integer, so it passes the check that "abc" failed and is stopped by the range
  // instead.
  limitText = "-3";
  advanced->click();
  EXPECT_EQ(messages.Last(), "Please enter an integer between 0 and 999999.");
  // The limit is now valid, which leaves the web port as the one bad field: 70000 is above 65535.
  limitText = "50";
  webText = "70000";
  advanced->click();
  EXPECT_EQ(messages.Last(), "Please enter an integer between 0 and 65535.");
  webText = "8001";
  advanced->click();
  // Three refused attempts and then the accepted one; the sheet's fields below hold the values of
  // that last run.
  EXPECT_EQ(results, (std::vector<int>{-1, -1, -1, QDialog::Accepted}));
  EXPECT_EQ(sheet.general.connectionLimit, 50);
  EXPECT_EQ(sheet.general.webPort, 8001);
  EXPECT_EQ(sheet.general.chatPorts, "6670,6671");

  // IRCD only takes the Rooms and Nicknames tabs away.
  OnDialogs([](QDialog& dialog) {
    Find<QCheckBox>(dialog, "ircdOnly")->click();
    EXPECT_FALSE(Find<QCheckBox>(dialog, "disableWeb")->isEnabled());
    EXPECT_EQ(Find<QLineEdit>(dialog, "webPort")->text(), "0");
  });
  advanced->click();
  // The eight tabs of a new window less Rooms and Nicknames.
  EXPECT_EQ(window.tabs()->count(), 6);
}

TEST_F(EditorWidgetsTest, LeavingATabWithABadValueKeepsIt) {
  ASSERT_TRUE(registry.SetString(Root("ChatServer"), "ChatUid", "Configured"));
  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  Find<QLineEdit>(window, "serverName")->setText("no_dots");
  // Changing the page validates the one being left, so the underscore keeps the General tab
  // current at index 0.
  EXPECT_FALSE(window.SelectPage(&sheet.client));
  EXPECT_EQ(window.tabs()->currentIndex(), 0);
  EXPECT_EQ(messages.Last(), "The server name may not contain underscores (\"_\")");
  Find<QLineEdit>(window, "serverName")->setText("irc.example.net");
  EXPECT_TRUE(window.SelectPage(&sheet.client));
  EXPECT_TRUE(sheet.client.initialized);
}

TEST_F(EditorWidgetsTest, ClientClassAddAndEditThroughTheDialog) {
  ASSERT_TRUE(registry.SetString(Root("ChatServer"), "ChatServerName", "irc.test.net"));
  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  ASSERT_TRUE(window.SelectPage(&sheet.client));
  QWidget& page = *window.ViewOf(&sheet.client);
  QListWidget* list = Find<QListWidget>(page, "classes");
  EXPECT_EQ(list->count(), 1);
  EXPECT_FALSE(Find<QPushButton>(page, "edit")->isEnabled());

  // -5 is below the lower bound of 0, so the first click on add is refused; the second runs the
  // same fill with 45.
  std::string ping = "-5";
  OnDialogs([&](QDialog& dialog) {
    EXPECT_EQ(Find<QLineEdit>(dialog, "password")->echoMode(), QLineEdit::Password);
    Find<QLineEdit>(dialog, "className")->setText("Friends");
    Find<QLineEdit>(dialog, "fromHost")->setText("*.friends.example");
    Find<QLineEdit>(dialog, "ping")->setText(QString::fromStdString(ping));
  });
  Find<QPushButton>(page, "add")->click();
  EXPECT_EQ(messages.Last(), "Please enter an integer between 0 and 9999.");
  ping = "45";
  Find<QPushButton>(page, "add")->click();
  // One line was there at the start and one was added by the accepted dialog; the refused attempt
  // left none behind.
  EXPECT_EQ(list->count(), 2);
  EXPECT_EQ(list->item(0)->text(), "Friends");
  // The class is in the registry as soon as its dialog is accepted, without OK on the sheet, under
  // a key named after the class.
  EXPECT_EQ(registry.GetString(Root("ChatClient\\Friends"), "ChatHostName"), "*.friends.example");
  EXPECT_EQ(registry.GetDword(Root("ChatClient\\Friends"), "ChatPingFreq"), 45u);

  list->setCurrentRow(0);
  EXPECT_TRUE(Find<QPushButton>(page, "edit")->isEnabled());
  // Friends stands at row 0, ahead of the line that was there first, so this deletes the new
  // class.
  Find<QPushButton>(page, "delete")->click();
  EXPECT_EQ(list->count(), 1);
  EXPECT_EQ(list->currentRow(), 0);  // the line now at the index
  EXPECT_FALSE(registry.KeyExists(Root("ChatClient\\Friends")));
}

TEST_F(EditorWidgetsTest, ServerConnectionDialogWidgets) {
  ASSERT_TRUE(registry.SetString(Root("ChatServer"), "ChatServerName", "irc.test.net"));
  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  ASSERT_TRUE(window.SelectPage(&sheet.servers));
  QWidget& page = *window.ViewOf(&sheet.servers);
  EXPECT_FALSE(Find<QPushButton>(page, "hubAdd")->isEnabled());  // Simple
  OnDialogs([](QDialog& dialog) {
    EXPECT_FALSE(Find<QLineEdit>(dialog, "hostName")->isEnabled());
    Find<QCheckBox>(dialog, "allowConnectOut")->click();
    EXPECT_TRUE(Find<QLineEdit>(dialog, "hostName")->isEnabled());
    // Allowing outgoing connections enables the host name but not yet the frequency.
    EXPECT_FALSE(Find<QLineEdit>(dialog, "frequency")->isEnabled());
    Find<QLineEdit>(dialog, "connectionName")->setText("Beta");
    Find<QCheckBox>(dialog, "disabled")->click();
    // Ticking the box appends the marker to the name itself, so the state is part of the
    // connection's name and of the registry key checked at the end.
    EXPECT_EQ(Find<QLineEdit>(dialog, "connectionName")->text(), "Beta*DISABLED*");
    Find<QLineEdit>(dialog, "serverName")->setText("beta.example");
    Find<QLineEdit>(dialog, "hostName")->setText("127.0.0.1");
    // Outside 1 to 65535, while the fields around it are filled in, so the message below is about
    // the port. Unlike the web port, this one does not accept 0.
    Find<QLineEdit>(dialog, "port")->setText("70000");
    Find<QLineEdit>(dialog, "passwordSent")->setText("s");
    Find<QLineEdit>(dialog, "passwordExpected")->setText("e");
  });
  Find<QPushButton>(page, "serverAdd")->click();
  EXPECT_EQ(messages.Last(), "Please enter an integer between 1 and 65535.");
  EXPECT_FALSE(registry.KeyExists(Root("ChatServers\\Beta*DISABLED*")));
}

}  // namespace

// The leak checker's suppressions for the desktop's libraries come with the
// console library itself.
