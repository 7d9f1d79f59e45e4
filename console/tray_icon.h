// The icon in the desktop's notification area: add, change or remove it, and
// turn its mouse events into the popup menu or a command. The icon's id
// names its menu, its default tip string and its default icon.
//
// The notification area itself sits behind TrayBackend, so that the logic
// runs the same over a test's fake as over Qt's QSystemTrayIcon.
#pragma once

#include <QObject>
#include <memory>
#include <string>
#include <vector>

#include "host/controls_dlg.h"

class QMenu;
class QSystemTrayIcon;

// The window that receives the icon's commands (WM_COMMAND).
class TrayCommandTarget {
 public:
  virtual ~TrayCommandTarget() = default;
  virtual void OnTrayCommand(unsigned command) = 0;
  // Brings the window to the front before the menu opens, so that the menu
  // closes when the user clicks elsewhere.
  virtual void SetForeground() {}
};

// Mouse events, as the notification area reports them.
enum : unsigned {
  kWmMouseMove = 0x200,
  kWmLButtonDown = 0x201,
  kWmLButtonUp = 0x202,
  kWmLButtonDblClk = 0x203,
  kWmRButtonUp = 0x205,
  kWmTrayNotify = 0x400 + 20,  // the callback message the main window asks for
};

struct TrayMenuItem {
  std::string text;
  unsigned command;
};

// What is handed to the notification area: the shell's NOTIFYICONDATA.
struct NotifyIconData {
  enum Flags : unsigned { kMessage = 1, kIcon = 2, kTip = 4 };
  unsigned id = 0;
  unsigned flags = 0;
  unsigned callbackMessage = 0;
  unsigned icon = 0;  // the icon shown, by resource id; 0: none
  std::string tip;
};

class TrayBackend {
 public:
  enum Operation { kAdd, kModify, kDelete };
  virtual ~TrayBackend() = default;
  // The shell call; false when it failed (there may be no notification area).
  virtual bool Notify(Operation operation, const NotifyIconData& data) = 0;
  // Shows the menu at the cursor and returns the chosen command, 0 for none.
  virtual unsigned TrackPopupMenu(const std::vector<TrayMenuItem>& items, int defaultItem) = 0;
};

// The items of the icon's submenu (menu 173: 0 "Stopped", 1 "Running"); empty
// for a menu or submenu that does not exist.
std::vector<TrayMenuItem> TrayMenu(unsigned menuId, int submenu);

class CTrayIcon : public ControlsTray {
 public:
  static constexpr std::size_t kTipLimit = 63;

  // backend null: Qt's notification area.
  explicit CTrayIcon(unsigned id, std::unique_ptr<TrayBackend> backend = nullptr);
  ~CTrayIcon() override;
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  void SetNotificationWnd(TrayCommandTarget* window, unsigned message);
  bool SetIcon(unsigned id) override;
  // icon 0 removes the icon; tip null keeps the tip.
  bool SetIcon(unsigned icon, const char* tip);
  bool SetIcon(unsigned icon, const std::string& tip) override { return SetIcon(icon, tip.c_str()); }
  void SetSubmenuIndex(int index) override { submenu_ = index; }
  bool IconShown() const override { return data_.icon != 0; }

  // 1 when the event was handled (a right-button release or a double
  // click on this icon), else 0.
  long OnTrayNotification(unsigned id, unsigned event);

  const NotifyIconData& data() const { return data_; }
  int submenuIndex() const { return submenu_; }
  TrayBackend& backend() { return *backend_; }

 private:
  NotifyIconData data_;
  int submenu_ = 0;
  TrayCommandTarget* window_ = nullptr;
  std::unique_ptr<TrayBackend> backend_;
};

// The notification area through QSystemTrayIcon. Its activations come back
// to the CTrayIcon as the mouse events above.
class QtTrayBackend : public QObject, public TrayBackend {
  Q_OBJECT
 public:
  QtTrayBackend();
  ~QtTrayBackend() override;
  void SetOwner(CTrayIcon* owner) { owner_ = owner; }
  bool Notify(Operation operation, const NotifyIconData& data) override;
  unsigned TrackPopupMenu(const std::vector<TrayMenuItem>& items, int defaultItem) override;

 private:
  CTrayIcon* owner_ = nullptr;
  unsigned id_ = 0;
  std::unique_ptr<QSystemTrayIcon> icon_;
};
