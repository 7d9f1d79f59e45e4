// The executable: one process of one instance.
#include <cstdio>
#include <string>
#include <vector>

#include "console/config_driver.h"
#include "console/console.h"
#include "host/configuration_editor.h"
#include "host/server_app.h"
#include "host/server_lifecycle.h"
#include "platform/main_wait.h"
#include "platform/memory.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // Before the first thread exists, so that every thread inherits it: the
  // stop signals are taken by the main loop alone, and a peer that closes
  // its socket never kills the process.
  platform::PrepareProcessSignals();
  // Workers take most of their small blocks from their own caches, so a few
  // shared heaps cost no speed, and memory freed after a burst of
  // connections can go back to the system instead of staying in a heap per
  // thread that ever ran.
  platform::LimitHeapArenas(4);

  ConstructProcessObjects();
  // The editor is the console's; the host reaches it only through this hook.
  SetConfigurationEditor(&config::RunConfigurationEditor);
  theApp.SetCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  // The desktop console: the main window becomes a window on the screen
  // when start-up finds a display. Nothing of it is made before then, so a
  // service or a process without a display never loads a display plugin.
  console::InstallDesktop();
  if (!theApp.InitInstance()) {
    console::EndDesktop();
    std::fflush(nullptr);
    return theApp.exitCode;
  }
  theApp.Run();
  const int code = theApp.ExitInstance();
  console::EndDesktop();
  std::fflush(nullptr);
  // A server thread that would not end may still use the process-wide
  // objects: leave without destroying them.
  if (theApp.serversLeftRunning) platform::ExitNow(code);
  return code;
}
