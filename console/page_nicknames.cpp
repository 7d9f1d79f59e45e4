#include "console/page_nicknames.h"

#include <memory>

#include "runtime/reg_key.h"

namespace {
// Whether a server connection of ChatServers or ChatHubServers is enabled.
bool AnyEnabledConnection() {
  for (const char* list : {"ChatServers", "ChatHubServers"}) {
    std::unique_ptr<RegKey> key(OpenConfigKey(list));
    if (!key->Open()) continue;
    for (int index = 0;; ++index) {
      const std::string name = key->EnumSubKey(index);
      if (name.empty()) break;
      RegKey entry(*key, name.c_str());
      if (!entry.Open()) continue;
      DWORD disabled = 0;
      entry.QueryDword("ChatDisabled", &disabled);
      if (disabled == 0) return true;
    }
  }
  return false;
}
}  // namespace

CMyPropertyPage6_Nick::CMyPropertyPage6_Nick() : ConfigPage("Nicknames") {
  std::unique_ptr<RegKey> root(OpenConfigKey(nullptr));
  if (!root->OpenForWrite()) return;
  RegKey nicks(*root, "ChatNicks");
  bool haveUseRegNicks = false;
  if (nicks.Create(false)) {
    DWORD value = 0;
    if (nicks.QueryDword("ChatUseRegNicks", &value)) {
      useRegisteredNicks = value != 0;
      haveUseRegNicks = true;
    }
    if (nicks.QueryDword("ChatAllowUsersReg", &value)) allowUsersRegister = value != 0;
    if (nicks.QueryDword("ChatMaxNicks", &value)) maxNicks = int(value);
    if (nicks.QueryDword("ChatRegNickRequired", &value)) registeredNickRequired = value != 0;
  }
  if (!haveUseRegNicks) useRegisteredNicks = !AnyEnabledConnection();
  initialUseRegisteredNicks = useRegisteredNicks;
}
