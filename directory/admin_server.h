// The directory publisher's thread ("Admin"). It listens on no port. On its
// housekeeping timer it decides whether this server should be listed in the
// directory web service of its settings (always, or only inside a daily
// window) and, whenever a notice is due, opens one outgoing connection to the
// directory; that connection (AdminConnection) posts the "up" or "down" and
// takes the directory's answer, which may change the listed state, the
// directory host and the interval.
//
// Its settings live under the ChatAdmin key of the instance root.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/registry_store.h"
#include "runtime/server_thread.h"

// The directory host when ChatHostName names none: a setting of the build
// (LOQ_DIRECTORY_HOST). Left empty, as it is unless the builder names one, a
// server announces itself only to a directory its administrator has named.
extern const char* const kDefaultDirectoryHost;

class AdminServer : public ServerThread {
 public:
  // How often housekeeping looks at the schedule and the administrators.
  static constexpr int kHousekeepingSeconds = 30;
  static constexpr int kDefaultIntervalSeconds = 60;
  // The longest interval a setting or the directory may ask for (a week,
  // in minutes); anything longer is taken as that.
  static constexpr int kMaxIntervalMinutes = 7 * 24 * 60;
  // Connection contexts: the stop's own "down", and every other notice.
  static constexpr int kRegularNotice = 0;
  static constexpr int kStopNotice = 1;

  // No registry sub-key of its own: the per-server key is the name, "Admin".
  explicit AdminServer(const std::string& name = "Admin");

  // ---- ServerThread ----
  Connection* CreateConnection(int outgoing) override;
  Connection* CreateConnection(int outgoing, int context) override;
  // Runs housekeeping once (which only arms it, as nothing is loaded yet)
  // and returns 0: the publisher never listens, whatever its key holds.
  std::uint16_t GetDefaultPort() override;
  // The last notice: a "down", whatever the listed state.
  void OnStopping() override;
  void OnHousekeeping() override;
  // LoadSettings, then Publish; at start-up and on every reload request.
  void ReadConfig() override;

  // ---- the publishing decision ----
  void LoadSettings();
  // Whether this server should be listed now. Inside the window with both
  // switches on, the always switch is cleared here and in the registry, so
  // that from then on the window alone decides.
  bool ShouldBeListed();
  // A local user (not a service agent) with operator and administrator
  // status is signed on here.
  bool IsAdministratorOnline();
  // Opens a connection to the directory when a notice is due.
  void Publish();
  // seconds between two regular notices; the next due time stays as it is.
  void SetInterval(int seconds);

  // Minutes as the directory or ChatConnFreq give them -> seconds of
  // interval; 0 for a value that is not to be used (0 or below).
  static int IntervalFromMinutes(long long minutes);
  // Seconds after local midnight of a window end given on the 12-hour clock:
  // 12 AM is midnight, 12 PM noon, h PM is h + 12. No range check, as stored
  // values are taken as they are.
  static int WindowSeconds(DWORD hours, DWORD minutes, DWORD pm);
  // now lies strictly after start and strictly before end, both counted in
  // seconds from the local midnight of now's day. A window whose end is not
  // after its start is never entered.
  static bool InsideWindow(std::time_t now, int start, int end);

  // ---- what the directory's connections read and change ----
  std::string GetDirectoryHost() const;
  // In memory only: the next settings load restores the configured host.
  void SetDirectoryHost(const std::string& host);
  int GetDirectoryPort() const;
  int GetInterval() const { return publishInterval.load(); }

  // The directory accepted the last "up" (true) or "down" (false).
  std::atomic<bool> listed{false};
  // The thread is stopping: its last notice is a "down".
  std::atomic<bool> publishStopping{false};
  // Seconds between two regular notices.
  std::atomic<int> publishInterval{kDefaultIntervalSeconds};

 private:
  // Opens one connection for a notice; false when none could be made.
  bool OpenNotice(int context);

  // Guards the settings: the connections' workers read them (and
  // ShouldBeListed may clear the always switch) while a reload replaces them.
  mutable std::mutex settingsLock;
  std::string directoryHost;       // GUARDED_BY(settingsLock)
  int directoryPort = 0;           // GUARDED_BY(settingsLock)
  bool publishAlways = false;      // GUARDED_BY(settingsLock)
  bool publishBySchedule = false;  // GUARDED_BY(settingsLock)
  bool unlisted = false;           // GUARDED_BY(settingsLock)
  std::string listingComment;      // GUARDED_BY(settingsLock)
  std::string listingCategory;     // GUARDED_BY(settingsLock)
  int windowStart = 0;             // GUARDED_BY(settingsLock)
  int windowEnd = 0;               // GUARDED_BY(settingsLock)

  // Only the server thread touches these.
  bool settingsLoaded = false;
  bool administratorOnline = false;
  std::time_t nextDue = 0;
};
