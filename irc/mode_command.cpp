// MODE: a room's modes (queried or changed through the room's mode engine)
// or a user's own modes, which also decide the user's place in the hidden
// notice rooms.
#include <string>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"

namespace {

// A room MODE from a nick set less than this long ago waits kNewNickPause
// first, so that taking a nick and using it at once gains nothing.
constexpr std::time_t kNewNickSeconds = 5;
constexpr std::int64_t kNewNickPauseMs = 20000;

// The hidden rooms whose membership follows a user mode, in the order they
// are visited.
struct NoticeRoom {
  const char* name;
  bool IrcUser::*mode;
};
constexpr NoticeRoom kNoticeRooms[] = {
    {"~wallops", &IrcUser::wallops},
    {"~globops", &IrcUser::globops},
    {"~srvrmsgs", &IrcUser::serverNotices},
};

}  // namespace

int IrcConnection::OnMode(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);

  std::string change;
  std::string target = SplitWord(line, change);
  StripColon(target);
  StripColon(change);
  if (target.empty()) {
    if (sender != nullptr) SendNumericError(sender, kErrNeedMoreParams, "MODE");
    return 0;
  }

  if (!IsValidChannelName(target)) {
    // A link speaks only for the users behind it.
    if (serverLink != nullptr && registered) {
      IrcUser* user = FindUser(target);
      if (user != nullptr && user->connectionId != GetConnectionId()) return 0;
    }
    SetUserMode(target, sender, change, &guard);
    return 0;
  }

  if (change.find_first_not_of(' ') != std::string::npos && sender != nullptr && !sender->remote &&
      !sender->serviceAgent && Clock::Now() - sender->nickTime < kNewNickSeconds) {
    guard.Release();
    Clock::SleepMs(kNewNickPauseMs);
    guard.Acquire();
    sender = FindUser(nick);
    // The nick may have passed to another connection meanwhile.
    if (sender == nullptr || sender->connectionId != GetConnectionId()) return 0;
    if (sender->nickConflict) {
      SendNumericError(sender, kErrNickConflict);
      return 0;
    }
  }

  IrcChannel* channel = FindChannel(target);
  if (channel == nullptr) {
    if (sender != nullptr) {
      SendNumericError(sender, kErrNoSuchChannel, target);
      return 0;
    }
    // A server may set the modes of a room it knows before anyone here
    // joins it; its members follow in the burst.
    if (serverLink == nullptr || !registered || config.netStyle != 0 ||
        config.FindServer(nick, kScopeAny, kLinkLinked) == nullptr)
      return 0;
    new IrcChannel(target, &ChanTable(), GetIrcServer());
    channel = FindChannel(target);
    if (channel == nullptr) return 0;
  }

  const bool adminUse = IsLocalAdminOperator(sender) && !sender->serviceAgent && !channel->IsOperator(sender->nick);
  const std::string senderNick = sender != nullptr ? sender->nick : std::string();
  const std::string roomName = channel->GetName();
  const std::string result = channel->Mode(change, nick, serverLink);
  if (adminUse && !result.empty())
    SendWallops(nullptr, Format("Server Admin %s used MODE %s %s", senderNick.c_str(), roomName.c_str(), result.c_str()),
                &guard, true);
  return 0;
}

void IrcConnection::SetUserMode(const std::string& targetNick, IrcUser* sender, const std::string& modes,
                                TableLockGuard* guard) {
  IrcUser* target = FindUser(targetNick);
  if (target == nullptr) {
    if (sender != nullptr) SendNumericError(sender, kErrNoSuchNick, targetNick);
    return;
  }
  if (serverLink == nullptr && sender != target) {
    if (sender != nullptr) SendNumericError(sender, kErrUsersDontMatch);
    return;
  }
  const bool wasOperator = target->isOperator;
  target->SetModes(modes, sender);

  // Joins and parts of the notice rooms may let the lock go for a moment:
  // the target is found again by its nick after each.
  const std::string nickName = target->nick;
  for (const NoticeRoom& room : kNoticeRooms) {
    target = FindUser(nickName);
    if (target == nullptr) return;
    const IrcChannel* channel = FindChannel(room.name);
    const bool member = channel != nullptr && channel->IsMember(nickName);
    if (target->*room.mode && !member)
      JoinChannel(target, room.name, std::string(), guard);
    else if (!(target->*room.mode) && member)
      PartChannel(target, room.name, std::string(), guard);
  }
  target = FindUser(nickName);
  if (target == nullptr || target->remote || target->serviceAgent || wasOperator || !target->isOperator) return;
  IrcServer* ircServer = GetIrcServer();
  if (ircServer != nullptr)
    ircServer->SendServerNotice(
        target,
        Format("*** Notice -- %s (%s@%s) is now an IRC Operator (%s)", target->nick.c_str(), target->userName.c_str(),
               target->GetDisplayHost().c_str(), target->isAdmin ? "and Server Admin" : "O"),
        guard, false, false);
  if (theIrcConfig().audit)
    LogLine("OPER %s %s %s", target->nick.c_str(), target->host.c_str(), target->isAdmin ? "Administrator" : "Operator");
}
