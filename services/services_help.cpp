// HELP: the fixed text that explains the SERVICES command language, an
// introduction and one block per command. The AOP and SOP gate sends the
// same blocks after a verb it does not know.
#include <string>
#include <vector>

#include "platform/format.h"
#include "runtime/hash_table.h"
#include "services/service_agent.h"

namespace {

// In the texts below "%s" stands for the block's command word and "%r" for
// the diagnostics room; nothing else is substituted, so the texts are never
// handed to a printf.
struct HelpBlock {
  // Put in for "%s" in this block's summary and details, and nothing more: a topic is matched
  // against topics, not against this. HELP GREET therefore sends the SET block, with SET in its
  // texts.
  const char* word;
  // Words that select the block, compared whole and without regard to case, so "password" under
  // IDENTIFY also answers PASSWORD, while PASS goes to SET. A word may stand in more than one
  // block: INFO is under both INFO and SET, and asking for it sends the two in table order.
  std::vector<const char*> topics;
  const char* summary;
  std::vector<const char*> details;
};

// Sent only for an empty topic, ahead of the summaries. These lines belong to no block and are
// filled with an empty word, so a "%s" put in here would vanish from the output; "%r" works as in
// the blocks.
const char* const kIntroduction[] = {
    "Services allows you to manage channels and nicknames:",
    "To establish a dialog with your server's service agent,",
    "issue /SERVICES HELP",
    "To obtain info about all service agents on the network,",
    "join %r",
    "Registered Channels:",
    "To become a chanop in a registered channel, you must be in the AOP list or type: /SERVICES IDENTIFY "
    "channelNameHere passwordHere",
    "Contact an SOP of the channel or a Server Administrator (type /admin to locate) for help",
    "Registered NickNames:",
    "To register a nickname, type /SERVICES REGISTER yourNicknameHere yourPasswordHere",
    "For detailed help on a command, type: /SERVICES HELP <command> ",
    "The following commands are supported:",
    "******************************",
};

// In the order the blocks are sent.
const HelpBlock kHelpBlocks[] = {
    {"INFO",
     {"INFO"},
     "%s     - List of channels managed by a server.",
     {"   Usage : %s [<channame> | ALL]", "   Note: Keyword ALL may only be used from %r",
      "   Example : %s #Support  -- Shows info from the Service Agent that is managing #Support"}},
    {"LIST",
     {"LIST"},
     "%s     - Detailed information regarding one registered channel or nickname",
     {"   Usage : %s <channame>", "   Note: Only SOPs are shown the detailed AOP/SOP list", "   Example : %s #Support",
      "   Usage : %s <nickname>", "   Example : %s Tamsin"}},
    {"EXPLAIN",
     {"EXPLAIN"},
     "%s  - Explains why a channel is not being managed",
     {"%s   - Also, if a user mask is provided, explains why a user is not made a channel operator upon "
      "entry",
      "   Usage : %s <channame> [<nick!userid@hostname>]", "   Example : %s #Support kestrel!kwren@*.example.net"}},
    {"UNUSED", {"UNUSED"}, "%s   - Lists channels that are half way to expiring", {"   Usage : %s", "   Example : %s"}},
    {"REGISTER",
     {"REGISTER"},
     "%s - Creates a registered channel or nickname",
     {"   Usage : %s <channame> [<aop passwd> [<sop passwd>]]", "   Example : %s #Support TomBarsel OttoMayBrenks",
      "   Usage : %s <nickname> <passwd> [<userid>@<hostmask>]", "   Example : %s Tamsin GravelTrumpet"}},
    {"DROP",
     {"DROP"},
     "%s     - Deletes a channel registration entry or nickname",
     {"   Usage : %s <channame>", "   Example : %s #Lighthouse", "   Usage : %s <nickname>", "   Example : %s Tamsin"}},
    {"RESET",
     {"RESET"},
     "%s    - Resets a channel's modes, topic and ban list",
     {"   Usage : %s <channelname> [<password> [<comment>]]", "   Example : %s #Support wobble"}},
    {"SET",
     {"SET", "MODE", "GREETING", "GREET", "AUTOGREET", "PASS", "AOPPASS", "SOPPASS", "NAME", "TOPIC", "EMAIL", "URL",
      "IRCOP", "ADMIN", "INFO"},
     "%s      - Sets values on registered channels and nicknames",
     {"   Usage : %s <channelname> [MODE | TOPIC | GREET | AOPPASS | SOPPASS] <new value>",
      "   Usage : %s <nickname> [NAME | PASS | EMAIL | URL | INFO | IRCOP | ADMIN] <new value>",
      "   Example : %s #Support MODE +tn",
      "   Example : %s #Support GREET Welcome to Support. You can also email support@example.net",
      "   Example : %s #Support AOPPASS wobble", "   Example : %s Tamsin PASS GravelTrumpet",
      "   Example : %s Tamsin INFO I love engineering"}},
    {"USERMASK",
     {"USERMASK"},
     "%s - Adds/deletes a userid@hostname mask for a registered nickname",
     {"   Usage : %s <nickname> ADD|DEL <userid@hostname>", "   Example : %s Tamsin ADD tHollis@*.example.net"}},
    {"PEEK",
     {"PEEK"},
     "%s     - Peeks at a password for a registered nickname",
     {"   Usage : %s <nickname> ", "   Example : %s Tamsin"}},
    {"KICK",
     {"KICK"},
     "%s     - Uses Services to kick a user",
     {"   Usage : %s <channel name> <nickname> comment", "   Example : %s #lobby Tamsin"}},
    {"GHOST",
     {"GHOST"},
     "%s    - Kills a ghost that's using your nickname",
     {"   Usage : %s <nickname> <password>", "   Example : %s Tamsin GravelTrumpet"}},
    {"AOP",
     {"AOP", "ADD", "DEL", "DELETE"},
     "%s      - Adds/deletes an entry to auto op a user",
     {"   Usage : %s <channame> ADD|DEL <nick!userid@hostname>",
      "   Example : %s #Support ADD kestrel!kwren@*.example.net",
      "   Note: Use HELP SOP for info regarding Super Operators, use HELP REGISTER or HELP DROP for info regarding "
      "registering and dropping channels"}},
    {"SOP",
     {"SOP"},
     "%s      - Adds/deletes an entry to auto op a user (+ SOP auth)",
     {"   Usage : %s <channame> ADD|DEL <nick!userid@hostname>", "   Note: SOP users may add AOP's and other SOP's",
      "   Example : %s #Support ADD kestrel!kwren@*.example.net"}},
    {"IDENTIFY",
     {"IDENTIFY", "password"},
     "%s - Identifies you as an AOP or SOP of a channel, or owner of a reg nick",
     {"   Usage : %s <channame | nickname> <password>", "   Example : %s #Support OttoMayBrenks",
      "   Example : %s Tamsin GravelTrumpet",
      "   Note: Normally, you can just use the /PASS <password>  command to present your registered nickname "
      "password"}},
    {"HELP",
     {"HELP"},
     "%s     - Help for services. Also Help on a specific command.",
     {"   Usage : %s [ <command> ]", "   Example : %s SOP"}},
};

// The commands the unknown-topic line proposes, with its separators: the
// line has always read "... GHOST, RESET PASS IRCOP or ADMIN".
constexpr const char* kUnknownTopicTail =
    " unknown, try INFO, LIST, EXPLAIN, UNUSED, REGISTER, DROP, KICK, SET, IDENTIFY, AOP, SOP, "
    "USERMASK, GHOST, RESET PASS IRCOP or ADMIN";

// Copies the text in one pass from left to right and does not look again at what it has put in, so
// a "%" inside the word or the room's name stays as it is. A "%" before any other letter is copied
// too. Fill("   Usage : %s <nickname>", "DROP") gives "   Usage : DROP <nickname>".
std::string Fill(const char* text, const std::string& word) {
  std::string out;
  for (const char* c = text; *c != '\0'; ++c) {
    // c[0] is not the terminator here, so c[1] can be read even when "%" is the last character; it
    // is then the terminator, matches neither letter, and the "%" is copied.
    if (c[0] == '%' && c[1] == 's') {
      out += word;
      // Steps onto the letter of the marker; the loop's own increment then passes it, so the "s"
      // is not copied after the word.
      ++c;
    } else if (c[0] == '%' && c[1] == 'r') {
      out += GetServicesDiagnosticsChannel();
      ++c;
    } else {
      out += *c;
    }
  }
  return out;
}

bool Selects(const HelpBlock& block, const std::string& topic) {
  for (const char* word : block.topics)
    if (EqualsNoCase(word, topic)) return true;
  return false;
}

}  // namespace

void ServiceAgent::CmdHelp(std::string topic) { ShowHelp("PRIVMSG", topic); }

// With an empty topic, sends the introduction and then one summary per block. With a topic, sends
// summary and details of each block that it selects, or one line proposing other topics when none
// does. INFO, for example, gives 12 lines: one and three from the INFO block, one and seven from
// the SET block. SetNickItem also calls this, after an item it does not know.
void ServiceAgent::ShowHelp(const std::string& verb, const std::string& topic) {
  // The colon opens the last parameter of an IRC message, which may hold blanks; the spacing in
  // the texts depends on it. The frame is joined on after Fill, so a marker in it is not
  // substituted.
  const std::string frame = verb + " " + replyNick + " :";
  if (topic.empty())
    for (const char* line : kIntroduction) SendLine(frame + Fill(line, std::string()));
  bool matched = false;
  for (const HelpBlock& block : kHelpBlocks) {
    const bool selected = !topic.empty() && Selects(block, topic);
    if (topic.empty() || selected) SendLine(frame + Fill(block.summary, block.word));
    if (!selected) continue;
    // The loop goes on after a match, since a later block may list the same word.
    matched = true;
    for (const char* line : block.details) SendLine(frame + Fill(line, block.word));
  }
  // matched is false after a full listing too, so the topic has to be tested as well. The topic is
  // joined on as it came, without Fill.
  if (!topic.empty() && !matched) SendLine(frame + "Help topic " + topic + kUnknownTopicTail);
}
