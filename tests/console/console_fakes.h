// Fakes for the console's tests: the servers the window drives, the
// notification area, message boxes and the desktop's application object
// (offscreen, so that nothing needs a display).
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/tray_icon.h"
#include "host/controls_dlg.h"
#include "runtime/process_settings.h"

// One application object for the whole test program, on the offscreen
// platform, with local time in UTC so that shown times are known.
inline void EnsureOffscreenApp() {
  if (QApplication::instance()) return;
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  setenv("TZ", "UTC", 1);
  tzset();
  static int argc = 1;
  static char name[] = "console_tests";
  static char* argv[] = {name, nullptr};
  // Never destroyed: at the program's end Qt's own statics may already be
  // gone.
  static QApplication* app = new QApplication(argc, argv);
  (void)app;
  // The desktop's own set-up finds this application object and keeps it.
  console::EnsureApplication();
  QApplication::setQuitOnLastWindowClosed(false);
}

struct FakeServers : ControlsServers {
  struct State {
    bool irc = false, http = false, bot = false, admin = false;
    int users = 0;
    int starts = 0, stops = 0, reloads = 0, totalResets = 0, configurations = 0;
    std::string address = "0.0.0.0";
    int port = 8123;
    bool webStarted = true;
    std::vector<std::string> calls;  // in order: "start", "stop", "configure", "reload"
  };
  explicit FakeServers(State& state) : s(state) {}
  State& s;
  bool IrcRunning() override { return s.irc; }
  bool HttpRunning() override { return s.http; }
  bool IrcBotRunning() override { return s.bot; }
  bool AllStopped() override { return !s.irc && !s.http && !s.bot && !s.admin; }
  bool NetworkUsers(int* users) override {
    if (s.irc) *users = s.users;
    return s.irc;
  }
  void StartServers() override {
    ++s.starts;
    s.calls.push_back("start");
  }
  void StopServers() override {
    ++s.stops;
    s.calls.push_back("stop");
  }
  bool WebAddress(std::string* address, int* port, bool* started) override {
    if (!s.http) return false;
    *address = s.address;
    *port = s.port;
    *started = s.webStarted;
    return true;
  }
  void ReloadIrcAndHttp() override {
    ++s.reloads;
    s.calls.push_back("reload");
  }
  void ResetTableTotals() override { ++s.totalResets; }
  void RunConfiguration() override {
    ++s.configurations;
    s.calls.push_back("configure");
  }
  // All of them run, or none.
  static void SetRunning(State& state, bool on) { state.irc = state.http = state.bot = state.admin = on; }
};

// Records what the notification area was told; an add fails while the
// desktop has no notification area.
struct FakeTrayBackend : TrayBackend {
  struct Call {
    Operation operation;
    NotifyIconData data;
  };
  struct State {
    bool areaAvailable = true;
    std::vector<Call> calls;
    std::vector<std::vector<TrayMenuItem>> menus;  // every menu shown
    std::vector<int> defaults;
    unsigned choose = 0;  // the command the user picks from a menu
  };
  explicit FakeTrayBackend(State& state) : s(state) {}
  State& s;
  bool Notify(Operation operation, const NotifyIconData& data) override {
    s.calls.push_back({operation, data});
    return operation == kDelete || s.areaAvailable;
  }
  unsigned TrackPopupMenu(const std::vector<TrayMenuItem>& items, int defaultItem) override {
    s.menus.push_back(items);
    s.defaults.push_back(defaultItem);
    return s.choose;
  }
};

// A ControlsTray that records the controller's calls.
struct FakeTray : ControlsTray {
  std::vector<std::string> calls;
  bool shown = false;
  bool areaAvailable = true;
  bool SetIcon(unsigned id) override {
    calls.push_back("icon " + std::to_string(id));
    shown = id != 0 && areaAvailable;
    return shown || id == 0;
  }
  bool SetIcon(unsigned iconId, const std::string& tip) override {
    calls.push_back("icon " + std::to_string(iconId) + " " + tip);
    shown = iconId != 0 && areaAvailable;
    return shown;
  }
  void SetSubmenuIndex(int index) override { calls.push_back("submenu " + std::to_string(index)); }
  bool IconShown() const override { return shown; }
};

// Message boxes answered from a script and recorded; never a real box.
class FakeMessageBoxes {
 public:
  struct Box {
    std::string text, caption;
    unsigned type;
  };
  FakeMessageBoxes() {
    SetMessageBoxSink(TypedMessageBoxSink(
        [this](const std::string& text, const std::string& caption, unsigned type, int defaultAnswer) {
          boxes.push_back({text, caption, type});
          if (answers.empty()) return defaultAnswer;
          int answer = answers.front();
          answers.erase(answers.begin());
          return answer;
        }));
  }
  ~FakeMessageBoxes() { SetMessageBoxSink(MessageBoxSink()); }
  std::vector<Box> boxes;
  std::vector<int> answers;
};
