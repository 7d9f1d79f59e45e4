// The executable on a real X server (Xvfb), used as a person would: its
// window is found by its title, driven with the keyboard through xdotool,
// and photographed into the build folder ("console-screenshots" beside the
// executable) so that the pictures can be looked at.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/e2e_fixture.h"

namespace {

std::string ScreenshotFolder() {
  const std::string folder = std::filesystem::path(LOQUORIUM_EXE).parent_path() / "console-screenshots";
  mkdir(folder.c_str(), 0755);
  return folder;
}

// An X server of its own on a display number nobody uses.
class XServer {
 public:
  XServer() {
    mkdir(dir_.path().c_str(), 0700);
    // Tests run side by side: each begins its search somewhere else, and a
    // number another server took meanwhile just makes Xvfb end at once.
    const int first = 100 + int(getpid() % 150);
    for (int n = first; n < first + 40 && !ready_; ++n) {
      if (FileExists(Format("/tmp/.X11-unix/X%d", n)) || FileExists(Format("/tmp/.X%d-lock", n))) continue;
      display_ = Format(":%d", n);
      socket_ = Format("/tmp/.X11-unix/X%d", n);
      if (!process_.Start("/usr/bin/Xvfb", {display_, "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                          dir_.path()))
        return;
      ready_ = LoquoriumInstance::WaitUntil([&] { return FileExists(socket_) || !process_.Running(); }, 20000) &&
               process_.Running();
    }
  }
  ~XServer() {
    if (process_.pid() > 0 && process_.Running()) process_.Stop(5000);
  }
  bool ready() const { return ready_; }
  const std::string& display() const { return display_; }

  // Runs a tool on this display; its standard output, or "" when it failed.
  std::string Run(const std::string& program, const std::vector<std::string>& args, int* exitCode = nullptr) {
    ChildProcess tool;
    const std::string out = dir_.path() + Format("/tool%d", ++tools_);
    mkdir(out.c_str(), 0700);
    int code = -1;
    if (tool.Start(program, args, {{"DISPLAY", display_}}, out) && !tool.Wait(20000, &code)) {
      tool.Stop(1000);
      code = -1000;
    }
    if (exitCode) *exitCode = code;
    return code == 0 ? tool.Stdout() : std::string();
  }
  // The id of the visible window with exactly this title; "" when none.
  std::string FindWindow(const std::string& title) {
    std::string ids = Run("/usr/bin/xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"});
    const std::size_t end = ids.find('\n');
    return end == std::string::npos ? ids : ids.substr(0, end);
  }
  std::string WaitForWindow(const std::string& title, int timeoutMs = 30000) {
    std::string id;
    LoquoriumInstance::WaitUntil([&] { return !(id = FindWindow(title)).empty(); }, timeoutMs);
    return id;
  }
  bool WaitForNoWindow(const std::string& title, int timeoutMs = 30000) {
    return LoquoriumInstance::WaitUntil([&] { return FindWindow(title).empty(); }, timeoutMs);
  }
  // Focuses the window and types keys into it, as a person at the keyboard.
  bool Keys(const std::string& window, const std::vector<std::string>& keys) {
    int code = 0;
    Run("/usr/bin/xdotool", {"windowfocus", "--sync", window}, &code);
    if (code != 0) return false;
    std::vector<std::string> args = {"key", "--delay", "80"};
    args.insert(args.end(), keys.begin(), keys.end());
    Run("/usr/bin/xdotool", args, &code);
    return code == 0;
  }
  // Clicks at a window's centre with a mouse button (1 left, 3 right), twice
  // for a double click.
  bool ClickCentre(const std::string& window, int button, bool twice = false) {
    const std::string geometry = Run("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window});
    int x = -1, y = -1, w = 0, h = 0;
    std::istringstream lines(geometry);
    std::string line;
    while (std::getline(lines, line)) {
      std::sscanf(line.c_str(), "X=%d", &x);
      std::sscanf(line.c_str(), "Y=%d", &y);
      std::sscanf(line.c_str(), "WIDTH=%d", &w);
      std::sscanf(line.c_str(), "HEIGHT=%d", &h);
    }
    if (x < 0 || y < 0) return false;
    int code = 0;
    std::vector<std::string> args = {"mousemove", Format("%d", x + w / 2), Format("%d", y + h / 2),
                                     "click"};
    if (twice) args.insert(args.end(), {"--repeat", "2", "--delay", "100"});
    args.push_back(Format("%d", button));
    Run("/usr/bin/xdotool", args, &code);
    return code == 0;
  }
  bool Screenshot(const std::string& name) {
    int code = 0;
    Run("/usr/bin/import", {"-window", "root", ScreenshotFolder() + "/" + name}, &code);
    return code == 0;
  }

 private:
  TempDir dir_;
  ChildProcess process_;
  std::string display_, socket_;
  bool ready_ = false;
  int tools_ = 0;
};

class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x.ready()) << "Xvfb did not start";
    server.env["DISPLAY"] = x.display();
  }
  // One field of the window's texts ("start", "close", "current", ...).
  std::string Shown(const std::string& field) {
    const std::string texts = "|" + server.Command("texts") + "|";
    const std::size_t at = texts.find("|" + field + "=");
    if (at == std::string::npos) return "?";
    const std::size_t from = at + field.size() + 2;
    return texts.substr(from, texts.find('|', from) - from);
  }
  bool WaitShown(const std::string& field, const std::string& value) {
    return LoquoriumInstance::WaitUntil([&] { return Shown(field) == value; }, 30000);
  }

  XServer x;
  LoquoriumInstance server;
};

TEST_F(DesktopTest, ControlsWindowStartsStopsCountsAndAsksBeforeQuitting) {
  // A browser that only writes down what it was asked to open.
  const std::string bin = server.dir.path() + "/bin";
  ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
  const std::string opened = server.dir.path() + "/opened";
  WriteFile(bin + "/xdg-open", "#!/bin/sh\necho \"$@\" >> " + opened + "\n");
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0700), 0);
  server.env["PATH"] = bin + ":/usr/bin:/bin";
  const std::string root = TempRegistry::ConfigPath();
  // The editor's OK checks the server name; the machine's own name may
  // have no dot.
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath("ChatServer"), "ChatServerName", "irc.test"));
  const DWORD stamped = server.registry.GetDword(root, "ChatConfigTime").value_or(0);

  ASSERT_TRUE(server.StartWithArgs({"-dup", "-wait"}));
  const std::string window = x.WaitForWindow("Loquorium Controls");
  ASSERT_FALSE(window.empty()) << server.process.Stderr();
  ASSERT_TRUE(server.WaitForSocket());
  EXPECT_EQ(Shown("started"), "Not running");
  EXPECT_TRUE(x.Screenshot("controls-stopped.png"));

  // Start: the IRC port opens and a client signs on.
  ASSERT_TRUE(x.Keys(window, {"alt+s"}));
  ASSERT_TRUE(server.WaitForPort(server.ircPort));
  ASSERT_TRUE(WaitShown("start", "&Stop"));
  EXPECT_EQ(Shown("close"), "&Hide");
  {
    LineClient client(server.ircPort);
    ASSERT_TRUE(client.Connected());
    client.SendLine("NICK walker");
    client.SendLine("USER walker 0 * :Walker");
    std::string line;
    bool welcomed = false;
    while (!welcomed && client.ReadLine(line, 20000)) {
      // The ping check of a new client is answered as a client would.
      if (line.rfind("PING", 0) == 0) client.SendLine("PONG" + line.substr(4));
      welcomed = line.find(" 001 walker ") != std::string::npos;
    }
    ASSERT_TRUE(welcomed);
    EXPECT_TRUE(WaitShown("current", "1"));
    EXPECT_EQ(Shown("peak"), "1");
    EXPECT_EQ(Shown("tip"), "Loquorium: 1 user");
    // The label is drawn within the next tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(x.Screenshot("controls-running.png"));

    // Help opens the documentation on the web server.
    ASSERT_TRUE(server.WaitForPort(server.httpPort));
    // The Start button has the focus since the servers were seen running.
    ASSERT_TRUE(x.Keys(window, {"Tab", "Tab", "Tab", "space"}));
    EXPECT_TRUE(LoquoriumInstance::WaitUntil([&] { return FileExists(opened); }, 30000));
    EXPECT_EQ(ReadFile(opened), Format("http://127.0.0.1:%d/Doc/\n", server.httpPort));
  }
  // Stop: nobody can connect now.
  ASSERT_TRUE(x.Keys(window, {"alt+s"}));
  ASSERT_TRUE(server.WaitForPortFree(server.ircPort));
  EXPECT_TRUE(WaitShown("start", "&Start"));
  EXPECT_EQ(ConnectLoopback(server.ircPort), -1);
  EXPECT_EQ(Shown("peak"), "1");

  // Configure opens the editor's sheet; its OK saves.
  ASSERT_TRUE(x.Keys(window, {"alt+f"}));
  const std::string sheet = x.WaitForWindow("Loquorium Properties");
  ASSERT_FALSE(sheet.empty());
  EXPECT_TRUE(x.Screenshot("editor-from-controls.png"));
  ASSERT_TRUE(x.Keys(sheet, {"Return"}));
  EXPECT_TRUE(LoquoriumInstance::WaitUntil(
      [&] { return server.registry.GetDword(root, "ChatConfigTime").value_or(0) != stamped; }, 30000));

  // About, left with Escape, leads on to the credits.
  ASSERT_TRUE(x.Keys(window, {"alt+a"}));
  const std::string about = x.WaitForWindow("About Loquorium Server");
  ASSERT_FALSE(about.empty());
  EXPECT_TRUE(x.Screenshot("about.png"));
  ASSERT_TRUE(x.Keys(about, {"Escape"}));
  const std::string credits = x.WaitForWindow("Credits");
  ASSERT_FALSE(credits.empty());
  // At 20 times the speed, a second has moved the text lines into view.
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_TRUE(x.Screenshot("credits.png"));
  ASSERT_TRUE(x.Keys(credits, {"Return"}));
  EXPECT_TRUE(x.WaitForNoWindow("Credits"));

  // Quitting while the servers run asks first; No keeps everything.
  ASSERT_TRUE(x.Keys(window, {"alt+s"}));
  ASSERT_TRUE(server.WaitForPort(server.ircPort));
  ASSERT_TRUE(WaitShown("start", "&Stop"));
  ASSERT_TRUE(x.Keys(window, {"Escape"}));
  std::string question = x.WaitForWindow("Loquorium");
  ASSERT_FALSE(question.empty());
  EXPECT_TRUE(x.Screenshot("quit-question.png"));
  ASSERT_TRUE(x.Keys(question, {"alt+n"}));
  ASSERT_TRUE(x.WaitForNoWindow("Loquorium"));
  EXPECT_TRUE(server.process.Running());
  EXPECT_TRUE(LoquoriumInstance::IsListening(server.ircPort));
  // The box is also a line where the operator started the process.
  EXPECT_NE(server.process.Stderr().find("Loquorium: Are you sure you want to stop the Loquorium server?"),
            std::string::npos)
      << server.process.Stderr();

  // Yes stops the servers, and the window closes once they have ended.
  ASSERT_TRUE(x.Keys(window, {"Escape"}));
  question = x.WaitForWindow("Loquorium");
  ASSERT_FALSE(question.empty());
  ASSERT_TRUE(x.Keys(question, {"Return"}));
  int exitCode = -1;
  ASSERT_TRUE(server.process.Wait(60000, &exitCode));
  EXPECT_EQ(exitCode, 0);
  EXPECT_TRUE(PortFree(server.ircPort));
}

TEST_F(DesktopTest, SecondStartBringsTheHiddenWindowBack) {
  ASSERT_TRUE(server.StartWithArgs({"-dup", "-notray"}));
  const std::string window = x.WaitForWindow("Loquorium Controls");
  ASSERT_FALSE(window.empty());
  ASSERT_TRUE(server.WaitForPort(server.ircPort));
  ASSERT_TRUE(WaitShown("close", "&Hide"));
  ASSERT_TRUE(x.Keys(window, {"alt+h"}));
  ASSERT_TRUE(x.WaitForNoWindow("Loquorium Controls"));
  EXPECT_TRUE(server.process.Running());

  EXPECT_EQ(server.RunToExit({}, "second"), 0);
  EXPECT_FALSE(x.WaitForWindow("Loquorium Controls").empty());
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(DesktopTest, HiddenStartShowsTheSplash) {
  // "-hide" after "-wait": the servers stay stopped and the start is hidden.
  // At the real speed the splash stays three seconds, long enough to be
  // seen also on a loaded machine.
  server.env["LOQUORIUM_TIME_SCALE"] = "1";
  ASSERT_TRUE(server.StartWithArgs({"-dup", "-wait", "-hide"}));
  ASSERT_TRUE(server.WaitForSocket());
  // The splash is a window without a title; it goes after three seconds.
  EXPECT_TRUE(LoquoriumInstance::WaitUntil(
      [&] { return !x.Run("/usr/bin/xdotool", {"search", "--onlyvisible", "--class", "loquorium"}).empty(); },
      10000));
  EXPECT_TRUE(x.Screenshot("splash.png"));
  EXPECT_TRUE(LoquoriumInstance::WaitUntil(
      [&] { return x.Run("/usr/bin/xdotool", {"search", "--onlyvisible", "--class", "loquorium"}).empty(); },
      20000));
  EXPECT_TRUE(x.FindWindow("Loquorium Controls").empty());
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(DesktopTest, TrayIconInANotificationArea) {
  // A desktop with a notification area: a small panel holding one.
  ChildProcess panel;
  TempDir panelDir;
  ASSERT_TRUE(panel.Start("/usr/bin/trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                              "--width", "120", "--height", "32"},
                          {{"DISPLAY", x.display()}}, panelDir.path()));
  ASSERT_TRUE(server.StartWithArgs({"-dup", "-wait"}));
  const std::string window = x.WaitForWindow("Loquorium Controls");
  ASSERT_FALSE(window.empty());
  // The icon is the program's other visible window.
  std::string icon;
  ASSERT_TRUE(LoquoriumInstance::WaitUntil(
      [&] {
        std::istringstream ids(x.Run("/usr/bin/xdotool", {"search", "--onlyvisible", "--class", "loquorium"}));
        for (std::string id; std::getline(ids, id);)
          if (id != window) icon = id;
        return !icon.empty();
      },
      30000));

  // Right click: the stopped menu; its "&Start" starts the servers.
  ASSERT_TRUE(x.ClickCentre(icon, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(x.Screenshot("tray-menu-stopped.png"));
  x.Run("/usr/bin/xdotool", {"key", "s"});
  ASSERT_TRUE(server.WaitForPort(server.ircPort));
  ASSERT_TRUE(WaitShown("tip", "Loquorium: 0 users"));
  ASSERT_TRUE(x.ClickCentre(icon, 3));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(x.Screenshot("tray-menu-running.png"));
  x.Run("/usr/bin/xdotool", {"key", "Escape"});

  // With a notification area, Close hides the window; a double click on the
  // icon brings it back.
  ASSERT_TRUE(x.Keys(window, {"alt+h"}));
  ASSERT_TRUE(x.WaitForNoWindow("Loquorium Controls"));
  ASSERT_TRUE(x.ClickCentre(icon, 1, true));
  EXPECT_FALSE(x.WaitForWindow("Loquorium Controls").empty());
  EXPECT_EQ(server.Stop(), 0);
  panel.Stop(5000);
}

// Whether the process has a display plugin of Qt mapped.
bool LoadsDisplayPlugin(pid_t pid) {
  const std::string maps = ReadFile(Format("/proc/%d/maps", int(pid)));
  return maps.find("libqxcb") != std::string::npos || maps.find("libqwayland") != std::string::npos;
}

TEST_F(DesktopTest, ServiceAndInitRunWithoutADisplayPlugin) {
  // Configured as a service and started with no words: even with a display
  // there, no window and no plugin.
  ASSERT_TRUE(server.registry.SetString(TempRegistry::ConfigPath(), "NTService", "Loquorium"));
  ASSERT_TRUE(server.StartWithArgs({}));
  ASSERT_TRUE(server.WaitForSocket());
  EXPECT_FALSE(LoadsDisplayPlugin(server.process.pid()));
  EXPECT_TRUE(x.FindWindow("Loquorium Controls").empty());
  EXPECT_EQ(server.Stop(), 0);

  // "-init" without a display saves and ends.
  server.env["DISPLAY"] = "";
  server.env["QT_DEBUG_PLUGINS"] = "1";
  server.env["LOQUORIUM_REGISTRY"] = server.dir.path() + "/fresh.db";
  EXPECT_EQ(server.RunToExit({"-init"}, "init"), 0);
  EXPECT_EQ(ReadFile(server.dir.path() + "/init/stderr").find("platforms"), std::string::npos);
  EXPECT_TRUE(FileExists(server.dir.path() + "/fresh.db"));
}

}  // namespace
