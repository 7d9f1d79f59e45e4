// The user mode engine: one MODE word for a user, from the user, an
// operator, a peer speaking for its own user or the server itself, applied
// letter by letter from the table of user mode letters, and echoed as
// applied to the user and, without what concerns this server only, to the
// other servers. The room mode engine is channel_modes.cpp.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>

#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_server.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"

namespace {

void Count(IrcServer* server, std::atomic<std::int32_t> IrcServer::*counter, int delta) {
  if (server != nullptr) (server->*counter).fetch_add(delta);
}

// One mode word being applied to user on behalf of source (null: the
// server's own change, which nobody is answered for).
struct UserModeWalk {
  UserModeWalk(IrcUser& target, IrcUser* asker) : user(target), source(asker) {}

  IrcUser& user;
  IrcUser* source;
  bool adding = true;
  char lastSign = 0;
  // What changed, with a sign wherever the direction turns.
  std::string changes;

  void Changed(char letter) {
    const char sign = adding ? '+' : '-';
    if (changes.empty() || sign != lastSign) {
      changes += sign;
      lastSign = sign;
    }
    changes += letter;
  }
  bool Flag(bool& field, char letter) {
    if (field == adding) return false;
    field = adding;
    Changed(letter);
    return true;
  }
  // Of the refusals only 472 names the letter.
  void Refuse(int numeric, char letter) const {
    if (source == nullptr) return;
    if (numeric == kErrUnknownMode)
      SendNumericError(source, numeric, letter);
    else
      SendNumericError(source, numeric);
  }
};

// ---------------------------------------------------------------- letters

void ApplyInvisible(UserModeWalk& walk, char letter) {
  if (walk.Flag(walk.user.invisible, letter))
    Count(walk.user.server, &IrcServer::invisibleUsers, walk.adding ? 1 : -1);
}

// A local user who is no operator gets h only from an operator.
void ApplyHelpOp(UserModeWalk& walk, char letter) {
  IrcUser& user = walk.user;
  if (walk.adding && !user.helpOp && !user.remote && !user.isOperator) {
    if (walk.source == nullptr) return;
    if (!walk.source->isOperator) {
      walk.Refuse(kErrNoPrivileges, letter);
      return;
    }
  }
  walk.Flag(user.helpOp, letter);
}

// Local users become operators through OPER, which sets the flag first and
// announces it with +o here; only a peer (for its own user) or an agent is
// made one by the letter alone.
void GiveOperator(UserModeWalk& walk, char letter) {
  IrcUser& user = walk.user;
  if (user.isOperator) {
    walk.Changed(letter);
  } else if (user.remote || user.serviceAgent) {
    user.isOperator = true;
    Count(user.server, &IrcServer::operatorCount, 1);
    walk.Changed(letter);
  }
}

// Administrator mode does not outlive operator mode.
void TakeOperator(UserModeWalk& walk, char letter) {
  IrcUser& user = walk.user;
  const bool wasOperator = user.isOperator;
  user.isOperator = false;
  if (user.isAdmin) {
    user.isAdmin = false;
    theIrcConfig().SetAdminOnline(user.nick, false);
  }
  if (wasOperator) {
    Count(user.server, &IrcServer::operatorCount, -1);
    walk.Changed(letter);
  }
}

void ApplyOperator(UserModeWalk& walk, char letter) {
  if (walk.adding)
    GiveOperator(walk, letter);
  else
    TakeOperator(walk, letter);
}

// A local operator may take or drop a only when its operator entry allows
// administrators; a peer speaks for its own users.
void ApplyAdmin(UserModeWalk& walk, char letter) {
  IrcUser& user = walk.user;
  if (!user.remote && !(user.isOperator && user.mayBeAdmin)) return;
  if (walk.Flag(user.isAdmin, letter)) theIrcConfig().SetAdminOnline(user.nick, walk.adding);
}

// The peer that made a remote user its agent names it as its services
// nick; an agent is counted apart from the users, and a nick an agent holds
// is not enforced against it.
void BecomeAgent(IrcUser& agent, const IrcUser* source) {
  IrcConfig& config = theIrcConfig();
  if (agent.remote && source != nullptr) {
    if (ServerLink* link = config.FindServer(source->serverName, kScopeAny, kLinkLinked))
      link->servicesNick = agent.nick;
  }
  if (agent.remote && agent.registered) {
    Count(agent.server, &IrcServer::globalUsers, -1);
    if (agent.invisible) Count(agent.server, &IrcServer::invisibleUsers, -1);
  }
  if (agent.nickConflict) {
    config.RemoveNickEnforcement(agent.nick);
    agent.nickConflict = false;
    agent.nickConflictPassword.clear();
  }
}

// Back among the users, so that the exit takes it off the same counters it
// is now on.
void StopBeingAgent(IrcUser& user) {
  if (!user.remote || !user.registered) return;
  Count(user.server, &IrcServer::globalUsers, 1);
  if (user.invisible) Count(user.server, &IrcServer::invisibleUsers, 1);
}

// Only a peer or the agent itself changes agent mode.
void ApplyServiceAgent(UserModeWalk& walk, char letter) {
  IrcUser& user = walk.user;
  if (!((walk.source != nullptr && walk.source->remote) || user.serviceAgent)) {
    walk.Refuse(kErrUModeUnknownFlag, letter);
    return;
  }
  if (!walk.Flag(user.serviceAgent, letter)) return;
  Count(user.server, &IrcServer::serviceAgentCount, walk.adding ? 1 : -1);
  if (walk.adding)
    BecomeAgent(user, walk.source);
  else
    StopBeingAgent(user);
}

// ---------------------------------------------------------------- the table

constexpr int kEveryStyle = -1;

struct UserModeLetter {
  char letter;
  // The network-style level the letter needs (IrcConfig::NetStyleAllows),
  // and what the asker hears below it.
  int level;
  int refusal;
  // A letter that only sets a flag names it; the others have a step.
  bool IrcUser::*flag;
  void (*apply)(UserModeWalk& walk, char letter);
};

constexpr UserModeLetter kUserModeLetters[] = {
    {'i', kEveryStyle, 0, nullptr, ApplyInvisible},
    {'s', kEveryStyle, 0, &IrcUser::serverNotices, nullptr},
    {'w', kEveryStyle, 0, &IrcUser::wallops, nullptr},
    {'c', 2, kErrUModeUnknownFlag, &IrcUser::connectionNotices, nullptr},
    {'g', 2, kErrUModeUnknownFlag, &IrcUser::globops, nullptr},
    {'h', 2, kErrUnknownMode, nullptr, ApplyHelpOp},
    {'o', kEveryStyle, 0, nullptr, ApplyOperator},
    {'O', kEveryStyle, 0, nullptr, ApplyOperator},
    {'a', 0, kErrUModeUnknownFlag, nullptr, ApplyAdmin},
    {'A', 0, kErrUModeUnknownFlag, nullptr, ApplyAdmin},
    {'b', 0, kErrUModeUnknownFlag, nullptr, ApplyServiceAgent},
    {'B', 0, kErrUModeUnknownFlag, nullptr, ApplyServiceAgent},
};

const UserModeLetter* FindLetter(char letter) {
  const auto* found = std::find_if(std::begin(kUserModeLetters), std::end(kUserModeLetters),
                                   [letter](const UserModeLetter& row) { return row.letter == letter; });
  return found != std::end(kUserModeLetters) ? found : nullptr;
}

void ApplyLetter(UserModeWalk& walk, char letter) {
  if (letter == '+' || letter == '-') {
    walk.adding = letter == '+';
    return;
  }
  const UserModeLetter* row = FindLetter(letter);
  if (row == nullptr) {
    walk.Refuse(kErrUModeUnknownFlag, letter);
    return;
  }
  if (row->level != kEveryStyle && !theIrcConfig().NetStyleAllows(row->level)) {
    walk.Refuse(row->refusal, letter);
    return;
  }
  if (row->apply != nullptr)
    row->apply(walk, letter);
  else
    walk.Flag(walk.user.*row->flag, letter);
}

}  // namespace

// ---------------------------------------------------------------- the walk

void IrcUser::SetModes(const std::string& modesText, IrcUser* source) {
  // The word ends at the first blank, so a text that starts with one asks
  // for the list.
  const std::string word = WithoutColon(modesText.substr(0, modesText.find(' ')));
  if (word.empty()) {
    if (source != nullptr) SendNumericReply(source, kRplUserModeIs, "+" + GetModeLetters());
    return;
  }
  UserModeWalk walk(*this, source);
  for (const char letter : word) ApplyLetter(walk, letter);
  if (walk.changes.empty() || source == nullptr) return;
  AnnounceModeChanges(walk.changes);
}

void IrcUser::AnnounceModeChanges(const std::string& changes) {
  const std::string line = "MODE " + nick + " :";
  if (!remote) {
    auto message = MakeMessage<PrefixedMessage>(line + changes, nick);
    Send(message.get());
  }
  const std::string forLinks = ModeChangesForLinks(changes);
  if (forLinks.size() > 1) {
    auto message = MakeMessage<PrefixedMessage>(line + forLinks, nick);
    SendToOtherLinks(message.get());
  }
}

std::string ModeChangesForLinks(const std::string& changes) {
  // Server notices, connection notices and GLOBOPS are this server's own
  // business; their signs stay, as other servers ignore a bare sign.
  std::string forLinks = changes;
  for (const char local : {'s', 'c', 'g'}) {
    const std::size_t at = forLinks.find(local);
    if (at != std::string::npos) forLinks.erase(at, 1);
  }
  return forLinks;
}

std::string IrcUser::GetModeLetters() const {
  std::string letters;
  if (isOperator) letters += 'o';
  if (invisible) letters += 'i';
  if (wallops) letters += 'w';
  if (serverNotices) letters += 's';
  if (globops) letters += 'g';
  if (isAdmin) letters += 'a';
  if (connectionNotices) letters += 'c';
  if (helpOp) letters += 'h';
  return letters;
}
