// The tray icon's logic over a fake notification area: add, modify and
// delete, the tip's cut, and the mouse events that open the menu or send
// its first command.
#include <gtest/gtest.h>

#include "console_fakes.h"

namespace {

// Drives CTrayIcon from both ends: calls to SetIcon go out to a fake backend that logs operations,
// tips and menus in area, and mouse notifications come in through OnTrayNotification and end as
// commands in this window. The fake is also steered through area, which can refuse an icon or
// decide which menu entry is picked, so a test sets those fields before the call they affect.
struct Window : TrayCommandTarget {
  std::vector<unsigned> commands;
  int foregrounds = 0;
  void OnTrayCommand(unsigned command) override { commands.push_back(command); }
  void SetForeground() override { ++foregrounds; }
};

class TrayIconTest : public ::testing::Test {
 protected:
  TrayIconTest() : tray(kIdTrayIcon, std::make_unique<FakeTrayBackend>(area)) {
    tray.SetNotificationWnd(&window, kWmTrayNotify);
  }
  FakeTrayBackend::State area;
  Window window;
  // Declared last so that area and window, which it works with, are built before it and destroyed
  // after it.
  CTrayIcon tray;
};

TEST_F(TrayIconTest, RemovingWithoutAnIconCallsNothing) {
  // Icon 0 asks for removal; with no icon shown that succeeds without reaching the backend.
  EXPECT_TRUE(tray.SetIcon(0u));
  EXPECT_TRUE(area.calls.empty());
}

TEST_F(TrayIconTest, AddModifyDelete) {
  EXPECT_EQ(tray.data().tip, "Loquorium: not running");
  ASSERT_TRUE(tray.SetIcon(unsigned(kIconStopped)));
  // An icon is already shown, so this call modifies it and replaces the default tip.
  ASSERT_TRUE(tray.SetIcon(kIconRunning, "Loquorium: 2 users"));
  ASSERT_TRUE(tray.SetIcon(0u));
  ASSERT_EQ(area.calls.size(), 3u);
  EXPECT_EQ(area.calls[0].operation, TrayBackend::kAdd);
  EXPECT_EQ(area.calls[0].data.icon, unsigned(kIconStopped));
  EXPECT_EQ(area.calls[0].data.tip, "Loquorium: not running");
  EXPECT_EQ(area.calls[0].data.flags, unsigned(NotifyIconData::kIcon | NotifyIconData::kTip | NotifyIconData::kMessage));
  EXPECT_EQ(area.calls[1].operation, TrayBackend::kModify);
  EXPECT_EQ(area.calls[1].data.tip, "Loquorium: 2 users");
  EXPECT_EQ(area.calls[2].operation, TrayBackend::kDelete);
  EXPECT_FALSE(tray.IconShown());
}

TEST_F(TrayIconTest, LongTipIsCutTo63) {
  const std::string tip(80, 'x');
  tray.SetIcon(kIconRunning, tip);
  EXPECT_EQ(area.calls.back().data.tip, std::string(63, 'x'));
  // Never inside a character of a UTF-8 instance name.
  const std::string named = std::string(62, 'a') + "\xC3\xA9" + "tc";
  // The 62 letters leave room for one more byte, but the next character takes bytes 63 and 64.
  // Cutting at 63 would leave half of it, so the tip ends at 62.
  tray.SetIcon(kIconRunning, named);
  EXPECT_EQ(area.calls.back().data.tip, std::string(62, 'a'));
}

TEST_F(TrayIconTest, FailedAddLeavesNoIconSoTheNextCallAddsAgain) {
  area.areaAvailable = false;
  EXPECT_FALSE(tray.SetIcon(unsigned(kIconStopped)));
  EXPECT_FALSE(tray.IconShown());
  area.areaAvailable = true;
  EXPECT_TRUE(tray.SetIcon(unsigned(kIconStopped)));
  // Had the failed call been remembered as shown, this would be a modify of an icon that does not
  // exist.
  EXPECT_EQ(area.calls.back().operation, TrayBackend::kAdd);
}

TEST_F(TrayIconTest, RightClickShowsTheStatesMenuWithControlAsDefault) {
  tray.SetIcon(unsigned(kIconStopped));
  // The entry the fake menu reports as picked; 0 stands for a menu closed without a choice.
  area.choose = kCmdStart;
  EXPECT_EQ(tray.OnTrayNotification(kIdTrayIcon, kWmRButtonUp), 1);
  tray.SetSubmenuIndex(1);
  area.choose = 0;  // dismissed
  EXPECT_EQ(tray.OnTrayNotification(kIdTrayIcon, kWmRButtonUp), 1);

  ASSERT_EQ(area.menus.size(), 2u);
  auto texts = [](const std::vector<TrayMenuItem>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item.text);
    return out;
  };
  EXPECT_EQ(texts(area.menus[0]), (std::vector<std::string>{"&Control", "&Start", "Exit"}));
  EXPECT_EQ(texts(area.menus[1]), (std::vector<std::string>{"&Control", "&Stop", "&Open Desktop", "Exit"}));
  EXPECT_EQ(area.defaults, (std::vector<int>{0, 0}));
  // Only the first menu led to a command, while the window came to the foreground for both, the
  // dismissed one included.
  EXPECT_EQ(window.commands, (std::vector<unsigned>{kCmdStart}));
  EXPECT_EQ(window.foregrounds, 2);
}

TEST_F(TrayIconTest, DoubleClickSendsControlInBothStatesOtherEventsNothing) {
  for (int submenu : {0, 1}) {
    tray.SetSubmenuIndex(submenu);
    // A double click sends Control directly; no menu opens, as the last check confirms.
    EXPECT_EQ(tray.OnTrayNotification(kIdTrayIcon, kWmLButtonDblClk), 1);
  }
  EXPECT_EQ(window.commands, (std::vector<unsigned>{kCmdControl, kCmdControl}));
  for (unsigned event : {unsigned(kWmLButtonUp), unsigned(kWmLButtonDown), unsigned(kWmMouseMove)})
    EXPECT_EQ(tray.OnTrayNotification(kIdTrayIcon, event), 0);
  // A right click that would open the menu is ignored when it carries another icon's id.
  EXPECT_EQ(tray.OnTrayNotification(174, kWmRButtonUp), 0);
  tray.SetSubmenuIndex(2);  // no such submenu
  EXPECT_EQ(tray.OnTrayNotification(kIdTrayIcon, kWmRButtonUp), 0);
  // Still the two commands from the double clicks.
  EXPECT_EQ(window.commands.size(), 2u);
  EXPECT_TRUE(area.menus.empty());
}

}  // namespace
