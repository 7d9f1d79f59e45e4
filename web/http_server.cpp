#include "web/http_server.h"

#include <memory>

#include "runtime/reg_key.h"

namespace {

// Until the web server's own connection exists, an accepted socket is closed
// at once: the port is open (so the configuration and the stop sequence
// behave as they will), but no request is read or answered.
class ClosingHttpConnection : public Connection {
 public:
  bool OnOpen(int) override { return false; }
};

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

std::string HttpServer::DataDirectoryFor(const std::string& path) {
  if (path == ".") return ".";
  // An empty Path is the root of the installation's drive; here that is the
  // registry file's folder, as for the log files.
  if (path.empty()) return RegKey::StoreFolder() + "/Data";
  return path + "/Data";
}

Connection* HttpServer::CreateConnection(int) { return new ClosingHttpConnection(); }

std::uint16_t HttpServer::GetDefaultPort() {
  std::lock_guard<std::mutex> hold(settingsLock);
  defaultRoom = "lobby";
  return 8000;
}

void HttpServer::ReadConfig() {
  std::string path;
  {
    std::unique_ptr<RegKey> root(OpenConfigKey());
    if (root->Create(false)) root->QueryString("Path", path);
  }
  std::string room;
  bool haveRoom = false;
  {
    std::unique_ptr<RegKey> key(OpenConfigKey(registryKey.empty() ? name.c_str() : registryKey.c_str()));
    if (key->Create(false)) haveRoom = key->QueryString("Channel", room);
  }
  const std::string folder = DataDirectoryFor(path);
  std::lock_guard<std::mutex> hold(settingsLock);
  dataDirectory = folder;
  if (haveRoom) defaultRoom = room;
}
