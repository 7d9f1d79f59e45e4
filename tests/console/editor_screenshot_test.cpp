// Pictures of the editor's pages and dialogs as a person sees them: this
// program runs itself again on a private X server (Xvfb) and grabs each
// window into a PNG below the build folder (editor_screenshots/).
#include <QDialog>
#include <QPushButton>
#include <QTabWidget>

#include "console/config_sheet_window.h"
#include "console/config_view.h"
#include "console/property_sheet.h"
#include "tests/console/editor_fixture.h"
#include "tests/console/screenshot_fixture.h"

namespace {

// Two tests play parent and child. The parent names the child test, the environment variable that
// carries the folder and the pictures to expect, and it judges the child by its exit code and by
// the PNG files found afterwards. The child seeds a registry, opens the sheet and pictures four
// pages, then clicks the buttons that open the five dialogs. The names given to the parent must
// match those the child saves under, or the parent reports a missing picture.
TEST(EditorScreenshots, EachPageUnderXvfb) {
  GrabUnderXvfb(90, "EditorScreenshots.Grab", "LOQ_EDITOR_SHOTS", ShotFolder("editor_screenshots"),
                {"general", "client", "servers", "security", "advanced_options", "client_class", "server_connection",
                 "server_ban", "advanced_security"});
}

// The child run: only on the X server the test above started.
TEST(EditorScreenshots, Grab) {
  // GrabUnderXvfb sets this variable for the child alone, so an ordinary run of all tests skips
  // here instead of drawing offscreen.
  const char* folder = std::getenv("LOQ_EDITOR_SHOTS");
  if (folder == nullptr) GTEST_SKIP() << "runs as the child of EachPageUnderXvfb";
  // The parent passes QT_QPA_PLATFORM as "xcb", which EditorApp leaves alone because its setenv
  // does not overwrite.
  EditorApp();
  TempRegistry registry;
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "irc.example.net"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatUid", "Example Chat Server"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatClient\\Friends"), "ChatUid", "*"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatServers\\Peer"), "ChatServerName", "peer.example"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatKills\\spam@*"), "ChatUid", "spam"));
  ASSERT_TRUE(registry.SetString(TempRegistry::ConfigPath("ChatSecurity\\ChatRwords\\RW1"), "ChatUid", "darn"));
  MessageRecorder messages;
  config::ResetHost();
  config::Host().canBindPort80 = [](const std::string&) { return false; };

  CMyPropertySheet sheet;
  ConfigSheetWindow window(sheet);
  window.show();
  // The runner looks names up with at(), so a dialog whose object name is not in this map throws
  // instead of going by unpictured.
  PictureEachDialog(folder, {{"advancedOptions", "advanced_options"},
                             {"clientClass", "client_class"},
                             {"serverConnection", "server_connection"},
                             {"serverBan", "server_ban"},
                             {"advancedSecurity", "advanced_security"}});
  // PicturePages asserts inside a helper, which returns only from that helper; this wrapper ends
  // the test as well.
  ASSERT_NO_FATAL_FAILURE(PicturePages(folder, window,
                                       {{&sheet.general, "general"},
                                        {&sheet.client, "client"},
                                        {&sheet.servers, "servers"},
                                        {&sheet.security, "security"}}));
  window.SelectPage(&sheet.general);
  window.findChild<QPushButton*>("advanced")->click();
  window.SelectPage(&sheet.client);
  window.ViewOf(&sheet.client)->findChild<QPushButton*>("add")->click();
  window.SelectPage(&sheet.servers);
  window.ViewOf(&sheet.servers)->findChild<QPushButton*>("serverAdd")->click();
  window.SelectPage(&sheet.security);
  window.ViewOf(&sheet.security)->findChild<QPushButton*>("banAdd")->click();
  window.ViewOf(&sheet.security)->findChild<QPushButton*>("securityAdvanced")->click();
  config::SetDialogRunner(nullptr);
  EXPECT_TRUE(messages.texts.empty()) << messages.Last();
}

}  // namespace
