/*
 * Drives an IRC client through a state table: OnOpen starts the machine and OnLine hands it each
 * line, which reaches the handler for the current state and event. The first line received while
 * logging in makes OnLogin claim the slot, send the password, nick and user lines, and switch to
 * running. From then on ParseLine cuts a line into sender, command and rest, stores the command's
 * event and has the machine dispatch again to that command's handler. Sender fields set during the
 * cut are what the later handlers answer to. The chosen nick is also published in the shared
 * configuration, under the user-table lock.
 */
#include "services/service_agent.h"

#include <cstring>

#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/nicknames.h"
#include "irc/registry_values.h"
#include "platform/format.h"
#include "platform/local_time.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/message.h"
#include "runtime/process_settings.h"
#include "runtime/reg_key.h"
#include "services/irc_bot_server.h"

namespace {

struct CommandRow {
  // Null marks the end of the table; the search in AgentCommandEvent stops there.
  const char* word;
  // No real row may use 0, because AgentCommandEvent returns it for an unknown word.
  int event;
};

// The words of the IRC server's lines that the agent acts on.
constexpr CommandRow kCommandTable[] = {
    {"JOIN", kAgentJoin},         {"PART", kAgentPart},        {"TOPIC", kAgentTopic},
    {"MODE", kAgentMode},         {"CHANINFO", kAgentChanInfo}, {"KICK", kAgentKick},
    {"PING", kAgentPing},         {"PRIVMSG", kAgentPrivmsg},  {"QUIT", kAgentQuit},
    {"KILL", kAgentKill},         {"324", kAgentChannelModeIs}, {"352", kAgentWhoReply},
    {"433", kAgentNickInUse},     {nullptr, 0},
};

const StateTable<ServiceAgent>& AgentStateTable() {
  // A function-local static is built on the first call, exactly once even if several threads
  // arrive together.
  static const StateTable<ServiceAgent> table = [] {
    using A = ServiceAgent;
    StateTable<A> t;
    t.AddRow(kAgentLoggingIn, {{kLineReceived, &A::OnLogin},
                               {kLineClosed, &A::OnClosed},
                               {kLineError, &A::OnClosedError}});
    // Received lines enter through ParseLine alone; the command events in this row arise when it
    // stores an event and returns 1.
    t.AddRow(kAgentRunning, {{kLineReceived, &A::ParseLine},
                             {kAgentPart, &A::OnPart},
                             {kAgentJoin, &A::OnJoin},
                             {kAgentTopic, &A::OnTopic},
                             {kAgentMode, &A::OnMode},
                             {kAgentChannelModeIs, &A::OnChannelModeIs},
                             {kAgentChanInfo, &A::OnChanInfo},
                             {kAgentKick, &A::OnKick},
                             {kAgentPing, &A::OnPing},
                             {kAgentQuit, &A::OnIgnored},
                             {kAgentKill, &A::OnIgnored},
                             {kAgentPrivmsg, &A::OnPrivmsg},
                             {kAgentWhoReply, &A::OnWhoReply},
                             {kAgentNickInUse, &A::OnNickInUse},
                             {kLineClosed, &A::OnClosed},
                             {kLineError, &A::OnClosedError}});
    return t;
  }();
  return table;
}

// These two names are refused as the agent's own nick, in any letter case; SendNick generates one
// instead.
bool IsServicesAlias(const std::string& nick) { return EqualsNoCase(nick, "chanserv") || EqualsNoCase(nick, "nickserv"); }

}  // namespace

// The comparison is exact, so callers must upper-case first: "ping" finds nothing, "PING" gives
// kAgentPing.
int AgentCommandEvent(const std::string& upperCaseWord) {
  for (const CommandRow* row = kCommandTable; row->word != nullptr; ++row)
    if (upperCaseWord == row->word) return row->event;
  return 0;
}

// For ":bob!u@h PRIVMSG #x :hi" the prefix is "bob!u@h", the nick "bob", the command "PRIVMSG" and
// the rest "#x :hi". A line holding nothing but a prefix yields an empty command, which ParseLine
// drops.
AgentLine SplitAgentLine(const std::string& line) {
  AgentLine out;
  std::size_t pos = 0;
  auto skipBlanks = [&]() {
    while (pos < line.size() && line[pos] == ' ') ++pos;
  };
  // The command word runs to the next blank; the handler's text begins
  // after that blank.
  auto takeWord = [&]() {
    skipBlanks();
    const std::size_t start = pos;
    while (pos < line.size() && line[pos] != ' ') ++pos;
    std::string word = line.substr(start, pos - start);
    // Just one blank is consumed, so further blanks stay at the front of the rest.
    if (pos < line.size()) ++pos;
    return word;
  };
  if (!line.empty() && line[0] == ':') {
    out.hasPrefix = true;
    const std::size_t end = line.find_first_of(": ,", 1);
    out.prefix = line.substr(1, end == std::string::npos ? std::string::npos : end - 1);
    pos = end == std::string::npos ? line.size() : end + 1;
    // Without a '!' the whole prefix becomes the nick, as with a server name.
    out.nick = out.prefix.substr(0, out.prefix.find('!'));
    out.command = takeWord();
    // A word that starts with a colon here is skipped and the following one taken as the command.
    if (!out.command.empty() && out.command[0] == ':') out.command = takeWord();
  } else {
    // Without a prefix a comma ends the word as well.
    while (pos < line.size() && line[pos] != ' ' && line[pos] != ',') ++pos;
    // "PING,abc" gives the command "PING" and the rest "abc". Leading blanks are not skipped in
    // this branch, so such a line has an empty command.
    out.command = line.substr(0, pos);
    if (pos < line.size()) ++pos;
  }
  out.rest = pos < line.size() ? line.substr(pos) : std::string();
  return out;
}

ServiceAgent::ServiceAgent() : Connection(0) {}

ServiceAgent::~ServiceAgent() {
  channels.clear();
  IrcBotServer* bot = BotServer();
  if (bot != nullptr && bot->ReleaseSlot(this)) {
    // An agent that ends without its close being seen (the server stops)
    // takes its nick off the configuration; after a normal close the nick
    // stays published until the next agent publishes its own.
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    theIrcConfig().agentNick.clear();
  }
}

// The cast gives null when there is no server or it is of another type, so each caller tests the
// result.
IrcBotServer* ServiceAgent::BotServer() { return dynamic_cast<IrcBotServer*>(GetServer()); }

const StateTable<ServiceAgent>& ServiceAgent::Table() { return AgentStateTable(); }

bool ServiceAgent::OnOpen(int) { return stateMachine.Start(this, 0, &AgentStateTable()); }

bool ServiceAgent::OnLine(int event, const char* text) { return stateMachine.Run(event, text); }

bool ServiceAgent::SendLine(const std::string& text) {
  // The explicit length 3 keeps the NUL in the search set; a plain C string would end before it.
  // Text without these characters goes out uncopied.
  if (text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos) return Connection::SendLine(text);
  std::string safe = text;
  for (char& c : safe)
    if (c == '\r' || c == '\n' || c == '\0') c = ' ';
  // The qualified call reaches the base class; an unqualified one would recurse into this
  // override.
  return Connection::SendLine(safe);
}

void ServiceAgent::Report(const std::string& text) {
  SendLine("PRIVMSG " + GetServicesDiagnosticsChannel() + " :" + text);
}

// ---------------------------------------------------------------- login

int ServiceAgent::OnLogin(std::string&) {
  // Session state is reset before anything is sent, and the first hourly run is set 3600 seconds
  // ahead.
  nickCollision = false;
  stopRequested.store(false);
  stopped = false;
  loadedConfigTime = 0;
  roomExpiryDays = 0;
  nickExpiryDays = 0;
  nextHourlyRun = Clock::Now() + 3600;

  IrcBotServer* bot = BotServer();
  // Claiming the slot comes first: on failure -1 closes the connection before the password is
  // sent.
  if (bot == nullptr || !bot->TakePendingSlot(this)) return -1;

  std::string password;
  {
    // The password is copied inside this block so that the lock is released before any sending.
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    password = theIrcConfig().GetAgentPassword();
  }
  // IRC expects PASS ahead of NICK and USER. SendNick must also precede JoinDiagnostics, which
  // puts ownNick into its MODE lines.
  SendLine("PASS " + password);
  SendNick(true);
  SendLine("USER SvcAgent x x :Loquorium Service Agent");
  JoinDiagnostics();
  // The first tick loads the registered rooms and asks about them.
  OnIdleTimeout();
  return 0;
}

// With fromRegistry false the candidate stays empty, so a nick is generated and configuredNick
// keeps its earlier value. A registry nick that gets rejected still remains in configuredNick.
void ServiceAgent::SendNick(bool fromRegistry) {
  std::string candidate;
  if (fromRegistry) {
    configuredNick.clear();
    std::unique_ptr<RegKey> root(OpenConfigKey());
    if (root->Open() != nullptr) {
      RegKey chans(*root, "ChatChans");
      if (chans.Open() != nullptr) ReadText(chans, "ChatUid", configuredNick);
    }
    candidate = configuredNick;
  }
  if (!candidate.empty() && !IsServicesAlias(candidate)) {
    // The check works on a copy because it may alter its argument; a difference afterwards means
    // the nick would not survive as configured.
    std::string checked = candidate;
    if (!IsValidNick(checked) || checked != candidate) {
      // A nick the server would refuse or cut leaves the agent without a
      // name for good; the generated one always works.
      Log(kLogWarning, "ChatChans value ChatUid \"%s\" is not a usable nickname; the services agent uses a "
                       "generated one", candidate.c_str());
      candidate.clear();
    }
  }
  std::string nick = candidate;
  // A clock value of 1700000000 gives "SVCAGENT-1700000000". Aliases land here without the warning
  // above.
  if (nick.empty() || IsServicesAlias(nick)) nick = Format("SVCAGENT-%i", static_cast<int>(Clock::Now()));
  {
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    theIrcConfig().agentNick = nick;
  }
  // The worker keeps its own copy, which its handlers can read without the table lock.
  ownNick = nick;
  SendLine("NICK " + nick);
}

void ServiceAgent::JoinDiagnostics() {
  const std::string room = GetServicesDiagnosticsChannel();
  SendLine("MODE " + ownNick + " +o");
  SendLine("MODE " + ownNick + " +ab");
  SendLine("JOIN " + room);
  SendLine(Format("MODE %s +s %i", room.c_str(), 1));
  // From here on lines go to ParseLine; left in the login state, the next line would run OnLogin
  // again.
  stateMachine.state = kAgentRunning;
}

int ServiceAgent::OnClosed(std::string&) {
  // Giving up the slot here leaves the destructor nothing to release, so it does not clear the
  // published nick.
  if (IrcBotServer* bot = BotServer()) bot->ReleaseSlot(this);
  return -1;
}

int ServiceAgent::OnClosedError(std::string& line) { return OnClosed(line); }

// ---------------------------------------------------------------- parser

int ServiceAgent::ParseLine(std::string& line) {
  // Tracing precedes the parsing, so lines that are later ignored appear too, with secrets masked.
  if (Settings().traceLog.load()) {
    const std::string clock = platform::FormatLocalTime(std::time(nullptr), "%X");
    WriteTraceLine(Format("%s:%d:SERVICES -> %s", clock.c_str(), GetConnectionId(), MaskTraceSecrets(line).c_str()));
  }
  if (line.empty()) return 0;
  // Clearing first means a line without a prefix leaves both the sender and reply nick empty.
  senderNick.clear();
  AgentLine parsed = SplitAgentLine(line);
  if (parsed.hasPrefix) {
    senderMask = parsed.prefix;
    senderNick = parsed.nick;
  }
  replyNick = senderNick;
  std::string& word = parsed.command;
  if (word.empty()) return 0;
  if (word[0] == ':') word.erase(0, 1);
  const int event = AgentCommandEvent(ToUpper(word));
  if (event == 0) return 0;
  // The handler sees only the text after the command word; returning 1 makes the machine dispatch
  // the event stored here.
  line = std::move(parsed.rest);
  stateMachine.event = event;
  return 1;
}
