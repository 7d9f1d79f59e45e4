// The IRC server's connection: one per client, per server link (incoming or
// outgoing) and per direct in-process link of the service agent. It holds
// what belongs to the connection rather than to a user record (registration
// progress, link handshake data, ping state) and runs every received line
// through its table-driven state machine, whose handlers are the IRC
// commands.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "irc/state_machine.h"
#include "runtime/connection.h"

class IrcServer;
class IrcUser;
class ServerLink;
class TableLockGuard;

class IrcConnection : public Connection {
 public:
  using Table = StateTable<IrcConnection>;

  explicit IrcConnection(int context = 0);
  ~IrcConnection() override;

  // The IRC state table, built at first use (the server builds it before it
  // accepts anything) and read-only afterwards.
  static const Table& GetStateTable();

  // ---- Connection ----
  bool OnOpen(int outgoing) override;
  bool OnLine(int event, const char* text) override;
  void OnShutdown() override;
  bool OnIdleTimeout() override;
  bool OnLimitExceeded() override;

  // ---- the line parser ----
  int ParseLine(std::string& line);
  int CheckFlood(IrcUser* user);
  // The same with the clock read by the caller.
  int CheckFlood(IrcUser* user, std::time_t now);
  void ResetPingTimer();

  // ---- handlers of the connection's life ----
  int OnStart(std::string& line);
  int OnExitWhileStarting(std::string& line);
  int OnPeerClosed(std::string& line);
  int OnSocketError(std::string& line);
  int OnInternalQuit(std::string& line);
  int OnDropLink(std::string& line);

  // ---- command handlers ----
  int OnPrivmsg(std::string& line);
  int OnPong(std::string& line);
  int OnUser(std::string& line);
  int OnNick(std::string& line);
  int OnGuest(std::string& line);
  int OnTopic(std::string& line);
  int OnMode(std::string& line);
  int OnJoin(std::string& line);
  int OnServer(std::string& line);
  int OnPart(std::string& line);
  int OnLusers(std::string& line);
  int OnSquit(std::string& line);
  int OnChanInfo(std::string& line);
  int OnList(std::string& line);
  int OnNames(std::string& line);
  int OnTour(std::string& line);
  int OnSetOper(std::string& line);
  int OnWhois(std::string& line);
  int OnProfile(std::string& line);
  int OnWhowas(std::string& line);
  int OnPass(std::string& line);
  int OnWho(std::string& line);
  int OnAway(std::string& line);
  int OnInvite(std::string& line);
  int OnKnock(std::string& line);
  int OnKick(std::string& line);
  int OnKill(std::string& line);
  int OnMotd(std::string& line);
  int OnIson(std::string& line);
  int OnDeliverReply(std::string& line);
  int OnNotice(std::string& line);
  int OnError(std::string& line);
  int OnAdmin(std::string& line);
  int OnInfo(std::string& line);
  int OnPing(std::string& line);
  int OnOper(std::string& line);
  int OnVersion(std::string& line);
  int OnStats(std::string& line);
  int OnSummon(std::string& line);
  int OnWallops(std::string& line);
  int OnGlobops(std::string& line);
  int OnGnotice(std::string& line);
  int OnUsers(std::string& line);
  int OnLinks(std::string& line);
  int OnTime(std::string& line);
  int OnKline(std::string& line);
  int OnUnkline(std::string& line);
  int OnAkill(std::string& line);
  int OnRakill(std::string& line);
  int OnClearAkills(std::string& line);
  int OnRehash(std::string& line);
  int OnUserhost(std::string& line);
  int OnTrace(std::string& line);
  int OnConnectCommand(std::string& line);
  int OnHelp(std::string& line);
  int OnQuit(std::string& line);
  int OnDie(std::string& line);
  int OnAdminOper(std::string& line);
  int OnCredits(std::string& line);
  int OnShun(std::string& line);
  int OnSilence(std::string& line);
  int OnCleanDead(std::string& line);
  int OnTimeSynch(std::string& line);
  int OnChallenge(std::string& line);
  int OnSetNickServ(std::string& line);
  int OnKillGhosts(std::string& line);
  int OnServices(std::string& line);
  int OnSpecialEvent(std::string& line);
  int OnEventUser(std::string& line);
  int OnEventOpen(std::string& line);
  int OnEventClose(std::string& line);

  // ---- registration and nicknames ----
  // Stores the USER data; 1 when taken (or registration goes on), 0 when
  // there was nothing to do or the user was refused.
  int CompleteUserInfo(const std::string& userName, const std::string& host, const std::string& serverName,
                       const std::string& realName, TableLockGuard* guard);
  // Admits, counts and welcomes a user; nonzero when registered or pending,
  // 0 when refused (the caller closes a client connection). May release and
  // take guard again around its pauses.
  int RegisterUser(IrcUser* user, TableLockGuard* guard);
  // The part of RegisterUser for a user that a linked server introduces.
  int RegisterRemoteUser(IrcUser* user);
  // Gives the connection's user its nick (creating the record for the first
  // one); REQUIRES the user table held exclusively through guard.
  bool SetNick(const std::string& newNick, std::time_t timestamp, int hopCount, bool provisional,
               TableLockGuard* guard);
  // Tells a refused local client why before its connection closes; the user
  // is looked up again by nick since a pause may have come between.
  void SendClosingLink(const std::string& userNick);
  void SendLusers(IrcUser* user, TableLockGuard* guard);
  void SendLusersForMask(IrcUser* user, const std::string& mask);
  void SendMotd(IrcUser* user, TableLockGuard* guard);

  // ---- output before (or without) a user record ----
  // ":<server> <nnn> <target> <text>", target the nick once registered, else
  // "*"; cut to 512 characters.
  bool SendNumericTo(int numeric, const std::string& text);
  // A numeric word from a link (or a remote user) for a user; true when it
  // was delivered.
  bool RelayNumeric(const std::string& source, int numeric, const std::string& text);
  // Sends PASS and SERVER on an outgoing link that has just claimed its
  // record.
  void SendLinkIntroduction(ServerLink* link);
  // The IRC server of this connection, or null (tests).
  IrcServer* GetIrcServer();
  // The link record that an outgoing connection was created for.
  ServerLink* GetContextLink();

  // ---- fields ----
  ServerLink* serverLink = nullptr;
  StateMachine<IrcConnection> stateMachine;
  // `outgoing` is the Connection's own field.
  bool registered = false;
  bool shutDown = false;
  std::string nick;
  std::string passPassword;
  std::string peerVersion;
  bool webClient = false;
  bool restricted = false;
  bool pingTimedOut = false;
  std::int32_t peerNetStyle = 0;
  std::int32_t peerPort = 0;
  std::string peerAddress;
  std::string peerHost;
  std::string command;
  bool cookieAnswered = false;
  std::string pingCookie;
  std::int32_t badNickPasswords = 0;
  std::int32_t pingFrequency = 90;
  std::time_t lastActivity = 0;
  bool pingPending = false;
  std::time_t connectedTime = 0;
  std::time_t lastTimeSynch = 0;
  bool quitProcessed = false;

 protected:
  // The connection's socket has closed or failed (a direct link has none).
  virtual bool SocketClosed();
  // The pre-registration answer of every command that is not built yet: what
  // an unknown word gets (421 to a known user, nothing to a bare
  // connection).
  int AnswerUnknown();
  // Is link still one of the configured server links? The caller holds the
  // IRC state lock; link is compared, never dereferenced, before it is found.
  static bool IsConfiguredLink(const ServerLink* link);
  // May a line whose prefix is nick come in over this link?
  bool SourceIsBehindLink(IrcUser* user, bool isQuit);
  bool SendNumericLine(const std::string& target, int numeric, const std::string& text);
};
