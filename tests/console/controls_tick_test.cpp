// The main window's behaviour without any widget: the one-second tick, the
// start/stop toggle, quitting, the browser pages and the tray's state,
// driven through fake servers and a held wall clock.
#include <gtest/gtest.h>

#include "console_fakes.h"
#include "host/server_app.h"
#include "runtime/clock.h"
#include "runtime/process_settings.h"

namespace {

// 2026-12-18 09:05:00 UTC.
constexpr std::time_t kNineOFive = 1797584700;

// Holds a window without a view, wired to fakes that the tests change between ticks. Nothing runs
// on its own: time moves when a test sets the clock, and the window notices when Tick is called.
class ControlsTickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // The clock is held before the window is built, so whatever time it reads comes from the test.
    Clock::HoldWallClock(kNineOFive);
    window = std::make_unique<CControlsDlg>(nullptr, true, std::make_unique<FakeServers>(servers));
    window->AttachView(nullptr, &tray);
    // Attaching already makes the window report to the tray; clearing the record lets a test
    // compare just the calls it causes.
    tray.calls.clear();
  }
  void TearDown() override {
    // The window goes first, while the fakes it refers to still exist. The settings after it are
    // global and would otherwise leak into later tests.
    window.reset();
    Clock::HoldWallClock(0);
    Settings().runningAsService = false;
    theApp.stopRequested = false;
  }
  void Tick() { window->OnTimer(kTimerControls); }
  // Sets the servers' flags directly without pressing the button, so servers.starts stays
  // unchanged.
  void Start() {
    FakeServers::SetRunning(servers, true);
    Tick();
  }

  FakeServers::State servers;
  FakeTray tray;
  FakeMessageBoxes boxes;
  // Declared last and so destroyed first, before the state, tray and boxes it uses.
  std::unique_ptr<CControlsDlg> window;
};

TEST_F(ControlsTickTest, StoppedAtFirst) {
  EXPECT_EQ(window->title, "Loquorium Controls");
  EXPECT_EQ(window->startButtonText, "&Start");
  EXPECT_TRUE(window->startButtonEnabled);
  EXPECT_EQ(window->closeButtonText, "&Close");
  EXPECT_FALSE(window->closeHides);
  EXPECT_EQ(window->startedText, "Not running");
  EXPECT_EQ(window->currentUsersText, "");
}

TEST_F(ControlsTickTest, PressingStartDisablesTheButtonUntilTheServersAreSeen) {
  // The fake counts the request but leaves its servers down, which holds the window between the
  // press and the servers' appearance.
  window->OnStartStop();
  EXPECT_EQ(servers.starts, 1);
  EXPECT_FALSE(window->startButtonEnabled);
  EXPECT_EQ(window->closeButtonText, "&Quit");
  // The servers are not up yet: the stopped state's Close text returns.
  Tick();
  EXPECT_EQ(window->closeButtonText, "&Close");
  EXPECT_FALSE(window->startButtonEnabled);

  Start();
  EXPECT_EQ(window->startButtonText, "&Stop");
  EXPECT_TRUE(window->startButtonEnabled);
  EXPECT_EQ(window->closeButtonText, "&Hide");
  EXPECT_TRUE(window->closeHides);
  EXPECT_EQ(window->serverStartTime, kNineOFive);
  // One tick that finds the servers up sets the submenu first and then the icon with its tip.
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"submenu 1", "icon 174 Loquorium: 0 users"}));

  window->OnStartStop();
  EXPECT_EQ(servers.stops, 1);
  EXPECT_FALSE(window->startButtonEnabled);
}

// Counts of 1, 2 and 1 give peaks of 1, 2 and 2: the peak follows a rise and ignores a fall. The
// tip uses the singular for 1.
TEST_F(ControlsTickTest, UserCountsPeakAndTip) {
  Start();
  struct Case {
    int users;
    const char* current;
    const char* peak;
    const char* tip;
  } const cases[] = {
      {1, "1", "1", "Loquorium: 1 user"},
      {2, "2", "2", "Loquorium: 2 users"},
      {1, "1", "2", "Loquorium: 1 user"},
  };
  for (const Case& c : cases) {
    servers.users = c.users;
    tray.calls.clear();
    Tick();
    EXPECT_EQ(window->currentUsersText, c.current);
    EXPECT_EQ(window->peakUsersText, c.peak);
    EXPECT_EQ(tray.calls, (std::vector<std::string>{std::string("icon 174 ") + c.tip}));
  }
  // The same count again leaves the tip alone.
  tray.calls.clear();
  Tick();
  EXPECT_TRUE(tray.calls.empty());

  // After a stop the peak stays on screen and the current count goes.
  FakeServers::SetRunning(servers, false);
  Tick();
  EXPECT_EQ(window->currentUsersText, "");
  EXPECT_EQ(window->peakUsersText, "2");
  // The totals are reset on the change from running to stopped, once for the whole stop.
  EXPECT_EQ(servers.totalResets, 1);
  EXPECT_EQ(window->startedText, "Not running");
  EXPECT_EQ(window->trayTip, "Loquorium: not running");
  // The stopped icon is set through the overload without a tip, so the tip is checked on the
  // window itself.
  EXPECT_EQ(tray.calls, (std::vector<std::string>{"submenu 0", "icon 173"}));

  // The next start counts the peak from its first count again.
  servers.users = 1;
  // The count is set before this tick because the first tick of a run already reads it. A peak
  // carried over would still show 2.
  Start();
  EXPECT_EQ(window->peakUsersText, "1");
  EXPECT_EQ(window->trayTip, "Loquorium: 1 user");
}

TEST_F(ControlsTickTest, StartedTextOnTheDayAndAfter) {
  Start();
  Clock::HoldWallClock(kNineOFive + 600);
  Tick();
  // The fields are days, hours, minutes and seconds, so 600 seconds read 0:00:10:00.
  EXPECT_EQ(window->startedText, "09:05      Elapsed Time: 0:00:10:00");
  // One day, two hours and three minutes give 1:02:03:00. The start now lies on an earlier day, so
  // its date is shown in place of 09:05.
  Clock::HoldWallClock(kNineOFive + 86400 + 2 * 3600 + 3 * 60);
  Tick();
  EXPECT_EQ(window->startedText, "12/18/26     Elapsed Time: 1:02:03:00");
}

TEST_F(ControlsTickTest, FooterGoesAfterFiveTicksAndReturnsWhenShown) {
  // Two ticks from the set-up and three here use up the countdown of 5.
  for (int i = 0; i < 3; ++i) Tick();  // the set-up ticks counted two already
  EXPECT_FALSE(window->footerVisible);
  window->ShowWindow(CControlsDlg::kShowNormal);
  EXPECT_TRUE(window->footerVisible);
  EXPECT_EQ(window->footerCountdown, 5);
}

TEST_F(ControlsTickTest, QuitWhileRunningAsksAndWaitsForTheServers) {
  Start();
  // With No, neither a stop nor a quit may follow, and the next OnCancel has to ask again.
  boxes.answers = {kIdNo};
  window->OnCancel();
  ASSERT_EQ(boxes.boxes.size(), 1u);
  EXPECT_EQ(boxes.boxes[0].text, "Are you sure you want to stop the Loquorium server?");
  EXPECT_EQ(boxes.boxes[0].type, unsigned(kMbYesNo | kMbIconQuestion));
  EXPECT_EQ(window->quitRequests, 0);
  EXPECT_EQ(servers.stops, 0);

  boxes.answers = {kIdYes};
  window->OnCancel();
  EXPECT_EQ(servers.stops, 1);
  EXPECT_EQ(window->closeButtonText, "&Quit");
  // The window outlives the Yes because the servers still run; the tick that finds them down
  // closes it.
  EXPECT_FALSE(window->destroyed());
  // The publisher alone does not keep the window.
  servers.irc = servers.http = servers.bot = false;
  Tick();
  EXPECT_TRUE(window->destroyed());
}

TEST_F(ControlsTickTest, SecondQuitClosesAtOnceAndStoppedQuitDoesNotAsk) {
  Start();
  // No answer is scripted, so the box returns its default, which must count as consent: the second
  // call closes the window without another box.
  window->OnCancel();
  window->OnCancel();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(window->destroyed());

  // A second window on a state of its own, with nothing running. The box count staying at 1 shows
  // that it did not ask.
  FakeServers::State stopped;
  CControlsDlg idle(nullptr, false, std::make_unique<FakeServers>(stopped));
  idle.OnCancel();
  EXPECT_EQ(boxes.boxes.size(), 1u);
  EXPECT_TRUE(idle.destroyed());
}

TEST_F(ControlsTickTest, QuitSignalDoesNotAsk) {
  Start();
  // The servers are asked to stop as after a Yes, but with no box.
  window->OnQuitSignal();
  EXPECT_TRUE(boxes.boxes.empty());
  EXPECT_EQ(servers.stops, 1);
}

TEST_F(ControlsTickTest, StartWhileTheLastServersStillEndIsIgnored) {
  Start();
  window->OnStartStop();
  // The admin flag stays set, so AllStopped is still false. The button is already enabled, yet the
  // start command has to be ignored until that flag drops.
  servers.irc = servers.http = servers.bot = false;  // "Admin" still sends its notice
  Tick();
  EXPECT_TRUE(window->startButtonEnabled);
  window->OnCommand(kCmdStart, 0);
  EXPECT_EQ(servers.starts, 0);
  servers.admin = false;
  window->OnCommand(kCmdStart, 0);
  EXPECT_EQ(servers.starts, 1);
}

TEST_F(ControlsTickTest, CloseHidesWhileRunningAndMinimisesWithoutANotificationArea) {
  window->OnCloseButton();  // stopped: Close is a quit
  EXPECT_TRUE(window->destroyed());

  FakeServers::State state;
  FakeServers::SetRunning(state, true);
  // With an icon in the notification area the window can hide, since the icon brings it back.
  // Without one it is minimised, so that the user can still reach it.
  for (bool area : {true, false}) {
    FakeTray icon;
    // Set before AttachView, which may already try to show the icon.
    icon.areaAvailable = area;
    CControlsDlg running(nullptr, true, std::make_unique<FakeServers>(state));
    running.AttachView(nullptr, &icon);
    running.OnCloseButton();
    EXPECT_FALSE(running.destroyed());
    EXPECT_EQ(running.shown, area ? CControlsDlg::kHide : CControlsDlg::kShowMinimized) << area;
    running.OnCommand(kCmdControl, 0);
    EXPECT_EQ(running.shown, CControlsDlg::kShowNormal);
  }
}

TEST_F(ControlsTickTest, AsAServiceCloseHidesAlsoWhileStopped) {
  Settings().runningAsService = true;
  // The button's text and effect are worked out on the tick, so the new setting shows after the
  // next one.
  Tick();
  EXPECT_EQ(window->closeButtonText, "&Hide");
  EXPECT_TRUE(window->closeHides);
}

TEST_F(ControlsTickTest, StopRequestedClosesTheWindow) {
  theApp.stopRequested = true;
  Tick();
  EXPECT_TRUE(window->destroyed());
}

TEST_F(ControlsTickTest, BrowserPages) {
  std::vector<std::string> opened;
  bool opens = true;
  // Stands in for the browser. Both variables are captured by reference, so setting opens to false
  // later makes the same opener fail.
  window->urlOpener = [&](const std::string& url) {
    opened.push_back(url);
    return opens;
  };
  // Without a web server nothing happens.
  window->OnHelpButton();
  window->OnCommand(kCmdOpenDesktop, 0);
  EXPECT_TRUE(opened.empty());

  Start();
  window->OnHelpButton();
  servers.address = "10.1.2.3";
  window->OnCommand(kCmdOpenDesktop, 0);
  // A server listening on all interfaces has no address a browser should be sent to, so the
  // loopback address is used; a specific address is passed on unchanged.
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1:8123/Doc/", "http://10.1.2.3:8123/admin/"}));
  EXPECT_TRUE(boxes.boxes.empty());

  opens = false;
  window->OnHelpButton();
  window->OnCommand(kCmdOpenDesktop, 0);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  // The second message includes the address so that the user can open the page by hand.
  EXPECT_EQ(boxes.boxes[0].text, "Could not load help file");
  EXPECT_EQ(boxes.boxes[1].text,
            "Could not launch web browser to open Loquorium.  Please launch your web browser and go to the address "
            "http://10.1.2.3:8123/admin/");
}

TEST_F(ControlsTickTest, ConfigureRunsTheEditorThenReloads) {
  window->OnConfigure();
  // The order matters: a reload before the editor has run would pick up the old settings.
  EXPECT_EQ(servers.calls, (std::vector<std::string>{"configure", "reload"}));
}

TEST(ControlsTitleTest, NamedInstanceCaption) {
  // The instance name is global and goes into the title when the window is built, so it is set
  // beforehand and put back once the window is gone.
  const std::string saved = theApp.instanceName;
  theApp.instanceName = "Alpha";
  FakeServers::State state;
  {
    CControlsDlg window(nullptr, false, std::make_unique<FakeServers>(state));
    EXPECT_EQ(window.title, "Loquorium Controls - Alpha");
  }
  theApp.instanceName = saved;
}

}  // namespace
