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
#include <map>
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

// A name for a new sub-key of parent: wanted when no key has it, else
// wanted followed by the first decimal number that makes it free, so that
// two entries made in the same second never share (and overwrite) a key.
std::string FreeSubKeyName(RegKey& parent, const std::string& wanted);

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

  // ---- the SERVICES commands ----
  // Dispatcher (services_commands.cpp).
  void KickOpsAfterNickConflict(const std::string& nick);
  // Help (services_help.cpp): the whole help for an empty topic, else the
  // blocks the topic selects; every line goes as "<verb> <reply nick> :text".
  void CmdHelp(std::string topic);
  void ShowHelp(const std::string& verb, const std::string& topic);
  // Queries (query_commands.cpp).
  void CmdList(const std::string& name);
  void ShowNickInfo(const std::string& nick);
  void CmdUnused();
  void CmdListChan(const std::string& room);
  void CmdPeek(const std::string& nick);
  void CmdKick(const std::string& room, const std::string& nick, const std::string& comment);
  // AOP and SOP: the authority test and the room's key, then the verb.
  void AutoOpGate(const std::string& room, const std::string& command, const std::string& verb,
                  const std::string& entry);
  // Auto-op lists (auto_op_commands.cpp).
  void ListManagedChannels();
  void AddAutoOp(const std::string& room, RegKey& roomKey, std::string userMask, bool isSop);
  void DeleteAutoOp(const std::string& room, RegKey& roomKey, std::string pattern, bool isSop);
  void AnswerNoUserMask(const std::string& room, bool isSop);
  // Registration (nick_registration.cpp, room_registration.cpp).
  void RegisterNick(const std::string& nick, const std::string& password, const std::string& mask, std::time_t when);
  void DropNick(const std::string& nick);
  void RegisterChannel(const std::string& room, const std::string& aopPassword, const std::string& sopPassword);
  void DropChannel(const std::string& room);
  // SET (set_command.cpp).
  void SetChannelItem(const std::string& room, const std::string& item, std::string& value);
  void SetNickItem(const std::string& nick, const std::string& item, std::string& value);
  // Identification and authority (authority.cpp).
  void IdentifyNick(const std::string& nick, const std::string& password);
  void IdentifyChannel(const std::string& room, const std::string& password);
  // Does the requester with prefix (nick!user@host) have SOP authority over
  // room: an SOP entry that matches it (one naming no host only for the
  // nick's owner), the room's SOP password given in it, or a server
  // administrator (one signed on elsewhere not on a room marked "a")?
  bool HasSopAuthority(const std::string& room, const std::string& prefix);
  // ... and does that authority come only from being an administrator?
  bool HasOnlyAdminAuthority(const std::string& room, const std::string& prefix);
  static bool MakeHostMask(std::string& host);
  // A refused password costs its sender a pause: while it lasts, further
  // password commands of that sender are refused unchecked.
  bool IsPasswordPaused(const std::string& senderMaskOrNick);
  void NotePasswordRefused(const std::string& senderMaskOrNick);
  // Maintenance (maintenance_commands.cpp).
  void CmdExplain(const std::string& room, std::string userMask);
  void CmdUserMask(const std::string& nick, const std::string& verb, const std::string& mask);
  void CmdGhost(const std::string& nick, const std::string& password);
  void CmdReset(const std::string& room, const std::string& password, const std::string& comment);

  // "PRIVMSG <reply nick> :text".
  void Answer(const std::string& text);
  // A services report: the same text to the requester and into the
  // diagnostics room.
  void ReportToBoth(const std::string& text);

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
  // When each sender's pause after a refused password ends (Clock::Now).
  std::map<std::string, std::time_t> passwordPauses;

 private:
  IrcBotServer* BotServer();
};
