// The IRC server's connection: one per client, per server link (incoming or
// outgoing) and per direct in-process link of the service agent. It holds
// what belongs to the connection rather than to a user record (registration
// progress, link handshake data, ping state) and runs every received line
// through its table-driven state machine, whose handlers are the IRC
// commands.
//
// The way of one line, from the socket to its handler and out:
//   receive   Connection::Receive reads the socket on the connection's worker
//             (runtime/connection.cpp);
//   assemble  Connection::AssembleLines cuts the bytes into lines and hands
//             each to OnLine, which runs the state machine;
//   parse     ParseLine (irc/line_parser.cpp) finds the source and the
//             command word and looks the word up in the command table;
//   dispatch  the word's row (irc/command_table.h) gates the line and names
//             its token, whose state-table entry is the row's handler;
//   handler   On<Command> in the file of its family (irc/registration.cpp,
//             nicknames.cpp, messages.cpp, channel_commands.cpp, ...), with
//             the shared look-ups of irc/command_helpers.h;
//   deliver   replies and announcements leave as Messages (irc/numerics.h,
//             runtime/message.h) queued to each recipient's connection and
//             written by that connection's worker.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <string>

#include "irc/command_table.h"
#include "irc/numerics.h"
#include "irc/state_machine.h"
#include "runtime/connection.h"

class IrcChannel;
class IrcServer;
class IrcUser;
class KLine;
class Message;
class ServerLink;
class TableLockGuard;

// What a SERVER line says of the server it introduces.
struct LinkIntroduction {
  std::string name;
  int hops = 0;
  std::string description;
  bool providesServices = false;
  std::string servicesNick;  // the nickname-services agent it announced
};

// A connection that has sent no PASS has no network style.
inline constexpr std::int32_t kNoPeerStyle = -1;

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

  // ---- command handlers: one per row of the command table ----
#define IRC_DECLARE_HANDLER(word, token, handler, listing, gates) int handler(std::string& line);
#define IRC_SKIP_ALIAS(word, token, handler, listing, gates)
  IRC_COMMAND_ROWS(IRC_DECLARE_HANDLER, IRC_SKIP_ALIAS)
#undef IRC_DECLARE_HANDLER
#undef IRC_SKIP_ALIAS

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
  int RegisterRemoteUser(IrcUser* user, TableLockGuard* guard);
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
  // Settles a nickname conflict with the registered nickname's password
  // (PASS after registration, the "nickserv identify" alias): 1 when the
  // caller goes on, 0 when the user was refused (the caller closes the
  // connection). REQUIRES the user table held exclusively through guard.
  int CheckNickPassword(IrcUser* user, const std::string& password, TableLockGuard* guard);
  // A nick that a link brings collides with existing: 1 when existing stays
  // and the incoming nick is dropped, 0 when existing was removed and the
  // incoming nick may be applied. incoming is the remote user changing its
  // nick, or null for an introduction. REQUIRES the user table held
  // exclusively through guard.
  int ResolveNickCollision(IrcUser* incoming, IrcUser* existing, const std::string& userName,
                           const std::string& host, std::time_t timestamp, TableLockGuard* guard);

  // ---- links ----
  // Tells newLink, whose handshake has just completed on this connection,
  // everything on this side of the network: the other servers, the
  // registered users with their modes, away texts and rooms, and the rooms
  // with their modes, operators, voices, bans and topics. REQUIRES the IRC
  // state lock held exclusively, and this connection registered as
  // newLink's (serverLink set), so that users' lines carry the nick alone;
  // only queues lines on newLink's connection.
  void SendBurst(ServerLink* newLink);
  // Introduces a newly registered user to every linked server but except
  // (the link it came over), or, without except, to only when given; each
  // line is made once and shared by the links that take it. REQUIRES the
  // IRC state lock held exclusively through guard; only queues lines.
  void SendUserToServers(IrcUser* user, ServerLink* except, ServerLink* only, TableLockGuard* guard);

  // ---- messages (PRIVMSG, NOTICE) and NAMES ----
  // Delivers one message to one target (a nick, user@host, a room, a "#"
  // host mask or a "$" server mask) from sender (null: a server). The
  // caller holds the IRC state lock through guard and keeps its reference
  // to message. Always 0.
  int DeliverMessage(const std::string& target, IrcUser* sender, Message* message, TableLockGuard* guard,
                     bool awayReply);
  // May sender address the "$" mask? Refusals answer 413/414 to sender.
  bool CheckTargetMask(const std::string& mask, IrcUser* sender);
  // Rewrites a "nickserv"/"chanserv" target and its text for the services
  // agent; false when the message was consumed ("nickserv identify"),
  // true when the caller goes on with the changed target and text. guard
  // must be held exclusively when the message may be consumed.
  bool TranslateServicesAlias(std::string& target, std::string& text, const std::string& typedTarget,
                              TableLockGuard* guard);
  // Replaces every forbidden word of text by its substitution; true when a
  // word matched, comment then holds the last match's comment. Without a
  // match text is left exactly as it was.
  bool FilterForbiddenWords(std::string& text, std::string& comment);
  // "NOTICE <nick> :<text>" prefixed by from (this connection's user when
  // from is empty); false when nick (or that user) is not online. The
  // caller holds the IRC state lock.
  bool SendNoticeTo(const std::string& nick, const std::string& text, const std::string& from);
  // The 353 lines of one room for requester (no 366); false when the room
  // is hidden from requester.
  bool SendChannelNames(IrcChannel* channel, IrcUser* requester);

  // ---- modes ----
  // A user-mode change of target asked by sender (null: a server); keeps
  // the target in the hidden notice rooms that follow its w, g and s
  // modes. guard is the handler's exclusive hold, which the room joins and
  // parts may release and take again.
  void SetUserMode(const std::string& target, IrcUser* sender, const std::string& modes, TableLockGuard* guard);

  // ---- operators (OPER, WALLOPS, GLOBOPS) ----
  // Grants operator status (global or local; admin lets the user take
  // administrator mode): 1 when the user became an operator, 0 when it
  // already was one (admin is still granted). REQUIRES the user table held
  // exclusively through guard; the hidden-room joins may release and take it
  // again, so the caller looks user up again afterwards.
  int MakeOperator(IrcUser* user, bool global, bool admin, TableLockGuard* guard);
  // "WALLOPS :<text>" to the local readers of "~wallops" from sender (null:
  // this server, or the link's server when the line came over one);
  // fromThisServer is false for a WALLOPS that arrived over this link. Never
  // passed on to other servers. The caller holds the IRC state lock.
  void SendWallops(IrcUser* sender, const std::string& text, TableLockGuard* guard, bool fromThisServer);
  // A global operator notice: mode 1 raised here, 0 arrived over this
  // connection's link (not sent back to it), 2 to the other servers only.
  // senderName is used when sender is null (a server name). Nothing outside
  // network styles 0 and 2. The caller holds the IRC state lock.
  void SendGlobops(IrcUser* sender, const std::string& senderName, const std::string& text, TableLockGuard* guard,
                   int mode);

  // ---- rooms (JOIN, PART) and client exit ----
  // Puts user into the room name (creating it when allowed) after the
  // server-wide checks and the room's own; true when the user was added.
  // The caller announces the join. REQUIRES the user table held
  // exclusively through guard.
  bool JoinChannel(IrcUser* user, const std::string& name, const std::string& key, TableLockGuard* guard);
  // Takes user out of one room, announces it and deletes the room once it
  // is empty. REQUIRES the user table held exclusively through guard; the
  // hold is lowered to shared around the announcement when guard holds it
  // once, so pointers the caller keeps must be looked up again.
  void PartChannel(IrcUser* user, const std::string& name, const std::string& reason, TableLockGuard* guard);
  // Removes user everywhere (rooms, WHOWAS, its server's nick list, the
  // other servers) and deletes the record: 0 when the user sat on a linked
  // server whose record was found, else -1 (the caller closes a local
  // user's connection). The victim may be on another connection than this
  // one. REQUIRES the user table held exclusively through guard; the hold
  // is never released here.
  int ExitClient(IrcUser* user, const std::string& reason, TableLockGuard* guard);
  // Carries out a kill of victim by killer (null: a server): the quit
  // reason, the path and the operator notice, the victim's exit (a local
  // victim is sent the KILL line first, then disconnected) and, unless a
  // local user killed a local user, the KILL line to every other linked
  // server. text is the kill text; mode bit 0 says it is the trailing part
  // of a received KILL line ("<path> (<reason>)"), callers other than KILL
  // itself pass 2. Always 0; the victim always exits. REQUIRES the user
  // table held exclusively through guard.
  int KillUser(IrcUser* victim, IrcUser* killer, const std::string& text, TableLockGuard* guard, std::int32_t mode);
  // The netsplit of server (null: this connection's link) and everything
  // behind it: the servers furthest away first, each user on them exited
  // with quitReason, each server's SQUIT with squitReason to the other
  // links; a direct link is reset, a server behind a link deleted. True
  // when the record itself was deleted (a direct link dropped from the
  // configuration, or a server behind a link). The SQUITs skip this
  // connection unless tellThisLink. REQUIRES the user table held
  // exclusively through guard.
  bool RemoveServer(ServerLink* server, const std::string& squitReason, const std::string& quitReason,
                    TableLockGuard* guard, bool tellThisLink = false);
  // What a link's end is told as, built from its record once the record is
  // known to be live.
  struct LinkEndTexts {
    std::function<std::string(const ServerLink&)> text;
    std::function<std::string(const ServerLink&)> squitReason;
  };
  // The end of this connection's link; false when the connection does not
  // carry a live record (any more).
  bool EndLink(const LinkEndTexts& texts, bool delayNextConnect);

  // ---- kill lines (KLINE, UNKLINE, AKILL, RAKILL, CLEARAKILLS) ----
  // Adds the kill line of mask (normalised to user@host) with reason, set by
  // sender (null: a server); networkWide makes it an AKILL at the head of
  // the list. With persist it is also stored below "ChatKills". Matching
  // local users are disconnected. Null when nothing was added (a mask of
  // wildcards only, answered 461, or a mask the list holds already).
  // REQUIRES the user table held exclusively through guard.
  KLine* AddKLine(IrcUser* sender, const std::string& mask, const std::string& reason, bool persist,
                  bool networkWide, TableLockGuard* guard);
  // Removes every kill line of the scope networkWide whose user@host mask
  // the given mask matches as a pattern (and, with persist, its stored
  // key); true when one went. Same lock rule.
  bool RemoveKLine(IrcUser* sender, const std::string& mask, bool persist, bool networkWide, TableLockGuard* guard);

  // ---- user queries (WHOIS, WHO) and forwarding ----
  // Does viewer share with user a room that exists and is not hidden ("~"),
  // with asOperator as that room's operator? The caller holds the IRC state
  // lock through guard; nothing else is taken.
  bool SharesChannel(IrcUser* viewer, IrcUser* user, TableLockGuard* guard, bool asOperator);
  // At most one 352 line about user for requester, within what requester
  // may see; channel is the room being listed, or null.
  void SendWhoReply(IrcUser* user, IrcUser* requester, TableLockGuard* guard, IrcChannel* channel);
  // The hunt-server rule of a query naming a server (or, byNick, a user
  // whose server is meant): 0 when this server is the one and the caller
  // answers, 1 when the line "<command> <arguments>" went towards that
  // server or from was told 402. The caller holds the IRC state lock.
  int ForwardToServer(IrcUser* from, const std::string& target, const std::string& command,
                      const std::string& arguments, bool byNick);
  // ForwardToServer for a query that may come before registration (VERSION,
  // ADMIN): such a connection may ask only this server. True when the query
  // is done with here.
  bool AnsweredElsewhere(IrcUser* sender, const std::string& target, const char* command);
  // TRACE of this server for sender: its linked direct links, its local
  // operators and, for an operator, its other local users. Invisible users
  // only where sender may see them. The caller holds the IRC state lock.
  void SendFullTrace(IrcUser* sender, TableLockGuard* guard);

  // ---- links: the handshake ----
  // SERVER on a new connection: the checks, refusals and registration of a
  // direct link; 0 when linked, -1 (ERROR sent) to close. REQUIRES the user
  // table held exclusively through guard, which the password delays release
  // and take again.
  int AcceptDirectLink(const LinkIntroduction& intro, TableLockGuard* guard);
  // SERVER on a registered link: a server behind it; -1 when the link must
  // go (it broke the network's rules). Same lock rule.
  int IntroduceBehindLink(const LinkIntroduction& intro, TableLockGuard* guard);
  // The incoming password against the record's, with the delays that slow
  // down guessing; false when refused (told already).
  bool CheckLinkPassword(ServerLink* record, TableLockGuard* guard);
  // One nickname-services agent per network: false (told already) when the
  // server announces another than the network has; the first announced
  // becomes the network's.
  bool CheckServicesAgent(const std::string& name, const std::string& announced, bool direct, TableLockGuard* guard);
  void KillServerNamedUser(const std::string& name, TableLockGuard* guard);
  // A link event as a server notice here and, when global, to the operators
  // of the other servers.
  void TellLinkEvent(const std::string& text, TableLockGuard* guard, bool global);

  // ---- output before (or without) a user record ----
  // An error-table line to this connection itself, through the checked
  // formatter; the target is the nick once registered, else "*".
  template <class... Args>
  bool SendOwnError(int numeric, const Args&... args) {
    return SendLine(FormatNumericLine(NumericKind::kError, numeric, GetServerName(), NumericTarget(), args...));
  }
  // The target of such lines.
  std::string NumericTarget() const { return registered && !nick.empty() ? nick : std::string("*"); }
  // A numeric word from a link (or a remote user) for a user; true when it
  // was delivered.
  bool RelayNumeric(const std::string& source, int numeric, const std::string& text);
  // This server's name as the configuration gives it.
  static const std::string& GetServerName();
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
  std::int32_t peerNetStyle = kNoPeerStyle;
  std::int32_t peerPort = 0;
  std::string peerAddress;
  std::string peerHost;
  std::string command;
  bool cookieAnswered = false;
  std::string pingCookie;
  std::int32_t badNickPasswords = 0;
  // Set when a password sent through the nickserv alias ended in a refusal
  // (the registration it completed failed): the connection closes.
  bool identifyRefused = false;
  std::int32_t pingFrequency = 90;
  std::time_t lastActivity = 0;
  bool pingPending = false;
  std::time_t connectedTime = 0;
  std::time_t lastTimeSynch = 0;
  bool quitProcessed = false;

 protected:
  // The connection's socket has closed or failed (a direct link has none).
  virtual bool SocketClosed();
  // Is link still one of the configured server links? The caller holds the
  // IRC state lock; link is compared, never dereferenced, before it is found.
  static bool IsConfiguredLink(const ServerLink* link);
  // The steps of ParseLine. ReadSourceAndWord takes the prefix (on a link,
  // into nick) and the command word off line; false when the line ends
  // there. AnswerUnknownWord relays a peer's numeric or answers 421.
  // PassesGates applies the row's gates to the line of user (null: no
  // record yet) and answers a refusal.
  bool ReadSourceAndWord(std::string& line, std::string& word);
  void AnswerUnknownWord(IrcUser* user, const std::string& parameters);
  bool PassesGates(const CommandInfo& row, IrcUser* user, const std::string& parameters);
  // May a line whose prefix is nick come in over this link?
  bool SourceIsBehindLink(IrcUser* user, bool isQuit);
};
