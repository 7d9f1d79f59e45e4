#include "host/controls_dlg.h"

#include <thread>

#include "host/nt_service.h"
#include "host/server_app.h"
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

// The console's running test leaves out the directory publisher.
bool ConsoleServersRunning() {
  return ServerRegistry::IsRunning(ServerRegistry::kIrc) || ServerRegistry::IsRunning(ServerRegistry::kHttp) ||
         ServerRegistry::IsRunning(ServerRegistry::kIrcBot);
}

std::string StartedText(std::time_t start, std::time_t now) {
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

}  // namespace

CControlsDlg::CControlsDlg(void* /*parent*/, bool trayIcon) : trayEnabled(trayIcon) {
  title = WindowTitle(theApp.productName, theApp.instanceName);
  // Timer 108 runs one tick at once when the window is set up.
  OnTimer(kTimerControls);
}

CControlsDlg::~CControlsDlg() = default;

void CControlsDlg::OnStartStop() {
  if (ServerRegistry::IsRunning(ServerRegistry::kIrc))
    theApp.StopServers();
  else
    theApp.StartServers(false);
  // The next ticks enable the button again once they see the new state.
  startButtonEnabled = false;
  closeButtonText = "&Quit";
  closeHides = false;
}

bool CControlsDlg::OnCommand(unsigned id, long /*param*/) {
  switch (id) {
    case kCmdOpenDesktop:
      OpenBrowserPage("/admin/",
                      "Could not launch web browser to open Loquorium.  Please launch your web browser and go to "
                      "the address ");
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
  const bool runningNow = ConsoleServersRunning();
  if (running && !runningNow) {
    UserTable().ResetTotal();
    ChanTable().ResetTotal();
    running = false;
    startButtonText = "&Start";
    startButtonEnabled = true;
    serverStartTime = 0;
  } else if (!running && runningNow) {
    running = true;
    serverStartTime = Clock::Now();
    startButtonText = "&Stop";
    closeButtonText = "&Hide";
    closeHides = true;
    startButtonEnabled = true;
  }
  // A quit waits for the servers to end; it must also end when they were
  // stopped again before any tick saw them run.
  if (!runningNow && quitRequests > 0) {
    DestroyWindow();
    return;
  }
  if (runningNow) {
    if (serverStartTime != 0) startedText = StartedText(serverStartTime, Clock::Now());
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
}

void CControlsDlg::OnCancel() {
  // With no one to answer "Are you sure you want to stop the Loquorium
  // server?", the default answer (yes) stands.
  const bool ircRunning = ServerRegistry::IsRunning(ServerRegistry::kIrc);
  ++quitRequests;
  if (quitRequests == 1 && ircRunning) {
    theApp.StopServers();
    startButtonEnabled = false;
    closeButtonText = "&Quit";
    closeHides = false;
    return;
  }
  DestroyWindow();
}

void CControlsDlg::ShowWindow(ShowMode mode) { shown = mode; }

void CControlsDlg::DestroyWindow() { destroyed_ = true; }

void CControlsDlg::PostCommandDelayed(unsigned id, std::int64_t delayMs) {
  delayedCommand_ = id;
  delayedAtMs_ = Clock::NowMs() + delayMs;
}

void CControlsDlg::OpenBrowserPage(const char* path, const char* failureText) {
  std::string address;
  int port = 0;
  bool started = false;
  const bool haveWeb = ServerRegistry::WithServer(ServerRegistry::kHttp, [&](ServerThread& web) {
    started = web.startTime.load() != 0;
    const char* bound = web.GetAddress();
    address = bound ? bound : "";
    port = web.GetPort();
  });
  if (!haveWeb) return;
  if (!started) {
    // Its port is not known before the web server has finished starting.
    PostCommandDelayed(kCmdOpenDesktop, 1000);
    return;
  }
  // The any-address is no address to browse to.
  if (address.empty() || address[0] == '0') address = "127.0.0.1";
  const std::string url = Format("http://%s:%i%s", address.c_str(), port, path);
  lastDesktopUrl = url;
  const std::string failure = failureText + url;
  // The browser helper may take its time; the main loop keeps ticking.
  std::thread([url, failure] {
    int exitCode = 0;
    int error = SpawnAndWait("xdg-open", {url}, &exitCode);
    if (error != 0 || exitCode != 0) ShowMessageBox(failure);
  }).detach();
}

std::string CControlsDlg::HandleInstanceCommand(const std::string& command) {
  const std::string word = ToLower(command);
  if (word != "status" && word != "pid") Log(3, "Command from another process: %s", command.c_str());
  if (word == "show") {
    ShowWindow(kShowNormal);
    return "ok";
  }
  if (word == "32771") {
    OnCommand(kCmdOpenDesktop, 0);
    return "ok";
  }
  if (word == "1096") {
    if (!startButtonEnabled) return "busy";
    OnStartStop();
    return "ok";
  }
  if (word == "status") {
    std::string answer;
    for (int slot = 0; slot < ServerRegistry::kSlotCount; ++slot)
      if (ServerRegistry::IsRunning(ServerRegistry::Slot(slot)))
        answer += std::string(" ") + ServerRegistry::SlotName(ServerRegistry::Slot(slot));
    return (answer.empty() ? "stopped" : "running") + answer;
  }
  if (word == "pid") return Format("%ld", platform::ProcessId());
  return "error unknown command";
}

void CControlsDlg::RunLoop(InstanceSocket* socket) {
  // main() blocked the stop signals in every thread; here they arrive on the
  // main thread, in order with everything else.
  std::int64_t nextTick = Clock::NowMs() + 1000;
  while (!destroyed_) {
    std::int64_t now = Clock::NowMs();
    std::int64_t due = nextTick;
    if (delayedAtMs_ >= 0 && delayedAtMs_ < due) due = delayedAtMs_;
    std::int64_t waitMs = due > now ? Clock::RealMs(due - now) : 0;
    if (waitMs > 1000) waitMs = 1000;

    const platform::MainWait::Wakeup woken = wait_.Wait(socket ? socket->fd() : -1, int(waitMs));
    if (woken.failed) break;

    for (int signal : woken.signals) {
      Log(3, "Signal %d received", signal);
      if (Settings().runningAsService)
        ServiceCtrlHandler(SERVICE_CONTROL_STOP);
      else
        OnCancel();
    }
    if (woken.readable) {
      std::string command;
      int client = socket->AcceptCommand(command);
      if (client >= 0) InstanceSocket::Reply(client, HandleInstanceCommand(command));
    }
    if (destroyed_) break;

    now = Clock::NowMs();
    if (delayedAtMs_ >= 0 && now >= delayedAtMs_) {
      delayedAtMs_ = -1;
      OnCommand(delayedCommand_, 0);
    }
    if (now >= nextTick) {
      nextTick = now + 1000;
      OnTimer(kTimerControls);
    }
  }
}
