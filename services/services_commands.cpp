// The SERVICES command language: every PRIVMSG that reaches the agent is
// cut into words here, checked, and handed to its command's handler.
#include <memory>

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"
#include "services/agent_text.h"
#include "services/service_agent.h"

namespace {

// Cuts words off a text: runs of blanks separate them, and the blank that
// ends a word goes with it.
class Words {
 public:
  // Only a reference is kept, so the text must outlive this object and stay unchanged while words
  // are being cut.
  explicit Words(const std::string& text) : text(text) {}
  // Returns an empty string once the text is used up, so callers can ask for optional words
  // without testing first. From "ADD  bob" the first call gives "ADD" and leaves " bob" for Rest,
  // second blank included.
  std::string Word() {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] != ' ') ++pos;
    std::string word = text.substr(start, pos - start);
    if (pos < text.size()) ++pos;
    return word;
  }
  // Everything after the blank that ended the last word, as it stands.
  std::string Rest() const { return pos < text.size() ? text.substr(pos) : std::string(); }
  // The rest with leading colons skipped, up to the next colon.
  std::string RestToColon() const {
    // ":pw:zz" gives "pw", and a text of colons alone gives an empty string. The position is not
    // moved, so a later Word would start at the same place.
    std::size_t start = pos;
    while (start < text.size() && text[start] == ':') ++start;
    if (start >= text.size()) return std::string();
    const std::size_t end = text.find(':', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
  }

 private:
  const std::string& text;
  std::size_t pos = 0;
};

// Only one colon goes: "::a" becomes ":a".
std::string WithoutOneColon(std::string word) {
  if (!word.empty() && word[0] == ':') word.erase(0, 1);
  return word;
}

}  // namespace

// The line starts after the PRIVMSG word: "agent :REGISTER #room a b" gives the target "agent",
// the command "REGISTER" and the argument "#room", leaving "a b" for the branch to cut. Each path
// returns 0, so no command closes the connection.
int ServiceAgent::OnPrivmsg(std::string& line) {
  Words words(line);
  const std::string target = WithoutOneColon(words.Word());
  if (target.empty()) return 0;
  const std::string command = WithoutOneColon(words.Word());
  if (command.empty()) return 0;
  const std::string argument = WithoutOneColon(words.Word());

  std::string servicesNick;
  {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    servicesNick = theIrcConfig().GetServicesNick();
  }
  // Lines from the agent's own nick are excluded, which keeps it from answering itself.
  const bool toMe = EqualsNoCase(target, ownNick) && !EqualsNoCase(senderNick, ownNick);
  // Two agents never answer each other: the diagnostics room carries only
  // the IRC server's notice of a nick change after a conflict.
  const bool conflictNotice = EqualsNoCase(target, GetServicesDiagnosticsChannel()) &&
                              EqualsNoCase(command, "NickConflictChangeNick") && !servicesNick.empty() &&
                              EqualsNoCase(senderNick, servicesNick);
  // Anything else, such as ordinary talk in the diagnostics room, is dropped without a reply.
  if (!toMe && !conflictNotice) return 0;

  auto is = [&](const char* word) { return EqualsNoCase(command, word); };
  // This test runs before the command is recognized, so an unknown word without an argument gets
  // this answer too.
  if (argument.empty() && !is("INFO") && !is("UNUSED") && !is("LIST") && !is("HELP")) {
    Answer(Format("Not enough parameters.... nothing specified for %s", command.c_str()));
    return 0;
  }
  // The same word serves rooms and nicks in IDENTIFY, REGISTER, DROP and SET; this flag picks the
  // handler.
  const bool room = NamesRoom(argument);

  if (is("NickConflictChangeNick") && conflictNotice) {
    KickOpsAfterNickConflict(argument);
  } else if (is("NickConflictChangeNick")) {
    // Addressed to the agent, the word is no command of the language.
    Answer(Format("Unknown services command : %s  -- use /MSG SERVICES HELP", command.c_str()));
  } else if (is("HELP")) {
    CmdHelp(argument);
  } else if (is("EXPLAIN")) {
    CmdExplain(argument, words.Rest());
  } else if (is("LIST") || is("INFO")) {
    if (argument.empty())
      ListManagedChannels();
    else
      CmdList(argument);
  } else if (is("LISTCHAN")) {
    CmdListChan(argument);
  } else if (is("PEEK")) {
    CmdPeek(argument);
  } else if (is("UNUSED")) {
    CmdUnused();
  } else if (is("IDENTIFY")) {
    // The password runs to the next colon rather than the next blank, so blanks inside it are
    // kept.
    const std::string password = words.RestToColon();
    if (room)
      IdentifyChannel(argument, password);
    else
      IdentifyNick(argument, password);
  } else if (is("REGISTER")) {
    // Both words are cut into locals first, because C++ leaves the evaluation order of call
    // arguments open and two Word calls in one call could swap. For a room they are the AOP and
    // SOP passwords; for a nick, the password and the mask.
    const std::string first = words.Word();
    const std::string second = words.Word();
    if (room)
      RegisterChannel(argument, TrimTrailingWhite(first), TrimTrailingWhite(second));
    else
      RegisterNick(argument, first, second, 0);
  } else if (is("DROP")) {
    if (room)
      DropChannel(argument);
    else
      DropNick(argument);
  } else if (is("SET")) {
    const std::string item = words.Word();
    // The value keeps its inner blanks, and it is a modifiable local because the SET handlers take
    // it by non-const reference.
    std::string value = words.Rest();
    if (room)
      SetChannelItem(argument, item, value);
    else
      SetNickItem(argument, item, value);
  } else if (is("USERMASK")) {
    // The verb must be cut before the call below takes the next word as the mask.
    const std::string verb = words.Word();
    CmdUserMask(argument, verb, words.Word());
  } else if (is("AOP") || is("SOP")) {
    // The command goes along as sent, since AutoOpGate uses it to tell the SOP list from the AOP
    // list.
    const std::string verb = words.Word();
    AutoOpGate(argument, command, verb, words.Word());
  } else if (is("ADD") || is("DEL")) {
    // These words change nothing: a room argument gets a hint at the right syntax, a nick argument
    // gets no reply.
    if (room)
      Answer(Format(is("ADD") ? "Unknown syntax. To add a channel, use: /SERVICES REGISTER %s"
                              : "Unknown syntax. To delete a channel, use: /SERVICES DROP %s",
                    argument.c_str()));
  } else if (is("GHOST")) {
    CmdGhost(argument, words.Word());
  } else if (is("RESET")) {
    // The password is a single word; whatever follows it, blanks included, becomes the comment.
    const std::string password = words.Word();
    CmdReset(argument, password, words.Rest());
  } else if (is("KICK")) {
    const std::string nick = words.Word();
    CmdKick(argument, nick, words.Rest());
  } else if (!EqualsNoCase(senderNick, "services")) {
    // A sender called "services" gets no reply to an unknown word.
    Answer(Format("Unknown services command : %s  -- use /MSG SERVICES HELP", command.c_str()));
  }
  return 0;
}

void ServiceAgent::AutoOpGate(const std::string& room, const std::string& command, const std::string& verb,
                              const std::string& entry) {
  // Authority is judged on the full sender mask, not the nick alone, and before any registry key
  // is opened.
  if (!HasSopAuthority(room, senderMask)) {
    Answer("You must have SOP privileges in order to perform this action");
    Answer("You should join the channel and IDENTIFY, or contact a server administrator");
    return;
  }
  // Anything but SOP counts as AOP; OnPrivmsg passes no other command here.
  const bool isSop = EqualsNoCase(command, "SOP");
  std::unique_ptr<RegKey> root(OpenConfigKey());
  // Keys are opened for writing from parent to child. Failing at one of the two upper levels is
  // logged, and the requester gets no answer.
  if (root->OpenForWrite() == nullptr) {
    WriteLogText("Couldn't open main registry key\n");
    return;
  }
  RegKey chans(*root, "ChatChans");
  if (chans.OpenForWrite() == nullptr) {
    WriteLogText("Couldn't open channels registry key\n");
    return;
  }
  // The registry key name comes from the loaded room record, not from the name the requester
  // typed. A room without a record ends the command silently.
  const RegisteredChannel* record = FindChannel(room);
  if (record == nullptr) return;
  RegKey roomKey(chans, record->registryKey.c_str());
  // The name check stands first, so a key name that fails it is never opened; both failures give
  // the same answer.
  if (!IsSafeKeyName(record->registryKey) || roomKey.OpenForWrite() == nullptr) {
    Answer(Format("Channel %s is no longer managed", room.c_str()));
    return;
  }
  if (EqualsNoCase(verb, "ADD")) {
    // The room key is a local passed by reference, valid only until this method returns.
    AddAutoOp(room, roomKey, entry, isSop);
  } else if (EqualsNoCase(verb, "DEL")) {
    DeleteAutoOp(room, roomKey, entry, isSop);
  } else {
    Answer(Format("Unknown %s verb: %s  -- HELP for %s:", verb.c_str(), command.c_str(), command.c_str()));
    // The command doubles as the help topic, so the requester sees the AOP or SOP help.
    ShowHelp("PRIVMSG", command);
  }
}
