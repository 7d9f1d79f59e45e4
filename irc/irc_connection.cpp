/*
 * Runs an IRC connection from opening to shutdown through a two-state table. OnOpen resets the
 * connection and starts the state machine in which OnStart, the handler of state 1, claims the
 * link record of an outgoing connection and moves to state 2, where lines are parsed and commands
 * dispatched. OnIdleTimeout measures silence from lastActivity and ends quiet peers through the
 * same machine. Link records and users are shared between connections, so they are looked at under
 * the user table's lock, and a stored link pointer is checked against the configuration before it
 * is used there.
 */
#include "irc/irc_connection.h"

#include <algorithm>
#include <cstdlib>
#include <random>
#include <utility>
#include <vector>

#include "irc/command_table.h"
#include "irc/irc_config.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"
#include "runtime/locks.h"

namespace {
using Entry = IrcConnection::Table::Entry;

IrcConnection::Table BuildStateTable() {
  IrcConnection::Table table;
  // The same event means "start" here and "a line arrived" in state 2, so the state alone decides
  // between OnStart and ParseLine.
  table.AddRow(1, {
                      {kEventStartOrLine, &IrcConnection::OnStart},
                      {kEventInternalQuit, &IrcConnection::OnExitWhileStarting},
                      {kEventPeerClosed, &IrcConnection::OnPeerClosed},
                      {kEventSocketError, &IrcConnection::OnSocketError},
                  });
  std::vector<Entry> running = {
      {kEventStartOrLine, &IrcConnection::ParseLine},
      {kEventPeerClosed, &IrcConnection::OnPeerClosed},
      {kEventSocketError, &IrcConnection::OnSocketError},
      {kEventInternalQuit, &IrcConnection::OnInternalQuit},
      {kEventDropLink, &IrcConnection::OnDropLink},
  };
  // Each command's own row says which handler its token runs; an alias
  // shares its token with the row before it.
  for (const CommandInfo* row = CommandTable(); row->word != nullptr; ++row)
    if (FindCommandByToken(row->token) == row) running.push_back({row->token, row->handler});
  table.AddRow(2, running);
  return table;
}

// "%D days, %H hours, %M mins, %S secs" of a time span: total days, then the
// remainder.
std::string FormatSpan(long long seconds) {
  // Only the size of the span is printed, so the caller must state the direction: 90061 and -90061
  // both give "1 days, 01 hours, 01 mins, 01 secs".
  if (seconds < 0) seconds = -seconds;
  return Format("%lld days, %02lld hours, %02lld mins, %02lld secs", seconds / 86400, (seconds / 3600) % 24,
                (seconds / 60) % 60, seconds % 60);
}
}  // namespace

IrcConnection::IrcConnection(int context) : Connection(context) {}

IrcConnection::~IrcConnection() = default;

const IrcConnection::Table& IrcConnection::GetStateTable() {
  // A function-local static is initialised once even when several threads arrive together.
  static const Table table = BuildStateTable();
  return table;
}

const std::string& IrcConnection::GetServerName() { return theIrcConfig().GetServerName(); }

IrcServer* IrcConnection::GetIrcServer() { return dynamic_cast<IrcServer*>(GetServer()); }

ServerLink* IrcConnection::GetContextLink() { return IrcServer::LinkFromContext(GetContext()); }

bool IrcConnection::IsConfiguredLink(const ServerLink* link) {
  if (link == nullptr) return false;
  for (const auto& configured : theIrcConfig().serverLinks)
    if (configured.get() == link) return true;
  return false;
}

// ---------------------------------------------------------------- Connection

bool IrcConnection::OnOpen(int isOutgoing) {
  restricted = false;
  webClient = false;
  shutDown = false;
  pingTimedOut = false;
  registered = false;
  pingPending = false;
  quitProcessed = false;
  cookieAnswered = false;
  badNickPasswords = 0;
  lastTimeSynch = 0;
  peerNetStyle = kNoPeerStyle;
  outgoing = isOutgoing != 0;
  connectedTime = lastActivity = Clock::Now();
  {
    // A configuration load may be rewriting it.
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    pingFrequency = theIrcConfig().pingFrequency;
  }
  SetIdleTimeout(pingFrequency);
  serverLink = nullptr;
  net::Endpoint address;
  if (!IsDirect() && GetPeerAddress(&address)) {
    peerAddress = net::DottedAddress(address.address);
    peerPort = address.port;
  }
  peerHost = remoteName;
  return stateMachine.Start(this, 0, &GetStateTable());
}

bool IrcConnection::OnLine(int event, const char* text) { return stateMachine.Run(event, text); }

void IrcConnection::ResetPingTimer() {
  pingPending = false;
  SetIdleTimeout(pingFrequency);
  // Until registration lastActivity stays at the connect time, so early lines clear a pending PING
  // but do not restart the silence count.
  if (registered) lastActivity = Clock::Now();
}

bool IrcConnection::OnLimitExceeded() {
  SendLine("ERROR :Closing Link:  (No more connections)");
  return false;
}

void IrcConnection::OnShutdown() {
  shutDown = true;
  if (serverLink != nullptr && serverLink->state == kLinkLinked) {
    // On a link nick holds the source of the last line received, which must not pass for the
    // source of this SQUIT.
    nick.clear();
    std::string empty;
    OnSquit(empty);
    return;
  }
  // Only the answer leaves the block, not the user pointer, which is good only under the lock; the
  // hold ends before OnQuit runs.
  bool known;
  {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    known = !nick.empty() && UserTable().Find(nick) != nullptr;
  }
  if (!known) return;
  IrcConfig& config = theIrcConfig();
  std::string reason = Format("Server %s shutdown - ", config.GetServerName().c_str());
  reason += config.shutdownReason.empty() ? "controlpanel@" + config.GetServerName() : config.shutdownReason;
  OnQuit(reason);
}

bool IrcConnection::SocketClosed() { return GetCloseReason() != 0 || (!IsDirect() && !IsOpen()); }

bool IrcConnection::OnIdleTimeout() {
  // Rearmed before any return below. A frequency of 0 turns the check off and must leave on the
  // next line, since it is a divisor further down.
  if (pingFrequency != 0) SetIdleTimeout(pingFrequency);
  if (pingFrequency == 0 || SocketClosed()) return true;
  IrcConfig& config = theIrcConfig();
  const std::time_t now = Clock::Now();

  if (serverLink != nullptr) {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    // The order matters: a reloaded configuration may have dropped the record, so the pointer is
    // compared first and connectionId read only once it is found. A record now carried by another
    // connection is let go too.
    if (!IsConfiguredLink(serverLink) || serverLink->connectionId != GetConnectionId()) {
      serverLink = nullptr;
      return true;
    }
    SendLine(Format(":%s PONG %s", config.GetServerName().c_str(), serverLink->name.c_str()));
    // Whole minutes are compared, so 1859 seconds count as 30 and send nothing, while 1860 count
    // as 31 and do. Zero means none has been sent yet.
    if (lastTimeSynch == 0 || (now - lastTimeSynch) / 60 > 30) {
      SendLine(Format(":%s TIMESYNCH %lld", config.GetServerName().c_str(), static_cast<long long>(now)));
      lastTimeSynch = now;
    }
  }

  // With a frequency of 90, silence below 90 seconds gives 0 and passes, 90 gives 1 and sends a
  // PING, and 180 with that PING still pending gives 2 and times out.
  const long long periods = (now - lastActivity) / pingFrequency;
  if (periods < 1) return true;
  // The timeout was already run through the state machine on an earlier call, so it is not
  // repeated.
  if (pingTimedOut) return false;
  if (pingPending) {
    if (periods < 2) return true;
    pingTimedOut = true;
    if (serverLink != nullptr) {
      nick.clear();
      return stateMachine.Run(kTokenSquit, ":Ping timeout");
    }
    return stateMachine.Run(kEventInternalQuit, ":Ping timeout");
  }
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  if (!nick.empty()) {
    if (auto* user = static_cast<IrcUser*>(UserTable().Find(nick))) user->floodPenalties.store(0);
  }
  pingPending = true;
  SendLine(Format("PING :%s", config.GetServerName().c_str()));
  return true;
}

// ---------------------------------------------------------------- handlers

int IrcConnection::OnStart(std::string&) {
  IrcConfig& config = theIrcConfig();
  if (!config.loaded) return -1;
  if (outgoing) {
    ServerLink* link = GetContextLink();
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    // Must come before the first use of link, whose record may have gone since the connection was
    // created.
    if (!IsConfiguredLink(link)) return -1;
    serverLink = link;
    if (link->state != kLinkNotLinked) {
      if (config.audit) LogLine("SERVERCONNBUSY %s %s", link->name.c_str(), peerHost.c_str());
      if (IrcServer* server = GetIrcServer())
        server->SendServerNotice(nullptr,
                                 Format("Connect out to %s [%s] failed... is already busy", link->name.c_str(),
                                        peerHost.c_str()),
                                 &guard, true, false);
      // The wait below lasts 0 to 14 seconds, and holding the exclusive lock through it would
      // stall every other user of the table.
      guard.Release();
      // Two ends dialling each other at once would otherwise keep colliding.
      static thread_local std::mt19937 random{std::random_device{}()};
      Clock::SleepMs(static_cast<std::int64_t>(random() % 15) * 1000);
      return -1;
    }
    // Claimed under the same exclusive hold as the busy test, so a second outgoing connection
    // finds the state changed. OnIdleTimeout later matches connectionId to confirm ownership.
    link->connectionId = GetConnectionId();
    link->server = GetIrcServer();
    link->state = kLinkConnecting;
    link->SendIntroduction();
  }
  // Incoming connections come straight here; from now on lines reach ParseLine.
  stateMachine.state = 2;
  return 0;
}

int IrcConnection::OnExitWhileStarting(std::string&) { return -1; }

int IrcConnection::OnTimeSynch(std::string& line) {
  if (serverLink == nullptr) return 0;
  std::string text = line;
  if (!text.empty() && text[0] == ':') text.erase(0, 1);
  char* end = nullptr;
  long long remote = std::strtoll(text.c_str(), &end, 10);
  // No digits were read, so the line is ignored.
  if (end == text.c_str()) return 0;
  IrcConfig& config = theIrcConfig();
  const long long difference = static_cast<long long>(Clock::Now()) - remote;
  const long long minutes = (difference < 0 ? -difference : difference) / 60;
  // Seconds are cut to whole minutes: with a limit of 5, a difference of 359 seconds is accepted
  // and 360 is reported.
  if (minutes <= config.maxTimeSynch) return 0;
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  // Checked again because the record may have been removed before the lock was obtained.
  if (serverLink == nullptr || !IsConfiguredLink(serverLink)) return 0;
  // A positive difference means this clock is ahead: local 1000 and remote 400 give 600, so the
  // peer is called "earlier". The clock itself is not changed.
  std::string notice =
      Format("Warning! System clock on %s is %s than system clock on %s by more than %i minutes (%s)",
             serverLink->name.c_str(), difference > 0 ? "earlier" : "later", config.GetServerName().c_str(),
             config.maxTimeSynch, FormatSpan(difference).c_str());
  if (IrcServer* server = GetIrcServer()) server->SendServerNotice(nullptr, notice, &guard, true, false);
  return 0;
}
