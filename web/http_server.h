// The web server's thread ("HTTP"): it listens on its configured ports
// (8000 by default) and holds the two settings that the IRC server reads
// through the process-wide web server pointer: the data directory and the
// default room.
#pragma once

#include <mutex>
#include <cstdint>
#include <string>

#include "runtime/server_registry.h"
#include "runtime/server_thread.h"

class HttpServer : public ServerThread, public WebServerSettings {
 public:
  explicit HttpServer(const std::string& name = "HTTP");

  // Copies of the current values; a reload replaces them whole, so a reader
  // sees either the old or the new value, never a mix.
  std::string GetDataDirectory() const override;
  std::string GetDefaultRoom() const override;

  // The data directory that a root value "Path" gives: Path + "/Data", "."
  // for a Path of "."; an empty Path means the registry file's folder.
  static std::string DataDirectoryFor(const std::string& path);

  // Reads "Path" from the instance root and "Channel" from the server's key.
  void ReadConfig() override;

  Connection* CreateConnection(int outgoing) override;
  // Sets the default room to "lobby"; 8000.
  std::uint16_t GetDefaultPort() override;

 private:
  mutable std::mutex settingsLock;
  std::string dataDirectory;  // GUARDED_BY(settingsLock)
  std::string defaultRoom;    // GUARDED_BY(settingsLock)
};
