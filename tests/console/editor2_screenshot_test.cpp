// Pictures of the Operators, Rooms, Nicknames, Community and Web pages and
// of their dialogs as a person sees them: this program runs itself again on
// a private X server (Xvfb) and grabs each window into a PNG below the
// build folder (editor2_screenshots/).
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QPixmap>
#include <QPushButton>
#include <climits>
#include <map>

#include "console/config_sheet_window.h"
#include "console/config_view.h"
#include "console/page_web_view.h"
#include "console/property_sheet.h"
#include "support/process.h"
#include "tests/console/editor_fixture.h"

namespace {

std::string SelfPath() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

std::string ShotFolder() {
  const std::string self = SelfPath();
  return self.substr(0, self.rfind('/')) + "/editor2_screenshots";
}

const char* const kShots[] = {"operators",          "rooms",           "nicknames",     "community",
                              "web",                "operator",        "operator_hostname",
                              "registered_room",    "room_moderator",  "registered_nickname"};

TEST(Editor2Screenshots, EachPageUnderXvfb) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  int display = 140;
  while (display < 250 && access(Format("/tmp/.X11-unix/X%d", display).c_str(), F_OK) == 0) ++display;
  TempDir out;
  ChildProcess xvfb;
  ASSERT_TRUE(xvfb.Start("/usr/bin/Xvfb", {Format(":%d", display), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"},
                         {}, out.path()));
  bool up = false;
  for (int i = 0; i < 200 && !up; ++i) {
    up = access(Format("/tmp/.X11-unix/X%d", display).c_str(), F_OK) == 0;
    if (!up) usleep(50000);
  }
  ASSERT_TRUE(up) << xvfb.Stderr();
  mkdir(ShotFolder().c_str(), 0755);
  const int code = RunToEnd(SelfPath(), {"--gtest_filter=Editor2Screenshots.Grab"},
                            {{"DISPLAY", Format(":%d", display)},
                             {"WAYLAND_DISPLAY", ""},
                             {"QT_QPA_PLATFORM", "xcb"},
                             {"LOQ_EDITOR2_SHOTS", ShotFolder()}},
                            out.path(), 60000);
  xvfb.Stop(5000);
  EXPECT_EQ(code, 0) << ReadFile(out.File("stdout")) << ReadFile(out.File("stderr"));
  for (const char* name : kShots) {
    struct stat info {};
    EXPECT_EQ(stat((ShotFolder() + "/" + name + ".png").c_str(), &info), 0) << name;
    EXPECT_GT(info.st_size, 1000) << name;
  }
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
  auto save = [&](QWidget& widget, const std::string& name) {
    QApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png")));
  };
  // Each dialog is pictured while it is open; a dialog that opens another
  // (Operator, Registered Room) is pictured first, then opens its inner
  // one, and everything is cancelled.
  std::function<int(QDialog&)> runner = [&](QDialog& dialog) {
    dialog.show();
    dialog.resize(dialog.sizeHint());
    const std::map<QString, std::string> names = {
        {"operator", "operator"},           {"operatorHostname", "operator_hostname"},
        {"registeredRoom", "registered_room"}, {"roomModerator", "room_moderator"},
        {"registeredNickname", "registered_nickname"}};
    save(dialog, names.at(dialog.objectName()));
    if (dialog.objectName() == "operator" || dialog.objectName() == "registeredRoom")
      dialog.findChild<QPushButton*>("add")->click();
    dialog.reject();
    return int(QDialog::Rejected);
  };
  config::SetDialogRunner(runner);
  const std::pair<ConfigPage*, const char*> pages[] = {{&sheet.operators, "operators"}, {&sheet.rooms, "rooms"},
                                                      {&sheet.nicknames, "nicknames"}, {&sheet.community, "community"}};
  for (const auto& [page, name] : pages) {
    ASSERT_TRUE(window.SelectPage(page)) << name;
    save(window, name);
  }
  {
    // The web page is no tab of the sheet; it is shown on its own.
    sheet.web.InitDialog();
    WebPageView web(sheet.web);
    web.ToControls();
    web.resize(window.size());
    save(web, "web");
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
