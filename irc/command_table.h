// The IRC command table: one row per command word with everything the
// line parser and the dispatch need to know of it (its token, use counters,
// whether HELP lists it, its handler and who may send it). STATS M and HELP
// walk the table in order up to the end row (null word). Adding a command is
// one row here and its handler in the file of its family.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class IrcConnection;

// A command handler: returns 0 when the line is done, -1 when the connection
// must close, anything else to be dispatched again (see StateMachine).
using CommandHandler = int (IrcConnection::*)(std::string& line);

// Who may send a command besides a registered user in good standing. A row
// without a gate is refused by that gate.
enum CommandGate : std::uint8_t {
  kUnregistered = 1 << 0,  // before the connection has registered
  kInConflict = 1 << 1,    // while the user's nickname conflict is open
  kInEvent = 1 << 2,       // by a user who is not an operator, in special event mode
  kRestricted = 1 << 3,    // by a restricted client
  kFloodFree = 1 << 4,     // without counting towards flood control
};

enum CommandListing : bool { kHidden = false, kListed = true };

struct CommandInfo {
  const char* word;  // upper case; null ends the table
  std::int32_t token;
  // Statistics only, bumped by many workers at once.
  std::atomic<std::int32_t> useCount;
  std::atomic<std::int32_t> byteCount;
  bool listedInHelp;
  CommandHandler handler;
  std::uint8_t gates;  // CommandGate bits

  bool Allows(CommandGate gate) const { return (gates & gate) != 0; }
};

// Internal events of an IRC connection (no command word).
enum IrcEvent : int {
  kEventStartOrLine = 1,
  kEventPeerClosed = 2,
  kEventSocketError = 3,
  kEventDropLink = 46,
  kEventInternalQuit = 49,
};

// Command tokens.
enum IrcToken : int {
  kTokenJoin = 4,
  kTokenJoinControlC = 5,
  kTokenPart = 6,
  kTokenPrivmsg = 7,
  kTokenList = 8,
  kTokenTopic = 9,
  kTokenWhois = 10,
  kTokenWho = 11,
  kTokenAway = 12,
  kTokenKick = 13,
  kTokenKill = 14,
  kTokenMode = 15,
  kTokenUser = 16,
  kTokenSummon = 17,
  kTokenPass = 18,
  kTokenNick = 19,
  kTokenNames = 20,
  kTokenInvite = 21,
  kTokenNotice = 22,
  kTokenMotd = 23,
  kTokenPong = 24,
  kTokenTime = 25,
  kTokenUsers = 26,
  kTokenOper = 27,
  kTokenWhowas = 28,
  kTokenIson = 29,
  kTokenServer = 30,
  kTokenError = 31,
  kTokenPing = 32,
  kTokenStats = 33,
  kTokenKline = 34,
  kTokenUnkline = 35,
  kTokenLusers = 36,
  kTokenAdmin = 37,
  kTokenVersion = 38,
  kTokenHelp = 39,
  kTokenWallops = 40,
  kTokenDie = 41,
  kTokenSquit = 42,
  kTokenClearAkills = 43,
  kTokenInfo = 44,
  kTokenUserhost = 45,
  kTokenConnect = 47,
  kTokenQuit = 48,
  kTokenAkill = 50,
  kTokenRakill = 51,
  kTokenAdminOper = 52,
  kTokenRehash = 53,
  kTokenLinks = 54,
  kTokenTrace = 55,
  kTokenCredits = 56,
  kTokenShun = 57,
  kTokenGlobops = 58,
  kTokenGnotice = 59,
  kTokenSpecialEvent = 60,
  kTokenEventUser = 61,
  kTokenEventOpen = 62,
  kTokenEventClose = 63,
  kTokenChanInfo = 64,
  kTokenServices = 65,
  kTokenSilence = 66,
  kTokenGuest = 67,
  kTokenCleanDead = 68,
  kTokenTimeSynch = 69,
  kTokenChallenge = 70,
  kTokenSetNickServ = 71,
  kTokenProfile = 72,
  kTokenTour = 73,
  kTokenSetOper = 74,
  kTokenKnock = 75,
  kTokenDeliverReply = 76,
  kTokenKillGhosts = 77,
};

// The rows in table order: word, token, handler, HELP listing, gates. ROW
// declares its handler as a member of IrcConnection; ALIAS is a second word
// for a handler an earlier row declared.
#define IRC_COMMAND_ROWS(ROW, ALIAS) \
  ROW  ("PRIVMSG",      kTokenPrivmsg,      OnPrivmsg,        kListed, kInEvent | kRestricted) \
  ROW  ("PONG",         kTokenPong,         OnPong,           kListed, kUnregistered | kInConflict | kInEvent | kRestricted | kFloodFree) \
  ROW  ("USER",         kTokenUser,         OnUser,           kListed, kUnregistered | kInEvent | kRestricted) \
  ROW  ("NICK",         kTokenNick,         OnNick,           kListed, kUnregistered | kInConflict | kInEvent | kRestricted) \
  ROW  ("GUEST",        kTokenGuest,        OnGuest,          kHidden, kUnregistered | kRestricted) \
  ROW  ("TOPIC",        kTokenTopic,        OnTopic,          kListed, 0) \
  ROW  ("MODE",         kTokenMode,         OnMode,           kListed, 0) \
  ROW  ("JOIN",         kTokenJoin,         OnJoin,           kListed, kInEvent) \
  ALIAS("\x03JOIN",     kTokenJoinControlC, OnJoin,           kHidden, kInEvent | kRestricted) \
  ROW  ("SERVER",       kTokenServer,       OnServer,         kListed, kUnregistered) \
  ROW  ("PART",         kTokenPart,         OnPart,           kListed, kInEvent) \
  ROW  ("LUSERS",       kTokenLusers,       OnLusers,         kListed, kInEvent | kFloodFree) \
  ROW  ("SQUIT",        kTokenSquit,        OnSquit,          kListed, 0) \
  ROW  ("CHANINFO",     kTokenChanInfo,     OnChanInfo,       kListed, 0) \
  ROW  ("LIST",         kTokenList,         OnList,           kListed, kInEvent) \
  ROW  ("NAMES",        kTokenNames,        OnNames,          kListed, 0) \
  ROW  ("TOUR",         kTokenTour,         OnTour,           kListed, 0) \
  ROW  ("SETOPER",      kTokenSetOper,      OnSetOper,        kListed, 0) \
  ROW  ("WHOIS",        kTokenWhois,        OnWhois,          kListed, kFloodFree) \
  ROW  ("PROFILE",      kTokenProfile,      OnProfile,        kListed, 0) \
  ROW  ("WHOWAS",       kTokenWhowas,       OnWhowas,         kListed, 0) \
  ROW  ("PASS",         kTokenPass,         OnPass,           kListed, kUnregistered | kInConflict | kInEvent | kRestricted) \
  ALIAS("PASSWORD",     kTokenPass,         OnPass,           kHidden, kUnregistered | kInConflict | kInEvent | kRestricted) \
  ROW  ("WHO",          kTokenWho,          OnWho,            kListed, 0) \
  ROW  ("AWAY",         kTokenAway,         OnAway,           kListed, 0) \
  ROW  ("INVITE",       kTokenInvite,       OnInvite,         kListed, 0) \
  ROW  ("KNOCK",        kTokenKnock,        OnKnock,          kListed, 0) \
  ROW  ("KICK",         kTokenKick,         OnKick,           kListed, kFloodFree) \
  ROW  ("KILL",         kTokenKill,         OnKill,           kListed, 0) \
  ROW  ("MOTD",         kTokenMotd,         OnMotd,           kListed, 0) \
  ROW  ("ISON",         kTokenIson,         OnIson,           kListed, 0) \
  ROW  ("DELIVERREPLY", kTokenDeliverReply, OnDeliverReply,   kHidden, 0) \
  ROW  ("NOTICE",       kTokenNotice,       OnNotice,         kListed, 0) \
  ROW  ("ERROR",        kTokenError,        OnError,          kListed, kUnregistered) \
  ROW  ("ADMIN",        kTokenAdmin,        OnAdmin,          kListed, kUnregistered | kInConflict) \
  ROW  ("INFO",         kTokenInfo,         OnInfo,           kListed, kUnregistered | kInConflict) \
  ROW  ("PING",         kTokenPing,         OnPing,           kListed, 0) \
  ROW  ("OPER",         kTokenOper,         OnOper,           kListed, kInEvent) \
  ROW  ("VERSION",      kTokenVersion,      OnVersion,        kListed, kUnregistered | kRestricted) \
  ROW  ("STATS",        kTokenStats,        OnStats,          kListed, 0) \
  ROW  ("SUMMON",       kTokenSummon,       OnSummon,         kListed, 0) \
  ROW  ("WALLOPS",      kTokenWallops,      OnWallops,        kListed, 0) \
  ROW  ("GLOBOPS",      kTokenGlobops,      OnGlobops,        kListed, 0) \
  ROW  ("GNOTICE",      kTokenGnotice,      OnGnotice,        kHidden, 0) \
  ROW  ("USERS",        kTokenUsers,        OnUsers,          kListed, 0) \
  ROW  ("LINKS",        kTokenLinks,        OnLinks,          kListed, 0) \
  ROW  ("TIME",         kTokenTime,         OnTime,           kListed, 0) \
  ROW  ("KLINE",        kTokenKline,        OnKline,          kListed, 0) \
  ROW  ("UNKLINE",      kTokenUnkline,      OnUnkline,        kListed, 0) \
  ROW  ("AKILL",        kTokenAkill,        OnAkill,          kListed, 0) \
  ROW  ("RAKILL",       kTokenRakill,       OnRakill,         kListed, 0) \
  ROW  ("CLEARAKILLS",  kTokenClearAkills,  OnClearAkills,    kListed, 0) \
  ROW  ("REHASH",       kTokenRehash,       OnRehash,         kListed, 0) \
  ROW  ("USERHOST",     kTokenUserhost,     OnUserhost,       kListed, 0) \
  ROW  ("TRACE",        kTokenTrace,        OnTrace,          kListed, 0) \
  ROW  ("CONNECT",      kTokenConnect,      OnConnectCommand, kListed, 0) \
  ROW  ("HELP",         kTokenHelp,         OnHelp,           kListed, 0) \
  ROW  ("QUIT",         kTokenQuit,         OnQuit,           kListed, kUnregistered | kInConflict | kInEvent | kRestricted) \
  ROW  ("DIE",          kTokenDie,          OnDie,            kListed, 0) \
  ROW  ("ADMINOPER",    kTokenAdminOper,    OnAdminOper,      kListed, 0) \
  ROW  ("CREDITS",      kTokenCredits,      OnCredits,        kListed, 0) \
  ROW  ("SHUN",         kTokenShun,         OnShun,           kListed, 0) \
  ROW  ("SILENCE",      kTokenSilence,      OnSilence,        kListed, 0) \
  ROW  ("CLEANDEAD",    kTokenCleanDead,    OnCleanDead,      kListed, 0) \
  ROW  ("TIMESYNCH",    kTokenTimeSynch,    OnTimeSynch,      kHidden, 0) \
  ROW  ("CHALLENGE",    kTokenChallenge,    OnChallenge,      kHidden, 0) \
  ROW  ("SETNICKSERV",  kTokenSetNickServ,  OnSetNickServ,    kHidden, 0) \
  ROW  ("KILLGHOSTS",   kTokenKillGhosts,   OnKillGhosts,     kHidden, 0) \
  ROW  ("SERVICES",     kTokenServices,     OnServices,       kListed, 0) \
  ROW  ("SPECIALEVENT", kTokenSpecialEvent, OnSpecialEvent,   kHidden, 0) \
  ROW  ("EVENTUSER",    kTokenEventUser,    OnEventUser,      kHidden, kUnregistered | kInEvent) \
  ROW  ("EVENTOPEN",    kTokenEventOpen,    OnEventOpen,      kHidden, 0) \
  ROW  ("EVENTCLOSE",   kTokenEventClose,   OnEventClose,     kHidden, 0)

inline constexpr int kCommandCount = 73;

// The table: kCommandCount rows and the end row.
CommandInfo* CommandTable();
// The first row whose word equals word exactly (case matters: callers
// upper-case first), or null.
CommandInfo* FindCommand(std::string_view word);
// The first row of token (aliases share their gates), or null.
const CommandInfo* FindCommandByToken(int token);
