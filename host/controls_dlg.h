// The main window of a running instance: it starts and stops the servers,
// ticks once a second, serves the instance socket's commands and the stop
// signals, and its closing ends the application.
//
// All of the window's behaviour lives here, so that a process without a
// display runs the same logic headless. A desktop view (the console) attaches
// through ControlsView and only draws this state and forwards its buttons;
// the notification-area icon is driven through ControlsTray.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "platform/main_wait.h"

class InstanceSocket;
class CControlsDlg;

// Command ids of the window and its tray menu.
enum : unsigned {
  kCmdAbout = 16,           // the system menu's "&About Loquorium..."
  kCmdOpenDesktop = 32771,  // "&Open Desktop"
  kCmdControl = 32772,      // "&Control"
  kCmdExit = 32773,         // "Exit"
  kCmdStop = 32774,         // "&Stop"
  kCmdStart = 32776,        // "&Start"
  kIdConfigure = 3,         // "Con&figure..."
  kIdStartStop = 1096,      // the Start/Stop button
  kIdHelp = 1125,           // "Help"
  kIdCloseButton = 1157,    // "&Close" / "&Hide" / "&Quit"
  kIdAboutButton = 1211,    // "&About..."
  kIdCredits = 1134,        // "Cr&edits" (not visible)
  kTimerControls = 108,     // the one-second timer
  kIdTrayIcon = 173,        // the tray icon, its menu and its tip string
  kIconStopped = 173,
  kIconRunning = 174,
};

// The window's texts that a view shows.
inline constexpr const char* kQuitQuestion = "Are you sure you want to stop the Loquorium server?";  // string 105
inline constexpr const char* kTrayNotRunning = "Loquorium: not running";                          // string 173
inline constexpr const char* kFooterText = "See the about box for rights and restrictions.";

// What the controller needs of the servers; the default reaches the
// application's server threads. Tests give one of their own.
class ControlsServers {
 public:
  virtual ~ControlsServers() = default;
  virtual bool IrcRunning() = 0;
  virtual bool HttpRunning() = 0;
  virtual bool IrcBotRunning() = 0;
  // No server thread at all is left (the directory publisher included).
  virtual bool AllStopped() = 0;
  // Users on the whole network, service agents not counted; false without
  // an IRC server.
  virtual bool NetworkUsers(int* users) = 0;
  virtual void StartServers() = 0;
  virtual void StopServers() = 0;
  // The web server's bound address and first port; false without one.
  // started is false while it has not finished starting.
  virtual bool WebAddress(std::string* address, int* port, bool* started) = 0;
  // Sets the reload flag of "IRC" and "HTTP" (where they run) and posts 0.
  virtual void ReloadIrcAndHttp() = 0;
  virtual void ResetTableTotals() = 0;
  virtual void RunConfiguration() = 0;
};
std::unique_ptr<ControlsServers> MakeApplicationServers();

// The notification-area icon as the window drives it (the console's
// CTrayIcon). Icons are named by their resource ids; 0 is no icon.
class ControlsTray {
 public:
  virtual ~ControlsTray() = default;
  // The icon and tip string of that resource id; 0 removes the icon.
  virtual bool SetIcon(unsigned id) = 0;
  virtual bool SetIcon(unsigned iconId, const std::string& tip) = 0;
  // The submenu the icon's menu shows (0 "Stopped", 1 "Running").
  virtual void SetSubmenuIndex(int index) = 0;
  // Whether the icon is in a notification area now.
  virtual bool IconShown() const = 0;
};

// A desktop window showing the controller.
class ControlsView {
 public:
  enum ShowMode { kHide, kShowNormal, kShowMinNoActive, kShowMinimized };
  virtual ~ControlsView() = default;
  // The controller's texts and button states into the controls.
  virtual void ShowTexts() = 0;
  virtual void ShowWindow(ShowMode mode) = 0;
  // The window goes away; the view's loop ends.
  virtual void DestroyWindow() = 0;
  // Runs the main loop until the window is destroyed; the view calls
  // CControlsDlg::Turn whenever something may be due.
  virtual void RunLoop(InstanceSocket* socket) = 0;
  // The splash picture at start-up (a hidden start).
  virtual void ShowSplashScreen() = 0;
  // The About box, then the credits when it was left through its icon
  // button; the credits alone.
  virtual void OnAbout() = 0;
  virtual void OnCredits() = 0;
};

class CControlsDlg {
 public:
  using ShowMode = ControlsView::ShowMode;
  static constexpr ShowMode kHide = ControlsView::kHide;
  static constexpr ShowMode kShowNormal = ControlsView::kShowNormal;
  static constexpr ShowMode kShowMinNoActive = ControlsView::kShowMinNoActive;
  static constexpr ShowMode kShowMinimized = ControlsView::kShowMinimized;

  // The window of the instance; titled "Loquorium Controls" (plus
  // " - <instance>" for a named instance). No parent window exists here.
  // servers null: the application's servers.
  CControlsDlg(void* parent, bool trayIcon, std::unique_ptr<ControlsServers> servers = nullptr);
  ~CControlsDlg();
  CControlsDlg(const CControlsDlg&) = delete;
  CControlsDlg& operator=(const CControlsDlg&) = delete;

  // A desktop view and its tray icon (either may be null); the view is
  // owned from now on. Runs the set-up tick again so that both show the
  // state at once.
  void AttachView(std::unique_ptr<ControlsView> view, ControlsTray* tray);
  ControlsView* view() const { return view_.get(); }

  void OnStartStop();
  // Returns true when the command was handled.
  bool OnCommand(unsigned id, long param);
  void OnTimer(unsigned id);
  // The quit request (Escape, the close box, the Close button, tray Exit):
  // asks first while the chat server runs.
  void OnCancel();
  // A quit that nobody is there to confirm (SIGTERM, SIGINT).
  void OnQuitSignal();
  void OnCloseButton();
  void OnConfigure();
  void OnHelpButton();
  // The window became visible (by us or by the desktop).
  void OnShowWindow();

  void ShowWindow(ShowMode mode);
  // Destroys the window; the main loop then ends.
  void DestroyWindow();
  bool destroyed() const { return destroyed_; }

  // Handles command after delayMs (scaled) from now, on the main loop.
  void PostCommandDelayed(unsigned id, std::int64_t delayMs);

  // The main loop: serves the one-second tick, the instance socket, the stop
  // signals and delayed commands until the window is destroyed. With a view,
  // the view's loop runs instead and calls Turn.
  void RunLoop(InstanceSocket* socket);
  // One turn of the loop that does not block: handles what woken brought,
  // then a delayed command and the tick when due. Returns the real
  // milliseconds until the next thing is due.
  int Turn(InstanceSocket* socket, const platform::MainWait::Wakeup& woken);
  platform::MainWait& mainWait() { return wait_; }

  // Handles one line from the instance socket; returns the answer line.
  std::string HandleInstanceCommand(const std::string& command);

  // State a view reads.
  std::string title;
  ShowMode shown = kHide;
  bool trayEnabled = false;
  bool running = false;
  std::string startButtonText = "&Start";
  bool startButtonEnabled = true;
  std::string closeButtonText = "&Close";
  bool closeHides = false;
  int quitRequests = 0;
  std::time_t serverStartTime = 0;
  std::string startedText = "Not running";
  std::string currentUsersText;
  std::string peakUsersText;
  int peakUsers = -1;
  int footerCountdown = 5;
  bool footerVisible = true;
  // What the tray icon shows (also without a tray, for the record).
  unsigned trayIconId = kIconStopped;
  std::string trayTip = kTrayNotRunning;
  int traySubmenu = 0;
  int tipCount = -1;
  // The button that is to get the focus next time the texts are shown (0:
  // none); the view clears it.
  unsigned focusRequest = 0;
  // The address the last browser page opened (or tried to).
  std::string lastDesktopUrl;

  // Opens a URL in the browser; false when it could not. Null: xdg-open,
  // whose failure is reported when it has ended.
  std::function<bool(const std::string& url)> urlOpener;

 private:
  void OpenBrowserPage(unsigned command, const char* path, const char* failureText);
  void RequestQuit(bool ask);
  void ShowTexts();
  void ServeSignals(const platform::MainWait::Wakeup& woken);

  std::unique_ptr<ControlsServers> servers_;
  std::unique_ptr<ControlsView> view_;
  ControlsTray* tray_ = nullptr;
  bool destroyed_ = false;
  platform::MainWait wait_;
  std::int64_t nextTickMs_ = 0;
  std::int64_t delayedAtMs_ = -1;
  unsigned delayedCommand_ = 0;
};

// The started text: the start time ("%H:%M " on the day of the start, else
// "%m/%d/%y") and "     Elapsed Time: days:hh:mm:ss".
std::string ControlsStartedText(std::time_t start, std::time_t now);
// The tray tip with the user count: "<instance>: 1 user", "...: 2 users".
std::string ControlsUsersTip(const std::string& instance, int users);
