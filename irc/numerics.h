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
