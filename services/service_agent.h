// The services agent: an IRC client living in the server process. It logs in
// to our own IRC server over an in-process direct link with the agent
// password, keeps the registered rooms (modes, topic, operators), enforces
// registered nicknames, expires what nobody uses, and agrees with the agents
// of linked servers on who manages each room. Everything it learns comes in
// as IRC lines; everything it does goes out as IRC lines, except for the
// few flags of the IRC records that only the agent sets.
//
// All handlers run on the agent connection's worker, one line at a time, so
// the agent's own fields need no lock. The IRC state is read and written
// under the user-table lock.
#pragma once

#include <atomic>
#include <ctime>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "irc/state_machine.h"
#include "runtime/connection.h"
#include "services/registered_channel.h"

class IrcBotServer;
class RegKey;

// Events of the agent's state machine beyond the connection's three.
enum AgentEvent : int {
  kAgentJoin = 4,
  kAgentPart = 5,
  kAgentKick = 6,
  kAgentPing = 7,
  kAgentChanInfo = 8,
  kAgentTopic = 9,
  kAgentQuit = 10,
  kAgentKill = 11,
  kAgentWhoReply = 12,
  kAgentPrivmsg = 13,
  kAgentMode = 14,
  kAgentChannelModeIs = 15,
  kAgentNickInUse = 16,
};

// States: logging in, then running.
inline constexpr int kAgentLoggingIn = 1;
inline constexpr int kAgentRunning = 2;

// The tick comes back this many seconds after each run.
inline constexpr int kAgentTickSeconds = 20;
// Warnings of nickname enforcement are this many seconds apart.
inline constexpr int kEnforcementWarningSeconds = 20;
// A CHANINFO query carries at most this many room names.
inline constexpr int kChanInfoBatch = 30;
// A greeting line goes out in chunks of at most this many characters.
inline constexpr std::size_t kGreetingChunk = 413;

// The command word of a line from the IRC server, as the agent's table
// maps it; 0 for words the agent ignores.
int AgentCommandEvent(const std::string& upperCaseWord);

// What ParseLine makes of one line: the prefix (empty without one), the
// nick part of it, the command word as sent and the rest after it.
struct AgentLine {
  bool hasPrefix = false;
  std::string prefix;
  std::string nick;
  std::string command;
  std::string rest;
};
AgentLine SplitAgentLine(const std::string& line);

// Splits a greeting into the chunks a joining user receives: its lines (CR
// and LF end them; empty ones are skipped), each cut into chunks of at most
// kGreetingChunk characters after the last blank or comma before the cut.
std::vector<std::string> GreetingChunks(const std::string& greeting);

class ServiceAgent : public Connection {
 public:
  ServiceAgent();
  ~ServiceAgent() override;

  // The agent's state table, built once.
  static const StateTable<ServiceAgent>& Table();

  // ---- Connection ----
  bool OnOpen(int outgoing) override;
  bool OnLine(int event, const char* text) override;
  // The agent's tick (see agent_tick.cpp).
  bool OnIdleTimeout() override;
  void OnShutdown() override {}
  bool OnLimitExceeded() override { return false; }

  // The IRCBot server asks for the orderly stop (any thread).
  void RequestStop() { stopRequested.store(true); }

  // ---- handlers of the state table; 0 done, -1 close, 1 dispatch again ----
  int OnLogin(std::string& line);
  int OnClosed(std::string& line);
  int OnClosedError(std::string& line);
  int ParseLine(std::string& line);
  int OnJoin(std::string& line);
  int OnPart(std::string& line);
  int OnKick(std::string& line);
  int OnTopic(std::string& line);
  int OnMode(std::string& line);
  int OnChannelModeIs(std::string& line);
  int OnWhoReply(std::string& line);
  int OnChanInfo(std::string& line);
  int OnPing(std::string& line);
  int OnPrivmsg(std::string& line);
  int OnNickInUse(std::string& line);
  int OnIgnored(std::string& line);

  // ---- login and nick ----
  void SendNick(bool fromRegistry);
  void JoinDiagnostics();

  // ---- registered rooms (registered_rooms.cpp) ----
  void LoadChannels();
  void LoadAutoOps(RegisteredChannel& room, RegKey& roomKey);
  RegisteredChannel* FindChannel(const std::string& name);
  bool IsManagingChannel(const std::string& name);
  // The entry that ops userMask in room: an SOP match at once, else the last
  // AOP match. Entries that name no host count only when nickOwned.
  AutoOpEntry* FindAutoOp(const std::string& room, const std::string& userMask, bool nickOwned = true);
  bool ApplyChannelSetting(const std::string& room, const std::string& item, std::string& value);

  // ---- the tick (agent_tick.cpp) ----
  void EnforceNicknames();
  void ExpireChannels();
  void ExpireNicknames();

  // ---- arbitration (arbitration.cpp) ----
  void SyncChannels();
  void SendChannelModes(RegisteredChannel& room);
  void SendChannelTopic(RegisteredChannel& room);
  void SetChannelTime(RegisteredChannel& room, std::time_t when);
  void TouchJoinTime(RegisteredChannel& room, std::time_t when);

  // ---- room events (room_events.cpp) ----
  void ChannelLeft(const std::string& room);

  // Every line the agent sends: a CR, LF or NUL that a registry text
  // carried would end the line early and let the rest pass as a command of
  // the agent's own, so each becomes a blank.
  bool SendLine(const std::string& text) override;
  // "PRIVMSG #SERVICES-DIAGNOSTICS :text".
  void Report(const std::string& text);

  const std::string& GetOwnNick() const { return ownNick; }
  const std::list<std::unique_ptr<RegisteredChannel>>& GetChannels() const { return channels; }
  int GetMachineState() const { return stateMachine.state; }

  // ---- fields (the agent's worker only, except stopRequested) ----
  StateMachine<ServiceAgent> stateMachine;
  std::time_t loadedConfigTime = 0;
  std::time_t nextHourlyRun = 0;
  int roomExpiryDays = 0;
  int nickExpiryDays = 0;
  std::list<std::unique_ptr<RegisteredChannel>> channels;
  std::string senderNick;
  std::string senderMask;
  std::string ownNick;
  std::string configuredNick;
  std::string replyNick;
  bool nickCollision = false;
  std::atomic<bool> stopRequested{false};
  bool stopped = false;

 private:
  IrcBotServer* BotServer();
};
