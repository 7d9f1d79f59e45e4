// What every page of the configuration sheet shares, free of widgets: its
// tab caption, whether its window was ever made (only such a page runs its
// own OK work), and the state of the running system that pages and dialogs
// ask about. The widgets of a page are a view over its model.
#pragma once

#include <ctime>
#include <functional>
#include <string>

class CMyPropertySheet;

namespace config {

// The running system as the editor sees it. Each member is replaceable so
// that tests can play a running server or a service; the defaults ask the
// process's server pointers and the service layer.
struct HostState {
  std::function<bool()> ircServerRunning;   // the "IRC" server thread exists
  std::function<bool()> serviceRunning;     // IsServiceRunning()
  std::function<void()> installService;     // InstallService()
  std::function<void()> removeService;      // RemoveService()
  std::function<bool(const std::string&)> canBindPort80;  // the web port probe
  std::function<std::time_t()> now;         // seconds since 1970
  std::function<long long()> processMs;     // milliseconds the process has run
  bool runsOnWindowsNT = true;              // the service switch exists
};
HostState& Host();
// Restores the defaults (tests call it between cases).
void ResetHost();

// The chat server runs: as this process's "IRC" thread or as the service.
bool ChatServerRunning();

}  // namespace config

// Base of the eight pages.
class ConfigPage {
 public:
  explicit ConfigPage(const char* caption) : caption(caption) {}
  virtual ~ConfigPage() = default;
  ConfigPage(const ConfigPage&) = delete;
  ConfigPage& operator=(const ConfigPage&) = delete;

  // The page's window is made: what the model does when it initialises.
  // Runs once; later calls do nothing.
  void InitDialog() {
    if (initialized) return;
    initialized = true;
    OnInitDialog();
  }
  // The page's share of the sheet's OK, for a page that was shown. False
  // skips the page's default OK work (the sheet still closes).
  virtual bool OnOK() { return true; }

  const std::string caption;
  bool initialized = false;
  // The sheet that owns the page (set by the sheet).
  CMyPropertySheet* sheet = nullptr;

 protected:
  virtual void OnInitDialog() {}
};
