/*
 * Keeps the state of the main window and moves it along from one loop, with or without a view
 * attached. Turn takes signals, a socket command, a delayed command and the one-second tick, in
 * that order, and RunLoop or the view's loop calls it until destroyed_ is set. Button handlers
 * only ask the servers to start or stop. OnTimer later compares what really runs with the running
 * flag, rewrites texts, buttons and tray on a change, and completes a pending quit.
 */
#include "host/controls_dlg.h"

#include <thread>

#include "host/nt_service.h"
#include "host/server_app.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "platform/format.h"
#include "platform/instance_socket.h"
#include "platform/process.h"
#include "platform/spawn.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/process_settings.h"
#include "runtime/server_registry.h"
#include "runtime/server_thread.h"

namespace {

constexpr std::int64_t kTickMs = 1000;

// Holds no server pointer between calls: each answer is looked up in the registry anew, since a
// server thread may end at any moment.
class ApplicationServers : public ControlsServers {
 public:
  bool IrcRunning() override { return ServerRegistry::IsRunning(ServerRegistry::kIrc); }
  bool HttpRunning() override { return ServerRegistry::IsRunning(ServerRegistry::kHttp); }
  bool IrcBotRunning() override { return ServerRegistry::IsRunning(ServerRegistry::kIrcBot); }
  bool AllStopped() override { return ServerRegistry::AllStopped(); }
  bool NetworkUsers(int* users) override {
    // Through the registry's guard: the IRC server may end and be deleted
    // while the tick reads its counter.
    bool found = false;
    ServerRegistry::WithServer(ServerRegistry::kIrc, [&](ServerThread& server) {
      if (auto* irc = dynamic_cast<IrcServer*>(&server)) {
        *users = irc->globalUsers.load();
        found = true;
      }
    });
    return found;
  }
  void StartServers() override { theApp.StartServers(false); }
  void StopServers() override { theApp.StopServers(); }
  bool WebAddress(std::string* address, int* port, bool* started) override {
    return ServerRegistry::WithServer(ServerRegistry::kHttp, [&](ServerThread& web) {
      *started = web.startTime.load() != 0;
      // A null address becomes an empty string, which OpenBrowserPage later replaces by the
      // loopback address.
      const char* bound = web.GetAddress();
      *address = bound ? bound : "";
      *port = web.GetPort();
    });
  }
  void ReloadIrcAndHttp() override {
    for (ServerRegistry::Slot slot : {ServerRegistry::kIrc, ServerRegistry::kHttp}) {
      ServerRegistry::WithServer(slot, [](ServerThread& server) {
        // The flag is set before the post, so that a server woken by the message already finds it.
        server.reloadRequested = true;
        server.Post(0);
      });
    }
  }
  void ResetTableTotals() override {
    UserTable().ResetTotal();
    ChanTable().ResetTotal();
  }
  void RunConfiguration() override { theApp.RunConfiguration(); }
};

}  // namespace

std::unique_ptr<ControlsServers> MakeApplicationServers() { return std::make_unique<ApplicationServers>(); }

// Whether the start was today is judged by the local year, month and day. With 93784 seconds
// elapsed the divisions give 1 day, 26 % 24 = 2 hours, 1563 % 60 = 3 minutes and 4 seconds, shown
// as "1:02:03:04". A clock set back behind the start shows zero instead of a negative time.
std::string ControlsStartedText(std::time_t start, std::time_t now) {
  std::tm startTm{}, nowTm{};
  localtime_r(&start, &startTm);
  localtime_r(&now, &nowTm);
  char when[32];
  const bool today = startTm.tm_year == nowTm.tm_year && startTm.tm_mon == nowTm.tm_mon &&
                     startTm.tm_mday == nowTm.tm_mday;
  std::strftime(when, sizeof when, today ? "%H:%M " : "%m/%d/%y", &startTm);
  long elapsed = now > start ? long(now - start) : 0;
  return Format("%s     Elapsed Time: %ld:%02ld:%02ld:%02ld", when, elapsed / 86400, elapsed / 3600 % 24,
                elapsed / 60 % 60, elapsed % 60);
}

std::string ControlsUsersTip(const std::string& instance, int users) {
  return Format("%s: %i user%s", instance.c_str(), users, users == 1 ? "" : "s");
}

CControlsDlg::CControlsDlg(void* /*parent*/, bool trayIcon, std::unique_ptr<ControlsServers> servers)
    : trayEnabled(trayIcon), servers_(servers ? std::move(servers) : MakeApplicationServers()) {
  title = WindowTitle(theApp.productName, theApp.instanceName);
  // Timer 108 runs one tick at once when the window is set up.
  nextTickMs_ = Clock::NowMs() + kTickMs;
  OnTimer(kTimerControls);
}

CControlsDlg::~CControlsDlg() {
  // The tray icon goes before the window it reports to.
  if (tray_) tray_->SetIcon(0u);
  // The view is released here, while wait_ is still alive; left to the member order, it would go
  // after wait_.
  view_.reset();
}

void CControlsDlg::AttachView(std::unique_ptr<ControlsView> view, ControlsTray* tray) {
  view_ = std::move(view);
  tray_ = trayEnabled ? tray : nullptr;
  if (tray_) {
    // The state is replayed to the new tray by hand because OnTimer sends only changes: with
    // tipCount already equal to the user count, the tick below would leave the icon unset.
    tray_->SetSubmenuIndex(traySubmenu);
    if (trayIconId == kIconRunning)
      tray_->SetIcon(trayIconId, trayTip);
    else
      tray_->SetIcon(unsigned(kIconStopped));
  }
  OnTimer(kTimerControls);
}

// The choice rests on the live state of the IRC server, not on the running flag, which is only as
// fresh as the last tick. An ignored start returns before the button is disabled, so it can be
// pressed again.
void CControlsDlg::OnStartStop() {
  if (servers_->IrcRunning()) {
    servers_->StopServers();
  } else if (!servers_->AllStopped()) {
    // The last servers of the previous run are still ending (the publisher
    // may be sending its "down" notice): a start now would build a second
    // set beside them, on the same ports.
    Log(3, "Start ignored: a server of the previous run is still ending");
    return;
  } else {
    servers_->StartServers();
  }
  // The next ticks enable the button again once they see the new state.
  startButtonEnabled = false;
  closeButtonText = "&Quit";
  closeHides = false;
  focusRequest = kIdCloseButton;
  ShowTexts();
}

bool CControlsDlg::OnCommand(unsigned id, long /*param*/) {
  switch (id) {
    case kCmdOpenDesktop:
      OpenBrowserPage(kCmdOpenDesktop, "/admin/",
                      "Could not launch web browser to open Loquorium.  Please launch your web browser and go to "
                      "the address ");
      return true;
    case kIdHelp:
      OnHelpButton();
      return true;
    case kCmdControl:
      ShowWindow(kShowNormal);
      return true;
    case kCmdStop:
    case kCmdStart:
    case kIdStartStop:
      OnStartStop();
      return true;
    case kCmdExit:
      OnCancel();
      return true;
    case kIdConfigure:
      OnConfigure();
      return true;
    case kIdCloseButton:
      OnCloseButton();
      return true;
    case kIdAboutButton:
    case kCmdAbout:
      if (view_) view_->OnAbout();
      return true;
    case kIdCredits:
      if (view_) view_->OnCredits();
      return true;
    default:
      return false;
  }
}

void CControlsDlg::OnTimer(unsigned id) {
  if (id != kTimerControls || destroyed_) return;
  if (theApp.stopRequested) {
    DestroyWindow();
    return;
  }
  // The footer disappears on the fifth tick after OnShowWindow sets the countdown to 5; at 0 the
  // countdown rests.
  if (footerCountdown > 0 && --footerCountdown == 0) footerVisible = false;

  const bool runningNow = servers_->IrcRunning() || servers_->HttpRunning() || servers_->IrcBotRunning();
  // The running flag holds what the previous tick saw, so each of these two branches runs once per
  // change. peakUsersText is left alone on a stop, which keeps the last run's peak on show until
  // the next run has a count.
  if (running && !runningNow) {
    servers_->ResetTableTotals();
    running = false;
    traySubmenu = 0;
    trayIconId = kIconStopped;
    trayTip = kTrayNotRunning;
    if (tray_) {
      tray_->SetSubmenuIndex(0);
      tray_->SetIcon(unsigned(kIconStopped));
    }
    startButtonText = "&Start";
    startButtonEnabled = true;
    focusRequest = kIdStartStop;
    serverStartTime = 0;
  } else if (!running && runningNow) {
    running = true;
    serverStartTime = Clock::Now();
    // Both start at -1, below any real count, so that even a first count of 0 sets the peak text
    // and the tray tip.
    peakUsers = -1;
    tipCount = -1;
    traySubmenu = 1;
    if (tray_) tray_->SetSubmenuIndex(1);
    startButtonText = "&Stop";
    closeButtonText = "&Hide";
    closeHides = true;
    startButtonEnabled = true;
    focusRequest = kIdStartStop;
  }
  // A quit waits for the servers to end; it must also end when they were
  // stopped again before any tick saw them run.
  if (!runningNow && quitRequests > 0) {
    DestroyWindow();
    return;
  }

  int users = 0;
  if (servers_->NetworkUsers(&users)) {
    currentUsersText = Format("%i", users);
    if (users > peakUsers) {
      peakUsersText = currentUsersText;
      peakUsers = users;
    }
    // The tray is touched only when the count changes. The running icon is set here and not in the
    // start branch above, because its tip needs a user count.
    if (trayEnabled && users != tipCount) {
      trayIconId = kIconRunning;
      trayTip = ControlsUsersTip(theApp.instanceName, users);
      if (tray_) tray_->SetIcon(trayIconId, trayTip);
      tipCount = users;
    }
  } else {
    currentUsersText.clear();
  }

  // While servers run, the close button is left as it is, so the "&Quit" that a stop or quit
  // request put there stays until the last of the three has ended. With nothing running it is
  // rewritten on every tick.
  if (runningNow) {
    if (serverStartTime != 0) startedText = ControlsStartedText(serverStartTime, Clock::Now());
  } else {
    if (Settings().runningAsService) {
      closeButtonText = "&Hide";
      closeHides = true;
    } else {
      closeButtonText = "&Close";
      closeHides = false;
    }
    startedText = "Not running";
  }
  ShowTexts();
}

void CControlsDlg::OnCancel() { RequestQuit(true); }

void CControlsDlg::OnQuitSignal() { RequestQuit(false); }

// Quits in two stages. The first request with the IRC server running stops the servers and leaves
// the window alive, and OnTimer destroys it once none of the three runs. A second request finds
// quitRequests already at 1, so it skips the question, raises it to 2 and destroys the window at
// once.
void CControlsDlg::RequestQuit(bool ask) {
  const bool ircRunning = servers_->IrcRunning();
  // Without a display the box takes its default answer, yes.
  if (ask && quitRequests == 0 && ircRunning &&
      ShowMessageBoxOfType(kQuitQuestion, theApp.productName, kMbYesNo | kMbIconQuestion, kIdYes) != kIdYes)
    return;
  ++quitRequests;
  // The state is read again because the server may have ended while the question was open; then
  // there is nothing to wait for.
  if (quitRequests == 1 && servers_->IrcRunning()) {
    servers_->StopServers();
    startButtonEnabled = false;
    closeButtonText = "&Quit";
    closeHides = false;
    ShowTexts();
    return;
  }
  DestroyWindow();
}

void CControlsDlg::OnCloseButton() {
  // The flag decides, not the button's text, so the two must be changed together.
  if (!closeHides) {
    OnCancel();
    return;
  }
  // With the tray option on but no notification area to bring the window
  // back from, a hidden window would look like a program that ended: it is
  // minimised instead.
  if (trayEnabled && tray_ && !tray_->IconShown())
    ShowWindow(kShowMinimized);
  else
    ShowWindow(kHide);
}

void CControlsDlg::OnConfigure() {
  servers_->RunConfiguration();
  // The reload is requested whether or not the editor saved, as RunConfiguration gives no result
  // here. The sleep that follows holds up the main loop, so no tick or command is served
  // meanwhile.
  servers_->ReloadIrcAndHttp();
  Clock::SleepMs(500);
  ShowTexts();
}

void CControlsDlg::OnHelpButton() { OpenBrowserPage(kIdHelp, "/Doc/", "Could not load help file"); }

void CControlsDlg::OnShowWindow() {
  footerCountdown = 5;
  footerVisible = true;
  ShowTexts();
}

void CControlsDlg::ShowWindow(ShowMode mode) {
  shown = mode;
  if (view_)
    view_->ShowWindow(mode);
  else if (mode != kHide)
    OnShowWindow();
}

void CControlsDlg::DestroyWindow() {
  if (destroyed_) return;
  // Set before the view is told, so that a call coming back from the view ends at the check above.
  destroyed_ = true;
  if (view_) view_->DestroyWindow();
}

void CControlsDlg::ShowTexts() {
  if (view_ && !destroyed_) view_->ShowTexts();
}

// There is a single slot: a second post replaces a command still waiting. A delayedAtMs_ of -1
// means that none is pending.
void CControlsDlg::PostCommandDelayed(unsigned id, std::int64_t delayMs) {
  delayedCommand_ = id;
  delayedAtMs_ = Clock::NowMs() + delayMs;
}

void CControlsDlg::OpenBrowserPage(unsigned command, const char* path, const char* failureText) {
  std::string address;
  int port = 0;
  bool started = false;
  if (!servers_->WebAddress(&address, &port, &started)) return;
  if (!started) {
    // Its port is not known before the web server has finished starting.
    PostCommandDelayed(command, 1000);
    return;
  }
  // The any-address is no address to browse to.
  if (address.empty() || address[0] == '0') address = "127.0.0.1";
  const std::string url = Format("http://%s:%i%s", address.c_str(), port, path);
  lastDesktopUrl = url;
  // Only the Open Desktop message ends by naming an address, so only there is the URL appended.
  const std::string failure = failureText + (command == kCmdOpenDesktop ? url : std::string());
  if (urlOpener) {
    if (!urlOpener(url)) ShowMessageBoxOfType(failure, theApp.productName, kMbOk | kMbIconExclamation, kIdOk);
    return;
  }
  // The browser helper may take its time; the main loop keeps ticking.
  std::thread([url, failure] {
    // The thread is detached and works on its own copies, without this, so the window may be
    // destroyed before the browser helper ends.
    int exitCode = 0;
    int error = SpawnAndWait("xdg-open", {url}, &exitCode);
    if (error != 0 || exitCode != 0) ShowMessageBox(failure);
  }).detach();
}

std::string CControlsDlg::HandleInstanceCommand(const std::string& command) {
  const std::string word = ToLower(command);
  // The pure queries are left out of the log, so that a tool polling them does not fill it.
  if (word != "status" && word != "pid" && word != "texts") Log(3, "Command from another process: %s", command.c_str());
  if (word == "show") {
    ShowWindow(kShowNormal);
    return "ok";
  }
  if (word == "32771") {
    OnCommand(kCmdOpenDesktop, 0);
    return "ok";
  }
  if (word == "1096") {
    // A disabled button means that an earlier start or stop has not been seen by a tick yet;
    // toggling again now would act on a state in between.
    if (!startButtonEnabled) return "busy";
    OnStartStop();
    return "ok";
  }
  if (word == "status") {
    std::string answer;
    // Each name brings its own leading blank, so the answer reads "running" followed by the names,
    // or just "stopped".
    for (int slot = 0; slot < ServerRegistry::kSlotCount; ++slot)
      if (ServerRegistry::IsRunning(ServerRegistry::Slot(slot)))
        answer += std::string(" ") + ServerRegistry::SlotName(ServerRegistry::Slot(slot));
    return (answer.empty() ? "stopped" : "running") + answer;
  }
  if (word == "pid") return Format("%ld", platform::ProcessId());
  if (word == "texts") {
    // What the window shows, for tools and tests that cannot read a screen.
    return Format("start=%s|enabled=%d|close=%s|current=%s|peak=%s|started=%s|tip=%s", startButtonText.c_str(),
                  int(startButtonEnabled), closeButtonText.c_str(), currentUsersText.c_str(), peakUsersText.c_str(),
                  startedText.c_str(), trayTip.c_str());
  }
  return "error unknown command";
}

// Nobody is asked on this path. Outside a service, a second signal counts as a second quit request
// and destroys the window without waiting for the servers.
void CControlsDlg::ServeSignals(const platform::MainWait::Wakeup& woken) {
  for (int signal : woken.stopSignals) {
    Log(3, "Signal %d received", signal);
    if (Settings().runningAsService)
      ServiceCtrlHandler(SERVICE_CONTROL_STOP);
    else
      OnQuitSignal();
  }
}

int CControlsDlg::Turn(InstanceSocket* socket, const platform::MainWait::Wakeup& woken) {
  ServeSignals(woken);
  if (woken.readable && socket) {
    std::string command;
    int client = socket->AcceptCommand(command);
    // The reply is sent before destroyed_ is checked, so a client gets its answer even when a
    // signal in the same turn closed the window.
    if (client >= 0) InstanceSocket::Reply(client, HandleInstanceCommand(command));
  }
  if (destroyed_) return 0;

  std::int64_t now = Clock::NowMs();
  if (delayedAtMs_ >= 0 && now >= delayedAtMs_) {
    // The slot is freed before the command runs, because OpenBrowserPage may post the command
    // again; clearing it afterwards would lose that retry.
    delayedAtMs_ = -1;
    OnCommand(delayedCommand_, 0);
  }
  if (now >= nextTickMs_) {
    // Counted from now, not from the missed time, so a late loop does not catch up: due at 5000
    // but reached at 8200, one tick runs and the next is due at 9200.
    nextTickMs_ = now + kTickMs;
    OnTimer(kTimerControls);
  }
  if (destroyed_) return 0;
  // The time is read again since the command or tick may have taken long. With the tick due at
  // 9200, a command at 8900 and now 8400, 500 ms go to RealMs; something overdue gives 0, and the
  // result is capped at kTickMs.
  now = Clock::NowMs();
  std::int64_t due = nextTickMs_;
  if (delayedAtMs_ >= 0 && delayedAtMs_ < due) due = delayedAtMs_;
  std::int64_t waitMs = due > now ? Clock::RealMs(due - now) : 0;
  return int(waitMs > kTickMs ? kTickMs : waitMs);
}

void CControlsDlg::RunLoop(InstanceSocket* socket) {
  if (view_) {
    view_->RunLoop(socket);
    return;
  }
  // main() blocked the stop signals in every thread; here they arrive on the
  // main thread, in order with everything else.
  int waitMs = Turn(socket, {});
  // The turn above blocks for nothing and yields the first wait. A failed wait leaves the loop
  // without destroying the window.
  while (!destroyed_) {
    const platform::MainWait::Wakeup woken = wait_.Wait(socket ? socket->fd() : -1, waitMs);
    if (woken.failed) break;
    waitMs = Turn(socket, woken);
  }
}
