#include "directory/admin_server.h"

#include <climits>
#include <memory>
#include <vector>

#include "directory/admin_connection.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/reg_key.h"

#ifndef LOQ_DIRECTORY_HOST
#define LOQ_DIRECTORY_HOST ""
#endif

const char* const kDefaultDirectoryHost = LOQ_DIRECTORY_HOST;

namespace {

constexpr const char* kSettingsKey = "ChatAdmin";

// Registry numbers are stored as 32 bits; the schedule's values are signed
// on the way in, so that a stored -1 reads as "below 1" and not as 4 billion.
int SignedValue(DWORD value) { return static_cast<int>(static_cast<std::int32_t>(value)); }

bool QueryFlag(RegKey& key, const char* name, bool& flag) {
  DWORD value = 0;
  if (!key.QueryDword(name, &value)) return false;
  flag = value != 0;
  return true;
}

DWORD QueryOrZero(RegKey& key, const char* name) {
  DWORD value = 0;
  key.QueryDword(name, &value);
  return value;
}

std::time_t LocalMidnight(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  // Daylight saving as the system has it on that day.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

}  // namespace

AdminServer::AdminServer(const std::string& name) : ServerThread(name, nullptr) {}

Connection* AdminServer::CreateConnection(int) { return new AdminConnection(kRegularNotice); }

Connection* AdminServer::CreateConnection(int, int context) { return new AdminConnection(context); }

std::uint16_t AdminServer::GetDefaultPort() {
  OnHousekeeping();
  return 0;
}

void AdminServer::ReadConfig() {
  LoadSettings();
  Publish();
}

// ---------------------------------------------------------------- settings

void AdminServer::LoadSettings() {
  settingsLoaded = true;
  std::lock_guard<std::mutex> hold(settingsLock);
  directoryHost = kDefaultDirectoryHost;
  directoryPort = 80;

  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root == nullptr || root->Open() == nullptr) return;
  RegKey key(root.get(), kSettingsKey);
  if (key.Open() == nullptr) return;

  // Without a value of its own the interval stays as it is, so that one the
  // directory gave survives a reload.
  DWORD minutes = 0;
  if (key.QueryDword("ChatConnFreq", &minutes) && minutes != 0) {
    const int seconds = IntervalFromMinutes(SignedValue(minutes));
    if (seconds > 0) publishInterval.store(seconds);
  }
  QueryFlag(key, "ChatPublish", publishAlways);
  QueryFlag(key, "ChatPublishBySched", publishBySchedule);
  QueryFlag(key, "ChatUnlisted", unlisted);
  key.QueryString("ChatComment", listingComment);
  key.QueryString("ChatClass", listingCategory);

  std::string host;
  if (key.QueryString("ChatHostName", host) && !host.empty()) directoryHost = host;
  DWORD port = 0;
  // A value that is no port at all is treated as none.
  if (key.QueryDword("ChatPort", &port) && port >= 1 && port <= 65535) directoryPort = static_cast<int>(port);

  windowStart = WindowSeconds(QueryOrZero(key, "ChatStartHrs"), QueryOrZero(key, "ChatStartMins"),
                              QueryOrZero(key, "ChatStartPM"));
  windowEnd = WindowSeconds(QueryOrZero(key, "ChatEndHrs"), QueryOrZero(key, "ChatEndMins"),
                            QueryOrZero(key, "ChatEndPM"));
}

int AdminServer::IntervalFromMinutes(long long minutes) {
  if (minutes <= 0) return 0;
  if (minutes > kMaxIntervalMinutes) minutes = kMaxIntervalMinutes;
  return static_cast<int>(minutes * 60);
}

int AdminServer::WindowSeconds(DWORD hoursValue, DWORD minutesValue, DWORD pm) {
  long long hours = SignedValue(hoursValue);
  const long long minutes = SignedValue(minutesValue);
  if (pm != 0) {
    if (hours >= 1 && hours != 12) hours += 12;
  } else if (hours == 12) {
    hours = 0;
  }
  long long seconds = (hours * 60 + minutes) * 60;
  // Stored nonsense far outside a day stays outside it, without overflow.
  if (seconds > INT_MAX) seconds = INT_MAX;
  if (seconds < INT_MIN) seconds = INT_MIN;
  return static_cast<int>(seconds);
}

bool AdminServer::InsideWindow(std::time_t now, int start, int end) {
  const std::time_t midnight = LocalMidnight(now);
  return now > midnight + start && now < midnight + end;
}

std::string AdminServer::GetDirectoryHost() const {
  std::lock_guard<std::mutex> hold(settingsLock);
  return directoryHost;
}

void AdminServer::SetDirectoryHost(const std::string& host) {
  std::lock_guard<std::mutex> hold(settingsLock);
  directoryHost = host;
}

int AdminServer::GetDirectoryPort() const {
  std::lock_guard<std::mutex> hold(settingsLock);
  return directoryPort;
}

void AdminServer::SetInterval(int seconds) { publishInterval.store(seconds); }

// ---------------------------------------------------------------- decision

bool AdminServer::ShouldBeListed() {
  bool result;
  bool clearAlways = false;
  {
    std::lock_guard<std::mutex> hold(settingsLock);
    result = publishAlways;
    if (publishBySchedule && InsideWindow(Clock::Now(), windowStart, windowEnd)) {
      result = true;
      if (publishAlways) {
        publishAlways = false;
        clearAlways = true;
      }
    }
  }
  if (clearAlways) {
    // When this fails only the switch in memory is off; the next load
    // reads it on again.
    std::unique_ptr<RegKey> key(OpenConfigKey(kSettingsKey));
    if (key != nullptr && key->Create(false) != nullptr) key->SetDword("ChatPublish", 0);
  }
  return result;
}

bool AdminServer::IsAdministratorOnline() {
  const std::vector<std::string> admins = theIrcConfig().GetAdminsOnline();
  if (admins.empty()) return false;
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  for (const std::string& nick : admins) {
    const auto* user = static_cast<const IrcUser*>(UserTable().Find(nick));
    if (user != nullptr && !user->serviceAgent && user->isOperator && user->isAdmin && !user->remote) return true;
  }
  return false;
}

void AdminServer::OnHousekeeping() {
  SetHousekeeping(kHousekeepingSeconds);
  if (!settingsLoaded) return;
  const std::time_t now = Clock::Now();
  bool due = now > nextDue;
  // An administrator signing on or off is told to the directory at once.
  const bool online = IsAdministratorOnline();
  if (online != administratorOnline) {
    administratorOnline = online;
    due = true;
  }
  if (!due) return;
  Publish();
  nextDue = now + publishInterval.load();
}

void AdminServer::Publish() {
  // Once the stop has begun only its own "down" is sent: a connection made
  // after the stop's pass would find no worker left to run it.
  if (IsServerStopping()) return;
  const bool want = ShouldBeListed();
  // An "up" is repeated at every due time while listing is wanted; a "down"
  // only goes to a directory that lists us.
  if (!want && !listed.load()) return;
  if (GetDirectoryHost().empty()) return;
  OpenNotice(kRegularNotice);
}

void AdminServer::OnStopping() {
  publishStopping.store(true);
  if (GetDirectoryHost().empty()) return;
  OpenNotice(kStopNotice);
}

bool AdminServer::OpenNotice(int context) {
  const std::string host = GetDirectoryHost();
  // Which notice it carries is decided once it is connected.
  return Connect(host.c_str(), GetDirectoryPort(), context);
}
