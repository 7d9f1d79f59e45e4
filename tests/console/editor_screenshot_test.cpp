// Pictures of the editor's pages and dialogs as a person sees them: this
// program runs itself again on a private X server (Xvfb) and grabs each
// window into a PNG below the build folder (editor_screenshots/).
#include <sys/stat.h>
#include <unistd.h>

#include <QDialog>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <climits>
#include <map>

#include "console/config_sheet_window.h"
#include "console/config_view.h"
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
  return self.substr(0, self.rfind('/')) + "/editor_screenshots";
}

TEST(EditorScreenshots, EachPageUnderXvfb) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  int display = 90;
  while (display < 200 && access(Format("/tmp/.X11-unix/X%d", display).c_str(), F_OK) == 0) ++display;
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
  const int code = RunToEnd(SelfPath(), {"--gtest_filter=EditorScreenshots.Grab"},
                            {{"DISPLAY", Format(":%d", display)},
                             {"WAYLAND_DISPLAY", ""},
                             {"QT_QPA_PLATFORM", "xcb"},
                             {"LOQ_EDITOR_SHOTS", ShotFolder()}},
                            out.path(), 60000);
  xvfb.Stop(5000);
  EXPECT_EQ(code, 0) << ReadFile(out.File("stdout")) << ReadFile(out.File("stderr"));
  for (const char* name : {"general", "client", "servers", "security", "advanced_options", "client_class",
                           "server_connection", "server_ban", "advanced_security"}) {
    struct stat info {};
    EXPECT_EQ(stat((ShotFolder() + "/" + name + ".png").c_str(), &info), 0) << name;
    EXPECT_GT(info.st_size, 1000) << name;
  }
}

// The child run: only on the X server the test above started.
TEST(EditorScreenshots, Grab) {
  const char* folder = std::getenv("LOQ_EDITOR_SHOTS");
  if (folder == nullptr) GTEST_SKIP() << "runs as the child of EachPageUnderXvfb";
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
  auto save = [&](QWidget& widget, const std::string& name) {
    QApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(QString::fromStdString(std::string(folder) + "/" + name + ".png")));
  };
  // Each dialog is pictured while it is open, then cancelled.
  config::SetDialogRunner([&](QDialog& dialog) {
    dialog.show();
    dialog.resize(dialog.sizeHint());
    const std::map<QString, std::string> names = {
        {"advancedOptions", "advanced_options"}, {"clientClass", "client_class"},
        {"serverConnection", "server_connection"}, {"serverBan", "server_ban"},
        {"advancedSecurity", "advanced_security"}};
    save(dialog, names.at(dialog.objectName()));
    dialog.reject();
    return int(QDialog::Rejected);
  });
  const std::pair<ConfigPage*, const char*> pages[] = {
      {&sheet.general, "general"}, {&sheet.client, "client"}, {&sheet.servers, "servers"},
      {&sheet.security, "security"}};
  for (const auto& [page, name] : pages) {
    ASSERT_TRUE(window.SelectPage(page)) << name;
    save(window, name);
  }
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
