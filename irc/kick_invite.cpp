// KICK, INVITE and KNOCK: commands that act on another member of a room.
// What a room decides for itself (who may kick, the KICK line to its
// members) is the room core's; these handlers parse, find the people
// concerned and apply the server-wide rules around it (server
// administrators, audit, invitations, the links).
//
// KICK and INVITE change shared records (membership, invite lists), so they
// take the IRC state lock exclusively; KNOCK only sends.
#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"
#include "runtime/message.h"

namespace {

// A kick reason is kept to this many characters.
constexpr std::size_t kKickReasonLimit = 80;
// How far KICK follows a target's recent nick changes.
constexpr int kKickChaseSteps = 9999;

}  // namespace

// ---------------------------------------------------------------- KICK

int IrcConnection::OnKick(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* kicker = FindUser(nick);
  if (kicker == nullptr) return 0;
  const IrcConfig& config = theIrcConfig();

  std::string rest;
  const std::string channelWord = SplitWord(line, rest);
  const std::string nickWord = SplitWord(rest, rest);
  // Without a room and a nick there is nobody to look for; saying so beats
  // a 403 about an empty name.
  if (channelWord.empty() || nickWord.empty()) {
    SendNumericError(kicker, kErrNeedMoreParams, "KICK");
    return 0;
  }
  std::string reason = rest;
  if (reason.empty()) reason = nick;
  StripColon(reason);
  if (reason.size() > kKickReasonLimit) reason.resize(kKickReasonLimit);

  IrcChannel* channel = FindChannel(channelWord);
  if (channel == nullptr) {
    SendNumericError(kicker, kErrNoSuchChannel, channelWord);
    return 0;
  }
  IrcUser* target = FindUser(nickWord);
  if (target == nullptr) target = FindUserChasing(nickWord, kKickChaseSteps);
  if (target == nullptr) {
    SendNumericError(kicker, kErrNoSuchNick, nickWord);
    return 0;
  }
  if (!channel->IsMember(target->nick)) {
    SendNumericError(kicker, kErrUserNotInChannel, nickWord, channel->GetName());
    return 0;
  }
  if (serverLink == nullptr && IrcChannel::MayOverride(target)) {
    SendNoticeTo(kicker->nick, "*** Notice -- cannot kick a Server Administrator", config.GetServerName());
    return 0;
  }

  const bool kickerWasRoomOperator = channel->IsOperator(kicker->nick);
  const std::string targetNick = target->nick;
  const std::string targetHost = target->host;
  const std::string channelName = channel->GetName();
  bool kicked = false;
  // The hidden notice rooms follow user modes: their first member holds
  // the operator flag only because somebody had to be first, and a kick
  // there would silently cut a reader off while its modes still say w, g
  // or s. Only the server's own (administrators, agents) may.
  if (channel->IsHidden() && !kicker->remote && !IrcChannel::MayOverride(kicker) && !kicker->serviceAgent) {
    SendNumericError(kicker, channel->IsMember(kicker->nick) ? kErrChanOpPrivsNeeded : kErrNotOnChannel, channelName);
  } else {
    kicked = channel->Kick(kicker, target, reason);
  }
  if (kicked && !kicker->remote && !kickerWasRoomOperator && IrcChannel::MayOverride(kicker) &&
      !kicker->serviceAgent) {
    SendWallops(nullptr,
                Format("Server Admin %s kicked %s from %s", kicker->nick.c_str(), targetNick.c_str(),
                       channelName.c_str()),
                &guard, true);
  }
  // Refused kicks are audited too: the attempt is what an administrator
  // looks for.
  if (config.audit)
    LogLine("KICK %s %s %s %s", targetNick.c_str(), targetHost.c_str(), channelName.c_str(), kicker->nick.c_str());
  if (channel->GetMemberCount() == 0 && !channel->registeredChannel) delete channel;
  return 0;
}

// ---------------------------------------------------------------- INVITE

int IrcConnection::OnInvite(std::string& line) {
  // Exclusive: the invite list is read by joins on other workers.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* inviter = FindUser(nick);
  if (inviter == nullptr) return 0;

  std::string rest;
  const std::string nickWord = SplitWord(line, rest);
  // The room is what follows up to the next ":", a ":" in front of it
  // skipped; a room name holds no blank, so blanks around it go too.
  std::string channelWord = rest;
  channelWord.erase(0, std::min(channelWord.find_first_not_of(": "), channelWord.size()));
  const std::size_t colon = channelWord.find(':');
  if (colon != std::string::npos) channelWord.erase(colon);
  StripTrailingBlanks(channelWord);
  if (nickWord.empty() || channelWord.empty()) {
    SendNumericError(inviter, kErrNeedMoreParams, "INVITE");
    return 0;
  }

  IrcUser* target = FindUser(nickWord);
  if (target == nullptr) {
    SendNumericError(inviter, kErrNoSuchNick, nickWord);
    return 0;
  }
  if (IrcChannel* channel = FindChannel(channelWord)) {
    if (!channel->IsMember(inviter->nick)) {
      SendNumericError(inviter, kErrNotOnChannel, channel->GetName());
      return 0;
    }
    if (channel->IsMember(target->nick)) {
      SendNumericError(inviter, kErrUserOnChannel, channel->GetName(), nickWord);
      return 0;
    }
    if (channel->inviteOnly) {
      if (!channel->IsOperator(inviter->nick) && !IrcChannel::MayOverride(inviter)) {
        SendNumericError(inviter, kErrChanOpPrivsNeeded, channel->GetName());
        return 0;
      }
      // Entries are kept as written; the join looks them up without case.
      std::vector<std::string>& invitations = channel->invitations;
      if (std::find(invitations.begin(), invitations.end(), nickWord) == invitations.end())
        invitations.push_back(nickWord);
    }
  }

  auto message =
      MakeMessage<PrefixedMessage>(Format("INVITE %s :%s", target->nick.c_str(), channelWord.c_str()), inviter);
  target->Send(message.get());
  if (!inviter->remote) SendNumericReply(inviter, kRplInviting, target->nick, channelWord);
  return 0;
}

// ---------------------------------------------------------------- KNOCK

int IrcConnection::OnKnock(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  std::string name = line;
  StripLeadingBlanks(name);
  if (name.empty()) return 0;

  IrcChannel* channel = FindChannel(name);
  // Nobody knocks on the hidden notice rooms: to a client they do not
  // exist (their members are whoever reads server notices).
  if (channel == nullptr ||
      (channel->IsHidden() && !sender->remote && !IrcChannel::MayOverride(sender) && !sender->serviceAgent)) {
    SendNumericError(sender, kErrNoSuchChannel, name);
    return 0;
  }
  bool told = false;
  for (ChannelMember* member = FirstMember(channel); member != nullptr; member = NextMember(member)) {
    if (!member->isOperator) continue;
    IrcUser* op = FindUser(member->GetName());
    if (op == nullptr || op->IsSilencing(sender)) continue;
    SendNumericError(op, kErrKnockNoInvitation, channel->GetName(), sender->nick);
    told = true;
  }
  if (told)
    SendNumericReply(sender, kRplKnocked, channel->GetName());
  else
    SendNumericError(sender, kErrNoChannelOperators, channel->GetName());
  return 0;
}
