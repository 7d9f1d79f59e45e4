// The IRC command words, their state-machine tokens, use counters and
// whether HELP lists them. STATS M and HELP walk the table in order up to
// the end row (null word).
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>

struct CommandInfo {
  const char* word;  // upper case; null ends the table
  std::int32_t token;
  // Statistics only, bumped by many workers at once.
  std::atomic<std::int32_t> useCount;
  std::atomic<std::int32_t> byteCount;
  bool listedInHelp;
};

inline constexpr int kCommandCount = 73;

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

// The table: kCommandCount rows and the end row.
CommandInfo* CommandTable();
// The first row whose word equals word exactly (case matters: callers
// upper-case first), or null.
CommandInfo* FindCommand(std::string_view word);
