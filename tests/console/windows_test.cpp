// The console's windows on the offscreen platform: the Controls window as a
// view of its controller, the About box, the credits and the splash.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScrollBar>

#include "console/about_dlg.h"
#include "console/controls_window.h"
#include "console/credits_dlg.h"
#include "console/resources.h"
#include "console/splash_wnd.h"
#include "console_fakes.h"
#include "host/server_app.h"

namespace {

// The event lives on the stack, so it goes through sendEvent, which handles it before returning.
// Only the press is sent, without a release or a modifier.
void PressKey(QWidget* widget, int key) {
  QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(widget, &press);
}

class ControlsWindowTest : public ::testing::Test {
 protected:
  // The order matters: the application must exist before a widget does, and Attach gives the
  // controller the view that is fetched here. Replacing runDialog keeps a modal dialog from
  // blocking the test: its title is recorded and dialogResult is returned at once.
  void SetUp() override {
    EnsureOffscreenApp();
    controller = std::make_unique<CControlsDlg>(nullptr, true, std::make_unique<FakeServers>(servers));
    ControlsWindow::Attach(*controller, std::make_unique<FakeTrayBackend>(area));
    window = static_cast<ControlsWindow*>(controller->view());
    window->runDialog = [this](QDialog& dialog) {
      dialogs.push_back(dialog.windowTitle().toStdString());
      return dialogResult;
    };
  }
  void TearDown() override { controller.reset(); }
  QString Text(unsigned id) { return window->button(id)->text(); }

  // The fakes work on these states, so a test sets them up and reads them back here. They stand
  // before the controller because members are destroyed in reverse order, and the fakes it owns
  // must not outlive them.
  FakeServers::State servers;
  FakeTrayBackend::State area;
  FakeMessageBoxes boxes;
  std::unique_ptr<CControlsDlg> controller;
  ControlsWindow* window = nullptr;
  std::vector<std::string> dialogs;
  // What the next dialog "ends" with; a test sets it before the click or command that opens one.
  int dialogResult = QDialog::Accepted;
};

TEST_F(ControlsWindowTest, ShowsTheControllersStateAndForwardsTheButtons) {
  EXPECT_EQ(window->windowTitle(), "Loquorium Controls");
  EXPECT_EQ(Text(kIdStartStop), "&Start");
  EXPECT_EQ(Text(kIdCloseButton), "&Close");
  EXPECT_EQ(Text(kIdConfigure), "Con&figure...");
  EXPECT_EQ(Text(kIdHelp), "Help");
  EXPECT_EQ(Text(kIdAboutButton), "&About...");
  EXPECT_FALSE(window->button(kIdCredits)->isVisibleTo(window));
  EXPECT_EQ(window->startedLabel()->text(), "Not running");
  // The tray shows the stopped icon with its tip from the start.
  ASSERT_FALSE(area.calls.empty());
  EXPECT_EQ(area.calls.back().data.icon, unsigned(kIconStopped));
  EXPECT_EQ(area.calls.back().data.tip, "Loquorium: not running");

  window->button(kIdStartStop)->click();
  EXPECT_EQ(servers.starts, 1);
  // A click only asks for the start. The button stays disabled until a timer tick finds the
  // servers running.
  EXPECT_FALSE(window->button(kIdStartStop)->isEnabled());
  EXPECT_EQ(Text(kIdCloseButton), "&Quit");

  // Changing the fake tells nobody: the controller takes in the running state and the user count
  // at its next OnTimer, so the tick must follow both lines.
  FakeServers::SetRunning(servers, true);
  servers.users = 1;
  controller->OnTimer(kTimerControls);
  EXPECT_EQ(Text(kIdStartStop), "&Stop");
  EXPECT_TRUE(window->button(kIdStartStop)->isEnabled());
  EXPECT_EQ(Text(kIdCloseButton), "&Hide");
  EXPECT_EQ(window->currentUsersLabel()->text(), "1");
  EXPECT_EQ(window->peakUsersLabel()->text(), "1");
  EXPECT_TRUE(window->startedLabel()->text().contains("Elapsed Time: 0:00:00:00"));
  EXPECT_EQ(area.calls.back().data.tip, "Loquorium: 1 user");
  EXPECT_EQ(window->tray()->submenuIndex(), 1);

  window->button(kIdConfigure)->click();
  EXPECT_EQ(servers.configurations, 1);
}

TEST_F(ControlsWindowTest, CloseBoxAndEscapeAreQuitRequests) {
  FakeServers::SetRunning(servers, true);
  controller->OnTimer(kTimerControls);
  window->show();
  // One answer for the close box and one for Escape. Both are No, so the window must stay and no
  // stop may be counted.
  boxes.answers = {kIdNo, kIdNo};
  window->close();
  PressKey(window, Qt::Key_Escape);
  ASSERT_EQ(boxes.boxes.size(), 2u);
  EXPECT_EQ(boxes.boxes[1].text, "Are you sure you want to stop the Loquorium server?");
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(servers.stops, 0);

  // Close while running hides: the tray's Control and a double click bring
  // it back.
  window->button(kIdCloseButton)->click();
  EXPECT_FALSE(window->isVisible());
  window->tray()->OnTrayNotification(kIdTrayIcon, kWmLButtonDblClk);
  EXPECT_TRUE(window->isVisible());

  boxes.answers = {kIdYes};
  window->close();
  // Yes only requests the stop. The controller is destroyed at the tick that finds the servers no
  // longer running, hence the SetRunning and OnTimer before the next checks.
  EXPECT_EQ(servers.stops, 1);
  FakeServers::SetRunning(servers, false);
  controller->OnTimer(kTimerControls);
  EXPECT_TRUE(controller->destroyed());
  EXPECT_FALSE(window->isVisible());
}

TEST_F(ControlsWindowTest, WithoutANotificationAreaCloseMinimises) {
  // The fixture's window already has a notification area, so this case builds a second controller
  // with states of its own. With no tray icon to bring a hidden window back, Close has to leave it
  // visible but minimised.
  FakeServers::State state;
  FakeServers::SetRunning(state, true);
  FakeTrayBackend::State noArea;
  noArea.areaAvailable = false;
  CControlsDlg other(nullptr, true, std::make_unique<FakeServers>(state));
  ControlsWindow::Attach(other, std::make_unique<FakeTrayBackend>(noArea));
  auto* view = static_cast<ControlsWindow*>(other.view());
  view->show();
  view->button(kIdCloseButton)->click();
  EXPECT_TRUE(view->isVisible());
  EXPECT_TRUE(view->isMinimized());
}

TEST_F(ControlsWindowTest, AboutLeadsToTheCreditsOnlyWhenLeftThroughTheIconButton) {
  dialogResult = QDialog::Accepted;
  window->button(kIdAboutButton)->click();
  EXPECT_EQ(dialogs, (std::vector<std::string>{"About Loquorium Server"}));
  dialogs.clear();
  // Rejected is how the About box ends through its icon button, and it opens the credits as a
  // second dialog. The menu command takes the same path as the button above.
  dialogResult = QDialog::Rejected;
  controller->OnCommand(kCmdAbout, 0);
  EXPECT_EQ(dialogs, (std::vector<std::string>{"About Loquorium Server", "Credits"}));
}

TEST(AboutDlgTest, VersionTextAndHowItEnds) {
  EnsureOffscreenApp();
  CAboutDlg about;
  EXPECT_EQ(about.versionLabel()->text(), "Loquorium Version 1.4 (Build 10)");
  about.show();
  PressKey(&about, Qt::Key_Escape);
  EXPECT_EQ(about.result(), QDialog::Rejected);
  about.show();
  about.iconButton()->click();
  EXPECT_EQ(about.result(), QDialog::Rejected);
  about.show();
  // OK comes last: both earlier ends left Rejected, so Accepted can only come from this click.
  about.okButton()->click();
  EXPECT_EQ(about.result(), QDialog::Accepted);
}

TEST(CreditsDlgTest, LinesFromTheTexts) {
  const QStringList lines = CCreditsDlg::CreditLines({"one\n\ntwo\n \n", "three"});
  // Four lines remain of the texts, with 20 before and 20 after: 20 + 4 + 20 = 44. Empty lines are
  // dropped, but the one holding a single space is kept.
  ASSERT_EQ(lines.size(), 44);
  EXPECT_EQ(lines.mid(20, 4), (QStringList{"one", "two", " ", "three"}));
  EXPECT_TRUE(lines.first().isEmpty());
  EXPECT_TRUE(lines.last().isEmpty());
}

TEST(CreditsDlgTest, ScrollsFromOneTo81AndStartsOver) {
  EnsureOffscreenApp();
  QStringList sixty;
  for (int i = 0; i < 60; ++i) sixty << QString::number(i);
  const QStringList texts{sixty.join('\n')};
  CCreditsDlg credits(nullptr, &texts);
  // 60 lines of text plus the 40 of padding.
  ASSERT_EQ(credits.list()->count(), 100);
  std::vector<int> tops;
  // Each top is noted before its tick, so tops[i] is i + 1 up to tops[80] = 81. The next tick
  // wraps to 1, tops[82] is 2, and the 83rd tick leaves the position at 3.
  for (int i = 0; i < 83; ++i) {
    tops.push_back(credits.topLine());
    credits.OnTimer();
  }
  // The first tick ran when the dialog was made.
  EXPECT_EQ(tops.front(), 1);
  EXPECT_EQ(tops[79], 80);
  EXPECT_EQ(tops[80], 81);
  EXPECT_EQ(tops[81], 1);
  EXPECT_EQ(credits.scrollPosition(), 3);
  EXPECT_TRUE(credits.list()->isEnabled() == false);
  EXPECT_EQ(credits.list()->selectionMode(), QAbstractItemView::NoSelection);
}

TEST(SplashWndTest, OneAtATimeAndNoneWithoutItsPicture) {
  EnsureOffscreenApp();
  CSplashWnd::ShowSplashScreen(nullptr);
  CSplashWnd* first = CSplashWnd::Current();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->size(), QSize(400, 240));
  // A second call while one is showing must keep the same window, not replace it.
  CSplashWnd::ShowSplashScreen(nullptr);
  EXPECT_EQ(CSplashWnd::Current(), first);
  CSplashWnd::HideSplashScreen();
  EXPECT_EQ(CSplashWnd::Current(), nullptr);

  console::SetBitmapPathForTests(176, ":/console/no-such-picture.png");
  CSplashWnd::ShowSplashScreen(nullptr);
  EXPECT_EQ(CSplashWnd::Current(), nullptr);
  // The override would outlast this test, and PicturesAreThere loads bitmap 176 too.
  console::SetBitmapPathForTests(176, QString());
}

TEST(ConsoleResourcesTest, PicturesAreThere) {
  EnsureOffscreenApp();
  EXPECT_FALSE(console::LoadBitmap(141).isNull());
  EXPECT_FALSE(console::LoadBitmap(176).isNull());
  // The id is streamed so that a failure tells which icon is missing.
  for (unsigned icon : {128u, 173u, 174u}) EXPECT_FALSE(console::LoadIcon(icon).isNull()) << icon;
  EXPECT_EQ(console::LoadString(101), "&About Loquorium...");
}

}  // namespace

