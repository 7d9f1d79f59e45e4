// Pictures of the Operators, Rooms, Nicknames, Community and Web pages and
// of their dialogs as a person sees them: this program runs itself again on
// a private X server (Xvfb) and grabs each window into a PNG below the
// build folder (editor2_screenshots/).
#include <QDialog>
#include <QPushButton>

#include "console/config_sheet_window.h"
#include "console/config_view.h"
#include "console/page_web_view.h"
#include "console/property_sheet.h"
#include "tests/console/editor_fixture.h"
#include "tests/console/screenshot_fixture.h"

namespace {

TEST(Editor2Screenshots, EachPageUnderXvfb) {
  GrabUnderXvfb(140, "Editor2Screenshots.Grab", "LOQ_EDITOR2_SHOTS", ShotFolder("editor2_screenshots"),
                {"operators", "rooms", "nicknames", "community", "web", "operator", "operator_hostname",
                 "registered_room", "room_moderator", "registered_nickname"});
}

// The child run: only on the X server the test above started.
TEST(Editor2Screenshots, Grab) {
  const char* folder = std::getenv("LOQ_EDITOR2_SHOTS");
  if (folder == nullptr) GTEST_SKIP() << "runs as the child of EachPageUnderXvfb";
  EditorApp();
  TempRegistry registry;
  TempDir data;
  const std::string root = TempRegistry::ConfigPath();
  ASSERT_TRUE(registry.SetString(root, "Path", data.path()));
  ASSERT_EQ(system(("mkdir -p '" + data.path() + "/Data/Themes/Blue' '" + data.path() + "/Data/Themes/Sand'").c_str()),
            0);
  WriteFile(data.path() + "/Data/Themes/Blue.txt", "Calm blue pages with white text.");
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("HTTP"), "Theme", "Blue"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "irc.example.net"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatOper\\Boss"), "ChatPasswd", "secret"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatOper\\Boss\\ChatOhosts\\OH1"), "ChatUid", "boss"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatOper\\Boss\\ChatOhosts\\OH1"), "ChatHostName",
                                 "*.example.net"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatChans\\RC1"), "ChatUid", "#lobby"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatChans\\RC1"), "ChatMode", "+ntl 50"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatChans\\RC1"), "ChatTopic", "Welcome"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatChans\\RC1\\ChatAutoOp\\AO1"), "ChatUid", "ada"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN1"), "ChatUid", "tamsin"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatNicks\\RN1"), "ChatPasswd", "lantern"));
  ASSERT_TRUE(registry.SetDword(TempRegistry::ConfigPath("ChatAdmin"), "ChatStartHrs", 7));
  MessageRecorder messages;
  config::ResetHost();
  config::Host().canBindPort80 = [](const std::string&) { return false; };

  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  window.show();
  // A dialog that opens another (Operator, Registered Room) is pictured
  // first, then opens its inner one.
  PictureEachDialog(folder,
                    {{"operator", "operator"},
                     {"operatorHostname", "operator_hostname"},
                     {"registeredRoom", "registered_room"},
                     {"roomModerator", "room_moderator"},
                     {"registeredNickname", "registered_nickname"}},
                    [](QDialog& dialog) {
                      if (dialog.objectName() == "operator" || dialog.objectName() == "registeredRoom")
                        dialog.findChild<QPushButton*>("add")->click();
                    });
  ASSERT_NO_FATAL_FAILURE(PicturePages(folder, window,
                                       {{&sheet.operators, "operators"},
                                        {&sheet.rooms, "rooms"},
                                        {&sheet.nicknames, "nicknames"},
                                        {&sheet.community, "community"}}));
  {
    // The web page is no tab of the sheet; it is shown on its own.
    sheet.web.InitDialog();
    WebPageView web(sheet.web);
    web.ToControls();
    web.resize(window.size());
    SaveShot(folder, web, "web");
  }
  window.SelectPage(&sheet.operators);
  window.ViewOf(&sheet.operators)->findChild<QPushButton*>("add")->click();
  window.SelectPage(&sheet.rooms);
  window.ViewOf(&sheet.rooms)->findChild<QPushButton*>("add")->click();
  window.SelectPage(&sheet.nicknames);
  window.ViewOf(&sheet.nicknames)->findChild<QPushButton*>("add")->click();
  config::SetDialogRunner(nullptr);
  EXPECT_TRUE(messages.texts.empty()) << messages.Last();
}

}  // namespace
