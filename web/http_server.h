// The web server's thread ("HTTP"): it listens on its configured ports
// (8000 by default), makes one HttpConnection per accepted socket, and holds
// the settings every web connection reads: the data directory, the default
// room and the account files are opened as. The IRC server reads the first
// two through the process-wide web server pointer.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/pam_auth.h"
#include "runtime/server_registry.h"
#include "runtime/server_thread.h"

class HttpServer : public ServerThread, public WebServerSettings {
 public:
  explicit HttpServer(const std::string& name = "HTTP");

  // Copies of the current values; a reload replaces them whole, so a reader
  // sees either the old or the new value, never a mix.
  std::string GetDataDirectory() const override;
  std::string GetDefaultRoom() const override;
  // The account of HTTP\User once it passed its check; invalid without one.
  platform::FileAccount GetFileAccount() const;

  // The data directory that a root value "Path" gives: Path + "/Data", "."
  // for a Path of "."; an empty Path means the registry file's folder.
  static std::string DataDirectoryFor(const std::string& path);

  // Reads "Path" from the instance root and "User", "Password" and
  // "Channel" from the server's key. A data directory that does not exist
  // yet is made and given the default site. A User whose check fails ends
  // the process (exit code -1) after a line in the log.
  void ReadConfig() override;
  // Nothing of its own; it keeps the 15-second time-out checks running, so
  // that a browser that stops reading is given up.
  void OnHousekeeping() override;

  Connection* CreateConnection(int outgoing) override;
  // Sets the default room to "lobby"; 8000.
  std::uint16_t GetDefaultPort() override;

 private:
  mutable std::mutex settingsLock;
  std::string dataDirectory;      // GUARDED_BY(settingsLock)
  std::string defaultRoom;        // GUARDED_BY(settingsLock)
  platform::FileAccount account;  // GUARDED_BY(settingsLock)
};

// Checks the account and makes it the one files are opened as; false when
// the check fails.
bool LogonAndImpersonate(const char* user, const char* password, platform::FileAccount* account);

// Appends the statistics text of server ("HTTP server stats:\n\tConnections
// ..." with its eight counters) to out.
void FormatServerStats(ServerThread* server, std::string& out);
