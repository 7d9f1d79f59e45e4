// The "IRC" server thread: listens on the IRC ports, makes an IrcConnection
// for every accepted socket and every outgoing server link, runs the
// housekeeping pass on its timer (configuration check, automatic link
// connections, load meters) and owns the network counters that LUSERS,
// STATS, the web pages and the console report.
#pragma once

#include <atomic>
#include <cstdint>
#include <ctime>
#include <string>

#include "runtime/server_thread.h"

class IrcUser;
class ServerLink;
class TableLockGuard;

class StatAverage {
 public:
  virtual ~StatAverage() = default;
  virtual void Add(double value) {
    count += 1;
    sum += value;
  }
  double Value() const { return count != 0 ? sum / count : 0; }

  double count = 0;
  double sum = 0;
};

// An average over a window of `period` seconds; a sample past the window's
// end starts the next window, which moves on by one period only.
class StatPeriodAverage : public StatAverage {
 public:
  StatPeriodAverage();
  void SetPeriod(int seconds) { period = seconds; }
  void Add(double value) override;
  // The same with the clock read by the caller.
  void AddAt(double value, std::time_t now);

  std::time_t windowEnd;
  std::int32_t period = 0;
};

class IrcServer : public ServerThread {
 public:
  static constexpr int kMeterWindows[4] = {60, 3600, 86400, 604800};

  explicit IrcServer(const std::string& name = "IRC");
  ~IrcServer() override;

  Connection* CreateConnection(int outgoing) override;
  Connection* CreateConnection(int outgoing, int context) override;
  std::uint16_t GetDefaultPort() override;
  void OnHousekeeping() override;
  int GetMaxListeners() override;

  void AutoConnectLinks();
  int GetVisibleChannelCount();
  // A server notice to the local members of "~srvrmsgs". The caller holds
  // the IRC state lock (guard); nothing here takes a lock.
  int SendServerNotice(IrcUser* source, const std::string& text, TableLockGuard* guard, bool includeSource,
                       bool connectionNoticesOnly);

  // Outgoing link connections carry their ServerLink as an int context; the
  // record itself stays in the configuration, these only map the two.
  static int LinkContext(ServerLink* link);
  static ServerLink* LinkFromContext(int context);

  StatPeriodAverage ownDomainMeters[4];
  StatPeriodAverage localUserMeters[4];
  StatPeriodAverage connectionMeters[4];
  std::atomic<std::int32_t> rotationSlot{0};
  std::atomic<std::int32_t> rotationLimit{0};
  std::time_t lastAutoConnect = 0;
  std::atomic<std::int32_t> invisibleUsers{0};
  std::atomic<std::int32_t> operatorCount{0};
  std::atomic<std::int32_t> channelCount{0};
  std::atomic<std::int32_t> serviceAgentCount{0};
  std::atomic<std::int32_t> globalUsersMax{0};
  std::atomic<std::int32_t> globalUsers{0};
  std::atomic<std::int32_t> localUsersMax{0};
  std::atomic<std::int32_t> localUsers{0};
  std::atomic<std::int32_t> ownDomainUsers{0};
  std::atomic<std::int32_t> serverCount{0};
  // Housekeeping passes that did their work (the start-up calls only arm it).
  std::atomic<std::int32_t> housekeepingPasses{0};
};
