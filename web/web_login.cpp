// The web login and the rule that keeps the administrator folders to
// administrators.
#include <memory>
#include <optional>

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/reg_key.h"
#include "runtime/safe_path.h"
#include "web/http_connection.h"

namespace {

// Compares in time that depends on the lengths only, so that the time of a
// refusal does not tell how much of a password was right.
bool SameSecret(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  return difference == 0;
}

bool StartsWithFolder(const std::string& upper, const char* folder) {
  const std::string prefix = std::string("/") + folder;
  return upper == prefix || upper.compare(0, prefix.size() + 1, prefix + "/") == 0;
}

}  // namespace

bool HttpConnection::CheckLogin(const char* nick, const char* password) {
  const std::string name = nick != nullptr ? nick : "";
  const std::string given = password != nullptr ? password : "";
  loginRefused = false;
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();

  IrcConfig& config = theIrcConfig();
  if (auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(name))) {
    if (SameSecret(record->password, given)) {
      if (record->admin) administrator = true;
      return true;
    }
    // A registered nickname with a wrong password never falls through to
    // the single account.
    loginRefused = true;
    return false;
  }

  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->Open() == nullptr) return false;
  RegKey nicks(root.get(), "ChatNicks");
  if (nicks.Open() == nullptr) return false;
  DWORD useRegistered = 0;
  const bool registeredOn =
      nicks.QueryDword("ChatUseRegNicks", &useRegistered) ? useRegistered != 0 : !config.serverLinks.empty();
  if (registeredOn) return false;
  RegKey account(&nicks, "RN00000001");
  if (account.Open() == nullptr) return false;
  std::string uid, secret;
  account.QueryString("ChatUid", uid);
  account.QueryString("ChatPasswd", secret);
  if (uid.empty() || ToLower(uid) != ToLower(name)) return false;
  if (!SameSecret(secret, given)) {
    loginRefused = true;
    return false;
  }
  administrator = true;
  return true;
}

std::string CleanRequestPath(const std::string& path) {
  std::string out;
  std::string component;
  const auto flush = [&]() {
    if (!component.empty() && component != ".") out += "/" + component;
    component.clear();
  };
  for (char c : path) {
    if (c == '/' || c == '\\') {
      flush();
    } else {
      component += c;
    }
  }
  flush();
  return out.empty() ? "/" : out;
}

bool IsAdministratorPath(const std::string& dataDir, const std::string& path) {
  std::string upper = CleanRequestPath(path);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (StartsWithFolder(upper, "ADMIN") || StartsWithFolder(upper, "DESK")) return true;

  // Any other spelling that the file system leads into those folders: a
  // link to them or into them, wherever it sits in the data directory.
  const std::optional<std::string> file = ResolveInside(dataDir, upper, false);
  if (!file) return false;
  for (const char* folder : {"ADMIN", "DESK"}) {
    const std::optional<std::string> real = ResolveInside(dataDir, folder);
    if (real && PathBelow(*real, *file)) return true;
  }
  return false;
}
