/*
 * Turns a numeric and its arguments into one finished IRC line for a user or a connection, and
 * builds the prefixed lines that read differently for clients and for server links. A numeric send
 * goes through LookupNumeric for the row and FormatTemplate for its text, then gets the server
 * name and target in front and is cut by FitLine before a NumericMessage carries it. The rows are
 * found by position, so their order and the filler rows are part of the lookup. A PrefixedMessage
 * prepares its forms when it is constructed, and GetText picks one for each receiving connection.
 */
#include "irc/numerics.h"

#include <cstdio>
#include <string>

#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_user.h"
#include "runtime/connection.h"
#include "runtime/server_thread.h"

// Indexed by the numeric itself, without an offset, which is why the filler in front is needed.
const std::array<NumericRow, 5> kWelcomeRows = {{
    {0, nullptr},
    {1, ":Welcome to %s, %s"},
    {2, ":Your host is %s, running %s"},
    {3, ":This server was created %s"},
    {4, "%s %s"},
}};

// Numeric n stands at index n - 401, so 433 is row 32 and 515 is row 114, the last. To add a
// numeric, replace its filler row; inserting or deleting a row would shift each later numeric to a
// wrong text. FromRow does not compare the row's numeric with the one asked for, so such a shift
// would go unnoticed.
const std::array<NumericRow, 115> kErrorRows = {{
    {401, "%s :No such nick/channel"},
    {402, "%s :No such server"},
    {403, "%s :No such channel"},
    {404, "%s :Cannot send to channel"},
    {405, "%s :You have joined too many channels"},
    {406, "%s :There was no such nickname"},
    {407, "%s :Duplicate recipients. No message delivered"},
    {0, nullptr},
    {409, ":No origin specified"},
    {0, nullptr},
    {411, ":No recipient given (%s)"},
    {412, ":No text to send"},
    {413, "%s :No toplevel domain specified"},
    {414, "%s :Wildcard in toplevel Domain"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {421, "%s :Unknown command"},
    {422, ":MOTD File is missing"},
    {423, "%s :No administrative info available"},
    {424, ":File error doing %s on %s"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {431, ":No nickname given"},
    {432, "%s :Erroneus Nickname %s"},
    {433, "%s :Nickname is already in use."},
    {0, nullptr},
    {0, nullptr},
    {436, "%s :Nickname collision KILL"},
    {437, "%s :Cannot change nickname while banned on channel"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {441, "%s %s :They aren't on that channel"},
    {442, "%s :You're not on that channel"},
    {443, "%s %s :is already on channel"},
    {444, "%s :User not logged in"},
    {445, ":SUMMON has been disabled"},
    {446, ":USERS has been disabled"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {451, ":You have not registered"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {455, "Your username %s contained the invalid character(s) %s and has been changed to %s. Please use only the characters 0-9 a-z A-Z _ - or . in your username. Your username is the part before the @ in your email address."},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {461, "%s :Not enough parameters"},
    {462, ":You may not reregister"},
    {463, ":Your host isn't among the privileged"},
    {464, ":Password Incorrect"},
    {465, ":You are banned from this server"},
    {0, nullptr},
    {467, "%s :Channel key already set"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {471, "%s :Cannot join channel (+l)"},
    {472, "%c :is unknown mode char to me"},
    {473, "%s :Cannot join channel (+i)"},
    {474, "%s :Cannot join channel"},
    {475, "%s :Cannot join channel"},
    {476, "%s :Bad Channel Mask"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {480, "%s :No information available"},
    {481, ":Permission Denied- You're not an IRC operator"},
    {482, "%s :You're not channel operator"},
    {483, ":You cant kill a server!"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {487, "%s :Invalid parameters. Only %s are valid"},
    {488, "%s :Can't register this nickname. This server allows only Administrators to register nicknames"},
    {489, "%s :Can't register this room. This server allows only Administrators to register rooms"},
    {490, "%s :There are currently no channel operators that can respond"},
    {491, ":No O-lines for your host"},
    {0, nullptr},
    {493, ":Maximum SILENCEs defined"},
    {494, ":This server does not allow creation of channels on the fly. Please join an existing one"},
    {495, "%s %s :User has no invitation. Is requesting invitation."},
    {496, ":Too many failed password attempts"},
    {497, ":You used a word that is forbidden on this server. %s"},
    {498, "%s :user is not currently signed on"},
    {499, "You are not authorized for %s"},
    {0, nullptr},
    {501, ":Unknown MODE flag"},
    {502, ":Cant change mode for other users"},
    {503, ":Channel %s is modeless"},
    {504, ":You must be an admin on %s  to control protected registered channel %s"},
    {505, ":May not set mode %c on channel %s. Must be registered on your server"},
    {506, ":Your user information doesn't match operator definition %s."},
    {507, ":Your userid(%s) and hostname(%s) must match one of the following entries:"},
    {508, ":userid:%s  hostname:%s    %s"},
    {509, ":Operator definition %s was not found in the configuration"},
    {510, ":You must resolve the nickname conflict before you can proceed"},
    {511, ":You must enter a new nickname (/NICK nickname) before you can proceed"},
    {512, ":Authorization required to use Registered Nickname %s"},
    {513, ":%s is not a Registered Nickname. Registered Nicknames are required on this server. Please change to a registered nickname"},
    {514, ":%s is registered and actively managed. May not set mode -r"},
    {515, ":To request registration, contact %s "},
}};

// 300-399 first, then 200-298.
const std::array<NumericRow, 199> kReplyRows = {{
    {300, nullptr},
    {301, "%s :%s"},
    {302, ":"},
    {303, ":%s"},
    {304, nullptr},
    {305, ":You are no longer marked as being away"},
    {306, ":You have been marked as being away"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {310, "%s :looks very helpful"},
    {311, "%s %s %s * :%s"},
    {312, "%s %s :%s"},
    {313, "%s :is %s"},
    {314, "%s %s %s * :%s"},
    {315, "%s :End of /WHO list."},
    {316, nullptr},
    {317, "%s %ld %ld :seconds idle, signon time"},
    {318, "%s :End of /WHOIS list."},
    {319, "%s :%s"},
    {0, nullptr},
    {321, "Channel :Users  Name"},
    {322, "%s %d :%s"},
    {323, ":End of /LIST"},
    {324, "%s %s %s"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {331, "%s :No topic is set."},
    {332, "%s :%s"},
    {333, "%s %s %d"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {341, "%s %s"},
    {342, "%s :User summoned to irc"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {351, "%s.%s %s :%s"},
    {352, "%s %s %s %s %s %s :%d %s"},
    {353, "%s"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {360, "%s :Knocked on channel"},
    {361, nullptr},
    {362, "%s :Closed. Status = %d"},
    {363, "%d: Connections Closed"},
    {364, "%s %s :%d %s"},
    {365, "%s :End of /LINKS list."},
    {366, "%s :End of /NAMES list."},
    {367, "%s %s"},
    {368, "%s :End of Channel Ban List"},
    {369, "%s :End of WHOWAS"},
    {0, nullptr},
    {371, ":%s"},
    {372, ":- %s"},
    {373, ":Server INFO"},
    {374, ":End of /INFO list."},
    {375, ":- %s Message of the Day - "},
    {376, ":End of /MOTD command."},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {381, ":You are now %s"},
    {382, "%s :Rehashing"},
    {383, nullptr},
    {384, "%d :Port to local server is\r\n"},
    {385, nullptr},
    {386, ":%s"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {391, "%s :%s"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {200, "Link %s%s %s %s"},
    {201, "Try. %d %s"},
    {202, "H.S. %d %s"},
    {203, "???? %d %s"},
    {204, "Operator %d %s"},
    {205, "User %d %s"},
    {206, "Server %d %dS %dC %s %s!%s@%s"},
    {207, "Service %d %s"},
    {208, "<newtype> 0 %s"},
    {209, "Class %d %d"},
    {0, nullptr},
    {211, nullptr},
    {212, "%s %u %u"},
    {213, "%c %s * %s %d %d"},
    {214, "%c %s * %s %d %d"},
    {215, "%c %s * %s %d %d"},
    {216, "%c %s %s %s %d %d"},
    {217, "%c %s * %s %d %d"},
    {218, "%c %d %d %d %d %ld"},
    {219, "%c :End of /STATS report"},
    {0, nullptr},
    {221, "%s"},
    {222, ":%s"},
    {223, ":%s"},
    {224, ":%s"},
    {225, ":%s"},
    {226, "%i"},
    {227, "%s %s :%s"},
    {228, "%s :Password: %s"},
    {0, nullptr},
    {0, nullptr},
    {231, nullptr},
    {232, nullptr},
    {233, nullptr},
    {234, nullptr},
    {235, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {241, "%c %s * %s %d %d"},
    {242, ":Server Up %d days, %d:%02d:%02d"},
    {243, "%c %s * %s %d %d"},
    {244, "%c %s * %s %d %d"},
    {245, "%c %s * %s %d %d"},
    {0, nullptr},
    {247, "%c %s %d"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {251, ":There are %d users and %d invisible on %d servers"},
    {252, "%d :operator(s) online"},
    {253, "%d :unknown connection(s)"},
    {254, "%d :channels formed"},
    {255, ":I have %d clients and %d servers"},
    {256, ":Administrative info about %s"},
    {257, ":%s"},
    {258, ":%s"},
    {259, ":%s"},
    {260, "%s :Currently signed on administrator"},
    {261, "File %s %d"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {265, ":Current local users: %d  Max: %d"},
    {266, ":Current global users: %d  Max: %d"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {271, ":%s"},
    {272, ":End of Silence List"},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
    {282, ":Auditing signon/signoff and room entry/exit"},
    {283, "%s :PPC: %s"},
    {284, "%s :Authority: %s"},
    {285, "%s :Last signon date was %s"},
    {286, "%s :Is currently signed on"},
    {287, "%s :Registered by %s  On %s"},
    {288, "%s :URL: %s"},
    {289, "%s :Email: %s"},
    {290, "%s :Password: %s"},
    {291, ":%s"},
    {292, ":End of Shun List"},
    {293, "%s %s %s"},
    {294, "%s :Name: %s"},
    {295, "%s :Info: %s"},
    {296, "%s :Password accepted"},
    {297, "%s :Password incorrect"},
    {298, "%s :Nickname conflict has been resolved"},
}};

namespace {

// These bounds must agree with the order of kReplyRows and with the 100 that LookupNumeric adds
// for the second block.
constexpr int kReplyHighStart = 300;  // the reply table begins with 300-399
constexpr int kReplyLowStart = 200;   // followed by 200-298
constexpr int kReplyLowEnd = 298;

// The text ends in the table index, not the numeric: error 408 is row 7 and reads ":NO ERROR FOR
// NUMERIC ERROR 7", while the line itself still carries 408. Clearing takesArguments keeps the
// text away from FormatTemplate.
NumericTemplate Missing(NumericKind kind, int numeric, int index) {
  NumericTemplate result;
  result.numeric = numeric;
  result.threeDigits = false;
  result.takesArguments = false;
  result.text = std::string(kind == NumericKind::kError ? ":NO ERROR FOR NUMERIC ERROR " : ":NO REPLY FOR NUMERIC ERROR ") +
                std::to_string(index);
  return result;
}

// No row index exists here, so the text repeats the numeric, which then appears twice in the line:
// once in its usual place and once at the end.
NumericTemplate OutOfRange(NumericKind kind, int numeric) {
  NumericTemplate result;
  result.numeric = numeric;
  result.threeDigits = false;
  result.takesArguments = false;
  result.text = std::string(kind == NumericKind::kError ? ":INTERNAL ERROR: BAD NUMERIC! "
                                                        : ":INTERNAL REPLY ERROR: BAD NUMERIC! ") +
                std::to_string(numeric);
  return result;
}

// The last two parameters and missingKind matter only when the row has no text. For a found row
// the numeric comes from the row, and the defaults threeDigits and takesArguments stay true.
NumericTemplate FromRow(NumericKind missingKind, const NumericRow& row, int numeric, int index) {
  // Rows such as {300, nullptr} have a numeric but no text, so the null test is needed as well;
  // building a std::string from a null pointer would be undefined.
  if (row.text == nullptr || row.numeric == 0) return Missing(missingKind, numeric, index);
  NumericTemplate result;
  result.numeric = row.numeric;
  result.text = row.text;
  return result;
}

// Pads with spaces and never truncates: "abc" at width 5 gets two spaces, in front or behind,
// while a value as long as the width or longer goes out whole. The comparison with value.size()
// comes before the subtraction, which would otherwise wrap around.
void AppendPadded(std::string& out, std::string_view value, int width, bool leftAlign) {
  const std::size_t pad = width > 0 && static_cast<std::size_t>(width) > value.size()
                              ? static_cast<std::size_t>(width) - value.size()
                              : 0;
  if (!leftAlign) out.append(pad, ' ');
  out.append(value);
  if (leftAlign) out.append(pad, ' ');
}

}  // namespace

// The kind decides which ranges are valid: 433 sent as a reply, or 372 sent as an error, is out of
// range although the other table has a row for it. 0 to 4 resolve through the welcome table for
// both kinds.
NumericTemplate LookupNumeric(NumericKind kind, int numeric) {
  if (kind == NumericKind::kError) {
    // 0 is accepted here only to land on the filler row, so it yields the "no text" diagnostic and
    // not the out-of-range one.
    if (numeric >= 0 && numeric <= 4)
      return FromRow(NumericKind::kError, kWelcomeRows[static_cast<std::size_t>(numeric)], numeric, numeric);
    // The range must match the array's size exactly, since the operator[] below does not check its
    // index: 515 - 401 = 114, with 115 rows.
    if (numeric >= 401 && numeric <= 515)
      return FromRow(NumericKind::kError, kErrorRows[static_cast<std::size_t>(numeric - 401)], numeric,
                     numeric - 401);
    return OutOfRange(NumericKind::kError, numeric);
  }
  // The kind passed on only chooses the wording for the empty row, so 0 gets the error wording
  // even when it is sent as a reply.
  if (numeric >= 0 && numeric <= 4)
    return FromRow(NumericKind::kError, kWelcomeRows[static_cast<std::size_t>(numeric)], numeric, numeric);
  // -1 stands for "no place in the table". The two blocks map without a gap: 372 becomes 72, 200
  // becomes 100, 251 becomes 151 and 298 becomes 198, the last row.
  int index = -1;
  if (numeric >= kReplyHighStart && numeric <= 399)
    index = numeric - kReplyHighStart;
  else if (numeric >= kReplyLowStart && numeric <= kReplyLowEnd)
    index = 100 + numeric - kReplyLowStart;
  // 299 lies inside 200-399 but has no place in the stored table.
  if (index < 0) return OutOfRange(NumericKind::kReply, numeric);
  return FromRow(NumericKind::kReply, kReplyRows[static_cast<std::size_t>(index)], numeric, index);
}

// Only joins the parts and does not limit or clean them; the caller passes the result through
// FitLine.
std::string BuildNumericLine(int numeric, std::string_view text, std::string_view serverName,
                             std::string_view nick) {
  char digits[16];
  // Clients expect three digits, so 1 is written as "001". Sixteen bytes hold any 32-bit int with
  // its sign and the closing NUL.
  std::snprintf(digits, sizeof digits, "%03d", numeric);
  std::string line;
  // The digits and the four separators take seven characters. This is only a size hint, and the
  // string grows if it needs more.
  line.reserve(serverName.size() + nick.size() + text.size() + 8);
  line += ':';
  // An empty name would leave two adjacent separators and shift the fields after it, so "*" holds
  // the place, as it does for the nick below.
  line.append(serverName.empty() ? std::string_view("*") : serverName);
  line += ' ';
  line += digits;
  line += ' ';
  line.append(nick.empty() ? std::string_view("*") : nick);
  line += ' ';
  line.append(text);
  return line;
}

// Callers use this as the last step, after the arguments are in place, so that a line break inside
// an argument is caught too. It also drops the CR LF that the template of 384 ends with.
std::string FitLine(std::string line) {
  // The explicit length 3 keeps the NUL in the search set; without it the literal would end there
  // and only CR and LF would be found.
  const std::size_t end = line.find_first_of(std::string_view("\r\n\0", 3));
  if (end != std::string::npos) line.resize(end);
  // The limit counts bytes and is applied after the cut above.
  if (line.size() > kMaxIrcLine) line.resize(kMaxIrcLine);
  return line;
}

// Walks the template once, copying plain characters and parsing each directive by hand in printf's
// order: flags, width, precision, length, conversion. Arguments are taken from left to right, one
// for each supported conversion. A conversion fits itself to the argument's recorded type, so a
// mismatch changes what is printed but not which memory is read.
std::string FormatTemplate(std::string_view format, const NumericArg* args, std::size_t count) {
  std::string out;
  // May run past count when the template has more conversions than there are arguments; it is
  // compared with count before it is used as an index.
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    const char c = format[i++];
    if (c != '%') {
      out += c;
      continue;
    }
    // Position of the "%", kept so that a directive that cannot be handled can be copied as
    // written.
    const std::size_t start = i - 1;
    // A leading 0 is taken here as a flag and not as part of the width: "%02d" gives flags "0" and
    // width 2.
    std::string flags;
    while (i < format.size() && std::string_view("-+ #0").find(format[i]) != std::string_view::npos)
      flags += format[i++];
    int width = 0;
    // The test against 10000 stops after at most five significant digits, so the width stays at or
    // below 99999 and cannot overflow. A further digit is then read as the conversion, and the
    // directive is copied as plain text.
    while (i < format.size() && format[i] >= '0' && format[i] <= '9' && width < 10000)
      width = width * 10 + (format[i++] - '0');
    // -1 means that no precision was given, which differs from 0: "%.s" has precision 0 and prints
    // an empty text.
    int precision = -1;
    if (i < format.size() && format[i] == '.') {
      ++i;
      precision = 0;
      while (i < format.size() && format[i] >= '0' && format[i] <= '9' && precision < 10000)
        precision = precision * 10 + (format[i++] - '0');
    }
    while (i < format.size() && std::string_view("hlLqjzt").find(format[i]) != std::string_view::npos) ++i;
    // The template ended inside a directive, so there is no conversion to read; the fragment is
    // copied unchanged.
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    const char conversion = format[i++];
    // Takes no argument, so next stays where it is.
    if (conversion == '%') {
      out += '%';
      continue;
    }
    // Anything else, such as %f or %n, is copied as text and takes no argument, so the conversions
    // after it keep their own. This also limits what can reach snprintf below.
    if (std::string_view("diuxXocs").find(conversion) == std::string_view::npos) {
      out.append(format.substr(start, i - start));
      continue;
    }
    // Null once the arguments have run out; the branches below then print an empty text or 0.
    const NumericArg* arg = next < count ? &args[next] : nullptr;
    ++next;
    const bool leftAlign = flags.find('-') != std::string::npos;
    // Accepts each argument type: numbers are written in decimal and a character becomes a text of
    // length one.
    if (conversion == 's') {
      std::string value;
      if (arg == nullptr) {
      } else if (arg->type == NumericArg::kText) {
        // When there is no NUL, find returns npos and substr takes the whole text.
        value = std::string(arg->text.substr(0, arg->text.find('\0')));
      } else if (arg->type == NumericArg::kChar) {
        // A zero character gives an empty text; a NUL in the line would make FitLine drop the rest
        // of it.
        if (arg->number != 0) value = std::string(1, static_cast<char>(arg->number));
      } else if (arg->type == NumericArg::kSigned) {
        value = std::to_string(arg->number);
      } else {
        value = std::to_string(arg->unsignedNumber);
      }
      // Truncation comes before padding, so the width counts what is left: "abc" under "%-5.2s"
      // becomes "ab" and three spaces.
      if (precision >= 0 && value.size() > static_cast<std::size_t>(precision))
        value.resize(static_cast<std::size_t>(precision));
      AppendPadded(out, value, width, leftAlign);
      continue;
    }
    // A text argument contributes its first character, a number its low eight bits: 321 is 0x141,
    // which leaves 0x41, the letter A. Zero prints nothing but the padding, for the same reason as
    // with %s.
    if (conversion == 'c') {
      std::string value;
      if (arg != nullptr) {
        if (arg->type == NumericArg::kText) {
          if (!arg->text.empty() && arg->text[0] != '\0') value = std::string(1, arg->text[0]);
        } else {
          const unsigned long long code = arg->type == NumericArg::kUnsigned
                                              ? arg->unsignedNumber
                                              : static_cast<unsigned long long>(arg->number);
          if ((code & 0xFF) != 0) value = std::string(1, static_cast<char>(code & 0xFF));
        }
      }
      AppendPadded(out, value, width, leftAlign);
      continue;
    }
    // Numbers go through snprintf with a directive rebuilt from what
    // was parsed, so only known flags and bounded widths ever reach it.
    std::string directive = "%" + flags;
    // A width of 0 means none was given and is left out, since a written 0 would be read as a
    // flag.
    if (width > 0) directive += std::to_string(width);
    if (precision >= 0) directive += "." + std::to_string(precision);
    // Both candidate values are 64 bits wide, so the directive must say ll whatever length the
    // template had: "%ld" and "%d" both become "%lld", and "%02d" becomes "%02lld".
    directive += "ll";
    directive += conversion;
    // These zeros are what a missing argument or a text argument prints under a numeric
    // conversion.
    long long signedValue = 0;
    unsigned long long unsignedValue = 0;
    if (arg != nullptr) {
      // Both variables are filled because the conversion, not the argument's type, decides which
      // one is read. Negative numbers are widened first, so -1 under %x prints sixteen f's, not
      // eight.
      if (arg->type == NumericArg::kUnsigned) {
        unsignedValue = arg->unsignedNumber;
        signedValue = static_cast<long long>(arg->unsignedNumber);
      } else if (arg->type != NumericArg::kText) {
        signedValue = arg->number;
        unsignedValue = static_cast<unsigned long long>(arg->number);
      }
    }
    const bool isSigned = conversion == 'd' || conversion == 'i';
    // The first call only measures. The signed and unsigned calls are kept apart because the
    // variadic argument has to match the conversion.
    const int length = isSigned ? std::snprintf(nullptr, 0, directive.c_str(), signedValue)
                                : std::snprintf(nullptr, 0, directive.c_str(), unsignedValue);
    // Negative means that snprintf failed. Zero is a valid result, as for the value 0 under
    // "%.0d", and adds nothing either.
    if (length <= 0) continue;
    // The extra byte takes the NUL that snprintf writes; the resize below removes it again.
    std::string value(static_cast<std::size_t>(length) + 1, '\0');
    if (isSigned)
      std::snprintf(value.data(), value.size(), directive.c_str(), signedValue);
    else
      std::snprintf(value.data(), value.size(), directive.c_str(), unsignedValue);
    value.resize(static_cast<std::size_t>(length));
    out += value;
  }
  return out;
}

// Joins lookup, formatting, prefix and cutting. The server name and target are added after the
// template has been formatted, so a "%" in them stays a plain character.
std::string FormatNumericLineArgs(NumericKind kind, int numeric, std::string_view serverName,
                                  std::string_view target, const NumericArg* args, std::size_t count) {
  const NumericTemplate row = LookupNumeric(kind, numeric);
  // A diagnostic text is used as it stands, and the arguments passed with it are ignored.
  const std::string text = row.takesArguments ? FormatTemplate(row.text, args, count) : row.text;
  if (row.threeDigits) return FitLine(BuildNumericLine(row.numeric, text, serverName, target));
  // Only diagnostics get here. The numeric is written without padding, so reply 7 gives ":<server>
  // 7 <target> :INTERNAL REPLY ERROR: BAD NUMERIC! 7".
  std::string line = ":";
  line.append(serverName.empty() ? std::string_view("*") : serverName);
  line += ' ';
  line += std::to_string(row.numeric);
  line += ' ';
  line.append(target.empty() ? std::string_view("*") : target);
  line += ' ';
  line += text;
  return FitLine(std::move(line));
}

// ---------------------------------------------------------------- messages

NumericMessage::NumericMessage(const std::string& line, NumericKind kind) : Message(FitLine(line)), kind(kind) {}

// Prepares the client and the link form together, so that one object can serve receivers of both
// sorts. fixedText stays empty, and that is how GetText knows it has to choose.
PrefixedMessage::PrefixedMessage(const std::string& messageText, const IrcUser* from, const std::string& altNick,
                                 bool useDisplayHost) {
  // Kept apart from the shown nick because the link form needs the user's own nick even when
  // altNick replaces it for clients.
  const std::string ownNick = from != nullptr ? from->nick : std::string();
  // Both choices are strings that outlive this reference, so binding to them without a copy is
  // valid.
  const std::string& shownNick = altNick.empty() ? ownNick : altNick;
  std::string line = ":";
  line += shownNick;
  line += '!';
  if (from != nullptr) {
    line += from->userName;
    line += '@';
    line += useDisplayHost ? from->GetDisplayHost() : from->host;
  } else {
    // Without a user the "!" and "@" still appear, so the prefix keeps its shape with empty parts.
    line += '@';
  }
  line += ' ';
  line += messageText;
  // The two forms are cut separately. The client prefix is longer, so a message near the limit can
  // lose more of its end here than in the link form.
  text = FitLine(std::move(line));
  linkText = FitLine(":" + ownNick + " " + messageText);
}

// Leaves linkText empty; a non-empty fixedText makes GetText return before it looks at the
// connection.
PrefixedMessage::PrefixedMessage(const std::string& messageText, const std::string& prefix) {
  text = FitLine(messageText);
  // The prefix counts towards the length limit, so a long text may end earlier here than in the
  // base text.
  fixedText = prefix.empty() ? text : FitLine(":" + prefix + " " + messageText);
}

// fixedText has to be tested first, since it applies to clients and links alike. The result points
// into this message and is valid only while the message exists and its texts are unchanged.
const std::string* PrefixedMessage::GetText(Connection* to) {
  if (!fixedText.empty()) return &fixedText;
  if (IsRegisteredServerLink(to)) return &linkText;
  return &text;
}

// The dynamic_cast yields null for a null pointer and for a connection of another class, so both
// count as "not a link". A link that has not finished registering is also refused and gets the
// client form.
bool IsRegisteredServerLink(Connection* c) {
  auto* connection = dynamic_cast<IrcConnection*>(c);
  return connection != nullptr && connection->serverLink != nullptr && connection->registered;
}

// ---------------------------------------------------------------- sending

int SendNumericToUser(IrcUser* to, NumericKind kind, int numeric, const NumericArg* args, std::size_t count) {
  // Without a recipient nothing is built, as the target nick would come from it.
  if (to == nullptr) return 0;
  auto message = MakeMessage<NumericMessage>(
      FormatNumericLineArgs(kind, numeric, theIrcConfig().GetServerName(), to->nick, args, count), kind);
  // The local reference keeps the message alive during the call and is dropped when the function
  // returns.
  to->Send(message.get());
  // Says that the message was handed over, not that it was delivered; SendNumericToConnection uses
  // 1 in the same way.
  return 1;
}

int SendNumericToConnection(IrcConnection* to, NumericKind kind, int numeric, const NumericArg* args,
                            std::size_t count) {
  if (to == nullptr) return 0;
  // A nick can be set before registration is complete, so its presence alone is not enough; until
  // then the line is addressed to "*".
  const std::string target = to->registered && !to->nick.empty() ? to->nick : std::string("*");
  auto message = MakeMessage<NumericMessage>(
      FormatNumericLineArgs(kind, numeric, theIrcConfig().GetServerName(), target, args, count), kind);
  // With a server thread the message goes by connection id and not through the pointer.
  if (ServerThread* server = to->GetServer()) {
    server->SendTo(to->GetConnectionId(), message.get());
  } else {
    // A connection outside any server thread (a test's) is reached directly;
    // Queue adopts a reference, so it is given one of its own.
    to->Queue(MessageRef<>(message).Detach());
  }
  return 1;
}
