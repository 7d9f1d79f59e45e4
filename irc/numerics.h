// Numeric replies and prefixed lines. Every reply that carries a
// three-digit numeric is built from one of three fixed tables (welcome
// 001-004, errors 401-515, replies 200-399), and every line that carries a
// source prefix is a PrefixedMessage, which holds the client form and the
// server-link form of the line in one shared object.
//
// Only a row's own text is ever used as a template: the server name and the
// target nick are put in front as plain text, so a nick, user name or host
// that contains "%" cannot change what is formatted. The arguments are
// converted at run time against the template's conversions, so a missing
// or mistyped argument prints as an empty text or 0 and never reads beyond
// what was passed.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/message.h"

class Connection;
class IrcConnection;
class IrcUser;

// The longest line the IRC server sends, before the CR LF that is added
// when it is written.
constexpr std::size_t kMaxIrcLine = 512;

// The numerics the handlers send, by name. Standard ones keep the
// protocol's names; the others say what their row tells.
enum Numeric : int {
  kRplWelcome = 1,
  kRplYourHost = 2,
  kRplCreated = 3,
  kRplMyInfo = 4,
  kRplTraceLink = 200,
  kRplTraceOperator = 204,
  kRplTraceUser = 205,
  kRplTraceServer = 206,
  kRplStatsLinkInfo = 211,
  kRplStatsCommands = 212,
  kRplStatsCLine = 213,
  kRplStatsNLine = 214,
  kRplStatsILine = 215,
  kRplStatsKLine = 216,
  kRplStatsQLine = 217,
  kRplStatsYLine = 218,
  kRplEndOfStats = 219,
  kRplUserModeIs = 221,
  kRplStatsLLine = 241,
  kRplStatsUptime = 242,
  kRplStatsOLine = 243,
  kRplStatsHLine = 244,
  kRplStatsXLine = 247,
  kRplLuserClient = 251,
  kRplLuserOp = 252,
  kRplLuserChannels = 254,
  kRplLuserMe = 255,
  kRplAdminMe = 256,
  kRplAdminLoc1 = 257,
  kRplAdminEmail = 259,
  kRplAdminOnline = 260,
  kRplLocalUsers = 265,
  kRplGlobalUsers = 266,
  kRplSilenceList = 271,
  kRplEndOfSilenceList = 272,
  kRplProfilePpc = 283,
  kRplProfileAuthority = 284,
  kRplProfileLastSignon = 285,
  kRplProfileSignedOn = 286,
  kRplProfileRegisteredBy = 287,
  kRplProfileUrl = 288,
  kRplProfileEmail = 289,
  kRplShunList = 291,
  kRplEndOfShunList = 292,
  kRplProfileLine = 293,
  kRplProfileName = 294,
  kRplProfileInfo = 295,
  kRplPasswordAccepted = 296,
  kRplPasswordIncorrect = 297,
  kRplNickConflictResolved = 298,
  kRplAway = 301,
  kRplIsOn = 303,
  kRplUnaway = 305,
  kRplNowAway = 306,
  kRplWhoisHelpful = 310,
  kRplWhoisUser = 311,
  kRplWhoisServer = 312,
  kRplWhoisOperator = 313,
  kRplWhowasUser = 314,
  kRplEndOfWho = 315,
  kRplWhoisIdle = 317,
  kRplEndOfWhois = 318,
  kRplWhoisChannels = 319,
  kRplListStart = 321,
  kRplList = 322,
  kRplListEnd = 323,
  kRplChannelModeIs = 324,
  kRplNoTopic = 331,
  kRplTopic = 332,
  kRplTopicWhoTime = 333,
  kRplInviting = 341,
  kRplVersion = 351,
  kRplWhoReply = 352,
  kRplNamReply = 353,
  kRplLinks = 364,
  kRplEndOfLinks = 365,
  kRplKnocked = 360,
  kRplEndOfNames = 366,
  kRplBanList = 367,
  kRplEndOfBanList = 368,
  kRplEndOfWhowas = 369,
  kRplInfo = 371,
  kRplMotd = 372,
  kRplEndOfInfo = 374,
  kRplMotdStart = 375,
  kRplEndOfMotd = 376,
  kRplYoureOper = 381,
  kRplRehashing = 382,
  kRplOperNotice = 386,
  kRplTime = 391,
  kErrNoSuchNick = 401,
  kErrNoSuchServer = 402,
  kErrNoSuchChannel = 403,
  kErrCannotSendToChan = 404,
  kErrTooManyChannels = 405,
  kErrWasNoSuchNick = 406,
  kErrTooManyTargets = 407,
  kErrNoOrigin = 409,
  kErrNoRecipient = 411,
  kErrNoTextToSend = 412,
  kErrNoTopLevel = 413,
  kErrWildTopLevel = 414,
  kErrUnknownCommand = 421,
  kErrNoNicknameGiven = 431,
  kErrErroneusNickname = 432,
  kErrNicknameInUse = 433,
  kErrNickCollision = 436,
  kErrBannedNickChange = 437,
  kErrUserNotInChannel = 441,
  kErrNotOnChannel = 442,
  kErrUserOnChannel = 443,
  kErrSummonDisabled = 445,
  kErrUsersDisabled = 446,
  kErrNotRegistered = 451,
  kErrUserNameChanged = 455,
  kErrNeedMoreParams = 461,
  kErrAlreadyRegistered = 462,
  kErrPasswdMismatch = 464,
  kErrYoureBannedCreep = 465,
  kErrKeySet = 467,
  kErrChannelIsFull = 471,
  kErrUnknownMode = 472,
  kErrInviteOnlyChan = 473,
  kErrBannedFromChan = 474,
  kErrBadChannelKey = 475,
  kErrNoInformation = 480,
  kErrNoPrivileges = 481,
  kErrChanOpPrivsNeeded = 482,
  kErrInvalidParameters = 487,
  kErrNoChannelOperators = 490,
  kErrNoOperHost = 491,
  kErrSilenceListFull = 493,
  kErrNoChannelCreation = 494,
  kErrKnockNoInvitation = 495,
  kErrTooManyPasswordFailures = 496,
  kErrForbiddenWord = 497,
  kErrNotSignedOn = 498,
  kErrNotAuthorized = 499,
  kErrUModeUnknownFlag = 501,
  kErrUsersDontMatch = 502,
  kErrChannelModeless = 503,
  kErrOperMismatch = 506,
  kErrOperMustMatch = 507,
  kErrOperEntry = 508,
  kErrNoSuchOperator = 509,
  kErrNickConflict = 510,
  kErrNickAuthorizationRequired = 512,
  kErrNotRegisteredNick = 513,
  kErrNickManaged = 514,
  kErrRegistrationContact = 515,
};

struct NumericRow {
  std::int32_t numeric;
  const char* text;  // null: the row only keeps the table dense
};

// The tables as stored: the welcome table by numeric (row 0 is empty), the
// error table for 401-515 in order, the reply table as 300-399 followed by
// 200-298.
extern const std::array<NumericRow, 5> kWelcomeRows;
extern const std::array<NumericRow, 115> kErrorRows;
extern const std::array<NumericRow, 199> kReplyRows;

// Which family a numeric is sent as: errors look in the error table, replies
// in the welcome and reply tables.
enum class NumericKind { kError, kReply };

// What a numeric resolves to. For a row with a text, `numeric` is the row's
// own numeric and `text` its template. A numeric without a row text, or
// outside every range, resolves to the diagnostic text ("NO ERROR FOR
// NUMERIC ERROR 7", "INTERNAL REPLY ERROR: BAD NUMERIC! 600") that takes no
// arguments, and is written with "%d" rather than three digits.
struct NumericTemplate {
  int numeric = 0;
  bool threeDigits = true;
  std::string text;
  bool takesArguments = true;
};
NumericTemplate LookupNumeric(NumericKind kind, int numeric);

// ":" + server name (or "*") + " " + the numeric as three digits + " " +
// nick (or "*") + " " + text.
std::string BuildNumericLine(int numeric, std::string_view text, std::string_view serverName,
                             std::string_view nick);

// Cuts a line at its first CR, LF or NUL (nothing after one of them may go
// out as the same line, or a field could smuggle in a second line) and then
// to kMaxIrcLine characters.
std::string FitLine(std::string line);

// One argument of a numeric's template.
class NumericArg {
 public:
  enum Type { kText, kSigned, kUnsigned, kChar };

  NumericArg(const std::string& value) : type(kText), text(value) {}
  NumericArg(std::string_view value) : type(kText), text(value) {}
  NumericArg(const char* value) : type(kText), text(value != nullptr ? value : "") {}
  NumericArg(char value) : type(kChar), number(static_cast<unsigned char>(value)) {}
  NumericArg(bool value) : type(kSigned), number(value ? 1 : 0) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_signed_v<T>, int> = 0>
  NumericArg(T value) : type(kSigned), number(static_cast<long long>(value)) {}
  template <class T, std::enable_if_t<std::is_integral_v<T> && std::is_unsigned_v<T>, int> = 0>
  NumericArg(T value) : type(kUnsigned), unsignedNumber(static_cast<unsigned long long>(value)) {}
  template <class T, std::enable_if_t<std::is_enum_v<T>, int> = 0>
  NumericArg(T value) : NumericArg(static_cast<std::underlying_type_t<T>>(value)) {}

  Type type;
  std::string_view text;
  long long number = 0;
  unsigned long long unsignedNumber = 0;
};

// printf-style formatting of a template with checked arguments: flags,
// width, precision and the conversions d i u x X o c s and %%; length
// modifiers are accepted and ignored (the argument's own type counts). A
// text stops at an embedded NUL, as it would in a C string.
std::string FormatTemplate(std::string_view format, const NumericArg* args, std::size_t count);

// The whole numeric line for target from serverName: the row looked up, its
// text formatted with args, the prefix in front, the result fitted.
std::string FormatNumericLineArgs(NumericKind kind, int numeric, std::string_view serverName,
                                  std::string_view target, const NumericArg* args, std::size_t count);

template <class... Args>
std::string FormatNumericLine(NumericKind kind, int numeric, std::string_view serverName,
                              std::string_view target, const Args&... args) {
  const std::array<NumericArg, sizeof...(Args)> list{NumericArg(args)...};
  return FormatNumericLineArgs(kind, numeric, serverName, target, list.data(), list.size());
}

// A numeric line; the same text for every connection.
class NumericMessage : public Message {
 public:
  NumericMessage(const std::string& line, NumericKind kind);
  NumericKind GetKind() const { return kind; }

 protected:
  ~NumericMessage() override = default;

 private:
  NumericKind kind;
};

// A line with a source prefix. The base text is the line for clients;
// linkText the line for registered server links; fixedText, when not
// empty, the line for everybody.
class PrefixedMessage : public Message {
 public:
  // Base text ":<altNick or from's nick>!<user name>@<display or real
  // host> <text>", linkText ":<from's own nick> <text>".
  PrefixedMessage(const std::string& text, const IrcUser* from, const std::string& altNick = std::string(),
                  bool useDisplayHost = true);
  // Server-originated lines: fixedText ":<prefix> <text>", or the text
  // alone without a prefix; the base text is the text without prefix.
  PrefixedMessage(const std::string& text, const std::string& prefix);

  const std::string* GetText(Connection* to) override;

  std::string fixedText;
  std::string linkText;

 protected:
  ~PrefixedMessage() override = default;
};

// Is c a registered server link (the connections that get linkText)?
bool IsRegisteredServerLink(Connection* c);

// Sending. Each builds the line, queues one NumericMessage and releases it;
// the result is 1 (0 only without a recipient).
int SendNumericToUser(IrcUser* to, NumericKind kind, int numeric, const NumericArg* args, std::size_t count);
int SendNumericToConnection(IrcConnection* to, NumericKind kind, int numeric, const NumericArg* args,
                            std::size_t count);

// An error-table line to the user's nick, through the user's connection (a
// remote user's: the link it came from; the line is built here with this
// server's name and travels as it is).
template <class... Args>
int SendNumericError(IrcUser* to, int numeric, const Args&... args) {
  const std::array<NumericArg, sizeof...(Args)> list{NumericArg(args)...};
  return SendNumericToUser(to, NumericKind::kError, numeric, list.data(), list.size());
}
// The same for the welcome and reply tables.
template <class... Args>
int SendNumericReply(IrcUser* to, int numeric, const Args&... args) {
  const std::array<NumericArg, sizeof...(Args)> list{NumericArg(args)...};
  return SendNumericToUser(to, NumericKind::kReply, numeric, list.data(), list.size());
}
// Straight to a connection by its id, before registration too: the target
// is the connection's nick once it has registered, else "*".
template <class... Args>
int SendNumericErrorTo(IrcConnection* to, int numeric, const Args&... args) {
  const std::array<NumericArg, sizeof...(Args)> list{NumericArg(args)...};
  return SendNumericToConnection(to, NumericKind::kError, numeric, list.data(), list.size());
}
template <class... Args>
int SendNumericReplyTo(IrcConnection* to, int numeric, const Args&... args) {
  const std::array<NumericArg, sizeof...(Args)> list{NumericArg(args)...};
  return SendNumericToConnection(to, NumericKind::kReply, numeric, list.data(), list.size());
}
