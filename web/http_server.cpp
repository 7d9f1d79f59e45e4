/*
 * Supplies the web server thread with its settings and its connections. ReadConfig gathers path,
 * account and room from the registry, prepares the data directory, and only then publishes the
 * three values under settingsLock, which the getters take to copy them out. The built-in room is
 * set along with the default port, and housekeeping rearms itself on each run.
 */
#include "web/http_server.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "platform/format.h"
#include "platform/process.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"
#include "web/default_site.h"
#include "web/http_connection.h"

namespace {

// How often the time-outs of the web connections are looked at: the
// server timer's own period.
constexpr int kHousekeepingSeconds = 15;

// Makes folder and the folders above it that are missing; true when it is
// there afterwards.
bool MakeFolders(const std::string& folder) {
  struct stat st;
  // Ends the recursion at the nearest ancestor that exists; a plain file in that place counts as
  // failure.
  if (folder.empty() || stat(folder.c_str(), &st) == 0) return !folder.empty() && S_ISDIR(st.st_mode);
  const std::size_t slash = folder.find_last_of('/');
  // A slash at position 0 is not followed, since the parent would be the empty string, which
  // fails: for "/srv" only the mkdir runs.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
  // EEXIST is accepted because another thread or process may make the folder between the stat and
  // this call.
  return mkdir(folder.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

HttpServer::HttpServer(const std::string& name) : ServerThread(name, nullptr) {}

std::string HttpServer::GetDataDirectory() const {
  std::lock_guard<std::mutex> hold(settingsLock);
  return dataDirectory;
}

std::string HttpServer::GetDefaultRoom() const {
  std::lock_guard<std::mutex> hold(settingsLock);
  return defaultRoom;
}

platform::FileAccount HttpServer::GetFileAccount() const {
  std::lock_guard<std::mutex> hold(settingsLock);
  return account;
}

std::string HttpServer::DataDirectoryFor(const std::string& path) {
  if (path == ".") return ".";
  // An empty Path is the root of the installation's drive; here that is the
  // registry file's folder, as for the log files.
  if (path.empty()) return RegKey::StoreFolder() + "/Data";
  return path + "/Data";
}

Connection* HttpServer::CreateConnection(int) { return new HttpConnection(); }

std::uint16_t HttpServer::GetDefaultPort() {
  std::lock_guard<std::mutex> hold(settingsLock);
  // Must run before ReadConfig, or it would overwrite a configured "Channel".
  defaultRoom = "lobby";
  return 8000;
}

void HttpServer::OnHousekeeping() { SetHousekeeping(kHousekeepingSeconds); }

void HttpServer::ReadConfig() {
  std::string path;
  {
    std::unique_ptr<RegKey> root(OpenConfigKey());
    if (root->Create(false)) root->QueryString("Path", path);
  }
  std::string user, password, room;
  bool haveRoom = false;
  {
    std::unique_ptr<RegKey> key(OpenConfigKey(registryKey.empty() ? name.c_str() : registryKey.c_str()));
    if (key->Create(false)) {
      key->QueryString("User", user);
      key->QueryString("Password", password);
      haveRoom = key->QueryString("Channel", room);
    }
  }
  const std::string folder = DataDirectoryFor(path);
  struct stat st;
  // The default site is written only when the folder was just made, so an existing one, even
  // empty, is left untouched.
  if (stat(folder.c_str(), &st) != 0 && MakeFolders(folder)) WriteDefaultSite(folder);

  platform::FileAccount checked;
  if (!user.empty() && !LogonAndImpersonate(user.c_str(), password.c_str(), &checked)) {
    WriteLogText(Format("Error: Could not login user %s for file access.\n", user.c_str()));
    platform::ExitNow(-1);
  }
  {
    // The registry, disk and account work is done by now, so readers wait only for these
    // assignments. Without a "User", checked is still default-constructed and replaces any earlier
    // account; without a "Channel" the previous room stays.
    std::lock_guard<std::mutex> hold(settingsLock);
    dataDirectory = folder;
    if (haveRoom) defaultRoom = room;
    account = checked;
  }
  // A check that is already scheduled keeps its time, so a reload does not postpone it.
  if (housekeepingDue.load() == 0) SetHousekeeping(kHousekeepingSeconds);
}

bool LogonAndImpersonate(const char* user, const char* password, platform::FileAccount* account) {
  platform::FileAccount checked = platform::CheckAccount(user != nullptr ? user : "", password != nullptr ? password : "");
  if (!checked.valid) return false;
  // Written only on success; after a failed check the caller's account is unchanged.
  if (account != nullptr) *account = checked;
  return true;
}

void FormatServerStats(ServerThread* server, std::string& out) {
  if (server == nullptr) return;
  ServerStats stats;
  server->GetStats(&stats);
  out += Format(
      "%s server stats:\n\tConnections\n\t\tCurrent: %i\tTotal: %i\n\tThreads\n\t\tWaiting: %i\tTotal: %i\n\t\t"
      "Running: %i\tMax: %i\n\tMessages\n\t\tCurrent: %i\tTotal: %i\n",
      server->GetName().c_str(), stats.connectionsNow, stats.connectionsTotal, stats.idleWorkers,
      stats.workersStarted, stats.busyWorkers, stats.peakWorkers, stats.messagesAlive, stats.messagesCreated);
}
