// CServerApp::RunConfiguration: the host's side of the configuration
// editor. The editor itself (its sheet, pages and save) is the console's;
// after a save every running server is told to read its settings again.
#include <cstdlib>
#include <memory>

#include "host/configuration_editor.h"
#include "host/log_file.h"
#include "host/server_app.h"
#include "runtime/reg_key.h"
#include "runtime/server_registry.h"
#include "runtime/server_thread.h"

namespace {
ConfigurationEditor installedEditor = nullptr;
}  // namespace

void SetConfigurationEditor(ConfigurationEditor editor) { installedEditor = editor; }
ConfigurationEditor GetConfigurationEditor() { return installedEditor; }

bool HasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

void CServerApp::RunConfiguration() {
  CallContextHelp();
  // Making the first key connects to a remote machine's registry; when that
  // fails the process ends there with the remote failure's message.
  { std::unique_ptr<RegKey> root(OpenConfigKey(nullptr)); }
  if (installedEditor == nullptr) {
    WriteOperatorLine("ERROR This program was built without its configuration editor.");
    return;
  }
  // Without a display the editor acts as with -init.
  if (!installedEditor(invisibleConfig || !HasDisplay())) return;

  for (ServerRegistry::Slot slot :
       {ServerRegistry::kIrc, ServerRegistry::kHttp, ServerRegistry::kIrcBot, ServerRegistry::kAdmin}) {
    ServerRegistry::WithServer(slot, [](ServerThread& server) {
      server.reloadRequested = true;
      server.Post(0);
    });
  }
}
