// What the editor's picture tests share: the test program runs itself again
// on a private X server (Xvfb), so that the windows are drawn by a real X
// server without touching the developer's display, and grabs each window
// into a PNG in a folder beside the program.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QWidget>
#include <climits>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console/config_sheet_window.h"
#include "console/config_view.h"
#include "platform/format.h"
#include "support/process.h"
#include "support/temp_dir.h"

inline std::string SelfPath() {
  char path[PATH_MAX] = {};
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  return length > 0 ? std::string(path, std::size_t(length)) : std::string();
}

// The folder beside the test program the pictures go to.
inline std::string ShotFolder(const std::string& name) {
  const std::string self = SelfPath();
  return self.substr(0, self.rfind('/')) + "/" + name;
}

// Starts Xvfb on the first free display from firstDisplay on (two picture
// tests running side by side search from different numbers), runs this
// program's childTest on it with folderVariable naming the folder, and
// expects every one of shots there as a PNG of some size.
inline void GrabUnderXvfb(int firstDisplay, const std::string& childTest, const std::string& folderVariable,
                          const std::string& folder, const std::vector<std::string>& shots) {
  if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
  int display = firstDisplay;
  while (display < firstDisplay + 110 && access(Format("/tmp/.X11-unix/X%d", display).c_str(), F_OK) == 0) ++display;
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
  mkdir(folder.c_str(), 0755);
  const int code = RunToEnd(SelfPath(), {"--gtest_filter=" + childTest},
                            {{"DISPLAY", Format(":%d", display)},
                             {"WAYLAND_DISPLAY", ""},
                             {"QT_QPA_PLATFORM", "xcb"},
                             {folderVariable, folder}},
                            out.path(), 60000);
  xvfb.Stop(5000);
  EXPECT_EQ(code, 0) << ReadFile(out.File("stdout")) << ReadFile(out.File("stderr"));
  for (const std::string& name : shots) {
    struct stat info {};
    EXPECT_EQ(stat((folder + "/" + name + ".png").c_str(), &info), 0) << name;
    EXPECT_GT(info.st_size, 1000) << name;
  }
}

// One picture of widget as it is drawn now.
inline void SaveShot(const std::string& folder, QWidget& widget, const std::string& name) {
  QApplication::processEvents();
  EXPECT_TRUE(widget.grab().save(QString::fromStdString(folder + "/" + name + ".png")));
}

// From now on every dialog the editor opens is pictured while it is open,
// at its natural size, under its name in names; then inner may open a
// dialog of its own from it, and it is cancelled, so that nothing is saved.
inline void PictureEachDialog(const std::string& folder, const std::map<QString, std::string>& names,
                              const std::function<void(QDialog&)>& inner = nullptr) {
  config::SetDialogRunner([folder, names, inner](QDialog& dialog) {
    dialog.show();
    dialog.resize(dialog.sizeHint());
    SaveShot(folder, dialog, names.at(dialog.objectName()));
    if (inner) inner(dialog);
    dialog.reject();
    return int(QDialog::Rejected);
  });
}

// Each page selected in window and pictured under its name.
inline void PicturePages(const std::string& folder, ConfigSheetWindow& window,
                         const std::vector<std::pair<ConfigPage*, const char*>>& pages) {
  for (const auto& [page, name] : pages) {
    ASSERT_TRUE(window.SelectPage(page)) << name;
    SaveShot(folder, window, name);
  }
}
