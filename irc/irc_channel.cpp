/*
 * Keeps the membership of rooms and carries their lines to members and linked servers. A join or
 * part takes two steps: AddMember or Part changes the member table and the user's own room list,
 * then AnnounceJoin or AnnouncePart tells the others, while Kick does both itself. Member entries
 * hold a nick rather than a user pointer, so the walks look each user up by nick and pass over an
 * entry without one. Deliveries collect connection ids in a set, so a link with many members
 * behind it is handed a line once. Flags and agentCount, updated on joining and leaving, decide
 * later who may speak, join or be counted.
 */
#include "irc/irc_channel.h"

#include <algorithm>

#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_config.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/message.h"
#include "runtime/server_thread.h"

namespace {

// Is user reached through link (a remote user whose connection is the
// link's)? A link without a connection reaches nobody.
bool IsBehind(const IrcUser* user, const ServerLink* link) {
  // Remote users behind one link share its connectionId, so comparing ids is enough. The test for
  // 0 keeps a link that is down from matching users that have no connection either.
  return link != nullptr && link->connectionId != 0 && user->remote && user->connectionId == link->connectionId;
}

// Takes name out of the user's rooms: the exact spelling first, as the room
// was entered; any other case of it is the same room, and leaving it behind
// would break the membership invariant.
void ForgetChannel(IrcUser* user, const std::string& name) {
  auto& joined = user->joinedChannels;
  auto found = std::find(joined.begin(), joined.end(), name);
  if (found == joined.end())
    found = std::find_if(joined.begin(), joined.end(), [&](const std::string& j) { return EqualsNoCase(j, name); });
  if (found != joined.end()) joined.erase(found);
}

// Prefers the server given and falls back to the configured one. The result can still be null, so
// callers test it before sending or locking.
ServerThread* ThreadOf(IrcServer* server) {
  if (server != nullptr) return server;
  return theIrcConfig().server;
}

// The server name a user's own server lines carry.
const std::string& ServerNameOf(const IrcUser* user) {
  return user->serverName.empty() ? theIrcConfig().GetServerName() : user->serverName;
}

}  // namespace

// ---------------------------------------------------------------- names

bool IsValidChannelName(const std::string& name) {
  if (name.empty()) return false;
  const IrcConfig& config = theIrcConfig();
  switch (name[0]) {
    case '#':
    case '&':
    case '~':
      break;
    case '+':
      if (!config.NetStyleAllows(2)) return false;
      break;
    default:
      return false;
  }
  // The limit itself is allowed: in style 3 a name of 200 characters passes and one of 201 is
  // refused. The first character counts towards the length.
  const std::size_t longest = config.netStyle == 2 ? 32 : config.netStyle == 3 ? 200 : 256;
  if (name.size() > longest) return false;
  return name.find_first_of(std::string(" \x03", 2)) == std::string::npos;
}

// Passing the id of the link a line came over keeps the line from being echoed to its source. A
// link that is configured but not yet in the linked state is skipped even if it already has a
// connection.
void SendToServerLinks(Message* message, int exceptConnectionId) {
  if (message == nullptr) return;
  ServerThread* thread = ThreadOf(nullptr);
  if (thread == nullptr) return;
  for (const auto& link : theIrcConfig().serverLinks) {
    if (link->state != kLinkLinked || link->connectionId == 0) continue;
    if (exceptConnectionId != 0 && link->connectionId == exceptConnectionId) continue;
    thread->SendTo(link->connectionId, message);
  }
}

void InstallChannelRenameHook() {
  IrcUser::channelRenameHook = [](IrcUser& user, const std::string& channelName, const std::string& newNick,
                                  PrefixedMessage* message) {
    // The hook gets a room name from the user's list, not a record, so a name with no room in the
    // table is simply skipped.
    if (auto* channel = static_cast<IrcChannel*>(ChanTable().Find(channelName)))
      channel->RenameMember(&user, newNick, message);
  };
}

// Accepts a null room and a room without a member table, so a walk over either ends at once.
ChannelMember* FirstMember(const IrcChannel* channel) {
  if (channel == nullptr || !channel->members) return nullptr;
  return static_cast<ChannelMember*>(channel->members->GetHead());
}

ChannelMember* NextMember(const ChannelMember* member) {
  return member != nullptr ? static_cast<ChannelMember*>(member->GetListNext()) : nullptr;
}

// ---------------------------------------------------------------- member

ChannelMember::ChannelMember(const std::string& nick, HashTable* table) : HashEntry(nick, table) {
  UpdateDisplayName();
}

bool ChannelMember::SetOp(bool flag) {
  // This comes before the early return on purpose: giving operator status to a member who already
  // has it must still lift the protection, although the call then returns false.
  if (flag) isProtected = false;
  if (isOperator == flag) return false;
  isOperator = flag;
  UpdateDisplayName();
  return true;
}

bool ChannelMember::SetVoice(bool flag) {
  if (voice == flag) return false;
  voice = flag;
  UpdateDisplayName();
  return true;
}

// Operator status hides voice: a member with both shows as "@fred", and "+fred" appears once the
// operator flag is cleared. The string is stored rather than computed, so it must be rebuilt after
// a change of flag or nick.
void ChannelMember::UpdateDisplayName() {
  if (isOperator)
    displayName = "@" + GetName();
  else if (voice)
    displayName = "+" + GetName();
  else
    displayName = GetName();
}

// ---------------------------------------------------------------- record

IrcChannel::IrcChannel(const std::string& name, HashTable* table, IrcServer* ircServer)
    : HashEntry(name, table), server(ircServer) {
  // The hidden test looks only at the name's first character, and the destructor repeats it, so
  // the server's room count goes up and down for the same rooms.
  if (IsHidden())
    secret = true;
  else if (server != nullptr)
    server->channelCount.fetch_add(1);
  // The bucket count is chosen once, here. Switching the special event on or off later leaves the
  // tables of existing rooms as they are.
  members = std::make_unique<HashTable>(theIrcConfig().specialEvent ? kEventMemberBuckets : kMemberBuckets, false,
                                        false);
  members->Init();
}

IrcChannel::~IrcChannel() {
  if (!IsHidden() && server != nullptr) server->channelCount.fetch_sub(1);
  members->Clear();
  members.reset();
}

bool IrcChannel::IsDiagnostics() const { return GetName() == GetServicesDiagnosticsChannel(); }

// ---------------------------------------------------------------- queries

ChannelMember* IrcChannel::GetMember(const std::string& nick) const {
  if (nick.empty()) return nullptr;
  return static_cast<ChannelMember*>(members->Find(nick));
}

bool IrcChannel::IsMember(const std::string& nick) const { return GetMember(nick) != nullptr; }

bool IrcChannel::IsOperator(const std::string& nick) const {
  const ChannelMember* member = GetMember(nick);
  return member != nullptr && member->isOperator;
}

bool IrcChannel::IsVoiced(const std::string& nick) const {
  const ChannelMember* member = GetMember(nick);
  return member != nullptr && member->voice;
}

// With a null link nobody counts as behind it, so the whole room is examined. Given a link, the
// answer tells whether the room has an operator or agent apart from that peer's own users.
bool IrcChannel::HasOperatorOrAgent(const ServerLink* link) const {
  for (ChannelMember* member = FirstMember(this); member != nullptr; member = NextMember(member)) {
    const IrcUser* user = FindUser(member->GetName());
    if (user == nullptr || IsBehind(user, link)) continue;
    if (member->isOperator || user->serviceAgent) return true;
  }
  return false;
}

bool IrcChannel::CanSpeak(const std::string& nick) const {
  if (!moderated) return true;
  if (nick.empty()) return false;
  if (IsLocalAdminOperator(FindUser(nick))) return true;
  const ChannelMember* member = GetMember(nick);
  return member != nullptr && (member->isOperator || member->voice);
}

bool IrcChannel::IsBanned(const IrcUser* user) const {
  if (bans.empty() || user == nullptr) return false;
  if (IsLocalAdminOperator(user)) return false;
  // The real host: a masked host would let a banned user through whenever
  // host names are hidden.
  const std::string who = user->nick + "!" + user->userName + "@" + user->host;
  return std::any_of(bans.begin(), bans.end(), [&](const std::string& ban) { return HostMask(ban).Match(who); });
}

bool IrcChannel::MayOverride(const IrcUser* user) { return IsAdminOperator(user); }

std::int32_t IrcChannel::GetMemberCount() const { return members->GetCount(); }

// Five members of whom two are agents give 3. The floor at 0 keeps a negative number from being
// reported should agentCount ever exceed the table's count.
std::int32_t IrcChannel::GetVisibleMemberCount() const {
  if (IsDiagnostics()) return GetMemberCount();
  return std::max(0, GetMemberCount() - agentCount);
}

// ---------------------------------------------------------------- invitations

bool IrcChannel::IsInvited(const std::string& nick) const {
  return std::any_of(invitations.begin(), invitations.end(),
                     [&](const std::string& invited) { return EqualsNoCase(invited, nick); });
}

bool IrcChannel::AddInvitation(const std::string& nick) {
  if (nick.empty() || IsInvited(nick)) return false;
  invitations.push_back(nick);
  return true;
}

bool IrcChannel::RemoveInvitation(const std::string& nick) {
  auto found = std::find_if(invitations.begin(), invitations.end(),
                            [&](const std::string& invited) { return EqualsNoCase(invited, nick); });
  if (found == invitations.end()) return false;
  invitations.erase(found);
  return true;
}

// ---------------------------------------------------------------- membership

bool IrcChannel::AddMember(const std::string& nick, const std::string& joinKey) {
  // Refusals are decided before the member table or the user's list is touched, so a refused join
  // needs no undoing. Anything added here that can fail belongs above the creation of the entry.
  IrcUser* user = FindUser(nick);
  if (user == nullptr) return false;
  const IrcConfig& config = theIrcConfig();
  const bool local = !user->remote;
  const bool mayOverride = MayOverride(user);
  // The peer that sent a remote JOIN has applied these already.
  if (local && !mayOverride) {
    // An empty key means the room has none, so whatever the user supplied is ignored. Otherwise
    // the comparison is exact, including case.
    if (!key.empty() && joinKey != key) {
      SendNumericError(user, kErrBadChannelKey, GetName());
      return false;
    }
    if (IsBanned(user)) {
      SendNumericError(user, kErrBannedFromChan, GetName());
      return false;
    }
    // A negative limit means no limit, while 0 refuses everyone checked here. Agents take up no
    // places: with limit 10, twelve members and two agents the count is 10, and the next user is
    // refused.
    if (limit >= 0) {
      const std::int32_t count = IsDiagnostics() ? GetMemberCount() : GetMemberCount() - agentCount;
      if (count >= limit) {
        SendNumericError(user, kErrChannelIsFull, GetName());
        return false;
      }
    }
  }
  // The order of these conditions matters. RemoveInvitation runs for whoever joins an invite-only
  // room, so remote users and overriding administrators use up their invitation too; testing local
  // first would leave theirs in the list for a later join.
  if (inviteOnly && !RemoveInvitation(user->nick) && local && !mayOverride) {
    SendNumericError(user, kErrInviteOnlyChan, GetName());
    return false;
  }
  if (user->IsInChannel(GetName())) return false;

  // Must run before the new entry is added, since an empty table is what marks the room as new. A
  // timestamp that is already set is kept, because it is the value compared with linked servers.
  if (local && members->GetCount() == 0 && channelTimestamp == 0) {
    creationTime = Clock::Now();
    channelTimestamp = creationTime;
  }
  // An entry left under the nick without the room in the user's list would
  // keep a second one out of the table; it is taken over instead.
  ChannelMember* member = GetMember(user->nick);
  if (member == nullptr) {
    member = new ChannelMember(user->nick, members.get());
  } else {
    // What the services agent granted belonged to the stay that entry was
    // made for, not to whoever now joins under the nick.
    member->sopIdentified = false;
    member->autoOp = false;
  }
  const bool audited = config.audit && !user->serviceAgent && !IsHidden();
  if (audited) LogLine("JOIN %s %s %s", user->nick.c_str(), user->host.c_str(), GetName().c_str());
  // The count includes the entry just made, so 1 means the user is alone in the room. Registered
  // and modeless rooms hand out no automatic operator status, and neither a remote user nor a
  // service agent receives it here.
  if (local && !user->serviceAgent && members->GetCount() == 1 && !registeredChannel && !IsModeless()) {
    member->SetOp(true);
    if (audited) LogLine("MODERATOR %s %s %s", user->nick.c_str(), user->host.c_str(), GetName().c_str());
  }
  // Clearing agentLeftTime marks an agent as present again; RemoveMember sets it when the last one
  // leaves.
  if (user->serviceAgent) {
    ++agentCount;
    agentLeftTime = 0;
  }
  // Completes the membership invariant: the entry exists and the user's list now names the room.
  // The room's own spelling is stored, so a later removal finds it by exact comparison.
  user->joinedChannels.push_back(GetName());
  return true;
}

// Relies on AddMember having succeeded: the joiner is expected in the member table, and for an
// agent already in agentCount.
void IrcChannel::AnnounceJoin(IrcUser* user) {
  if (user == nullptr || IsHidden()) return;
  auto message = MakeMessage<PrefixedMessage>(Format("JOIN :%s", GetName().c_str()), user);
  std::unordered_set<int> sent;
  if (user->serviceAgent && !IsDiagnostics()) {
    // Agents join quietly: only the other agents see it.
    int others = agentCount - 1;
    // Counting down the other agents ends the walk as soon as the last has been served, so a large
    // room need not be searched to its end.
    for (ChannelMember* member = FirstMember(this); member != nullptr && others > 0; member = NextMember(member)) {
      IrcUser* agent = FindUser(member->GetName());
      if (agent == nullptr || agent == user || !agent->serviceAgent) continue;
      QueueOnce(agent, message.get(), sent);
      --others;
    }
  } else if (user->audience) {
    // An audience user's arrival is shown to nobody else, but a local one still needs its own JOIN
    // to know that it is in the room.
    if (!user->remote) QueueOnce(user, message.get(), sent);
  } else {
    WalkMembers(message.get(), user, user->remote ? kToOtherMembers : kToAllMembers, 0, nullptr, sent);
  }
  // Needed for a local agent, whose quiet join above told only the other agents. Where the
  // joiner's connection is already in the set, QueueOnce drops the repeat.
  if (!user->remote && !user->eventUser) QueueOnce(user, message.get(), sent);
  // Comes after the JOIN so that the client knows the room before its topic and names arrive.
  if (!user->remote) SendJoinReplies(user);

  if (!IsLocalOnly() && !user->audience) {
    SendToServerLinks(message.get(), user->remote ? user->connectionId : 0);
    // The JOIN line does not carry operator status, so peers learn of it from this MODE, sent
    // after the JOIN because the member must exist there first. It comes from the server's name,
    // and where level 3 is allowed it ends with the room timestamp, as in "MODE #a +o fred 1000".
    if (!user->remote && IsOperator(user->nick)) {
      const std::string text = theIrcConfig().NetStyleAllows(3)
                                   ? Format("MODE %s +o %s %d", GetName().c_str(), user->nick.c_str(),
                                            static_cast<int>(channelTimestamp))
                                   : Format("MODE %s +o %s", GetName().c_str(), user->nick.c_str());
      auto mode = MakeMessage<PrefixedMessage>(text, ServerNameOf(user));
      SendToServerLinks(mode.get(), 0);
    }
  }
}

void IrcChannel::SendJoinReplies(IrcUser* user) {
  if (!topic.empty()) {
    SendNumericReply(user, kRplTopic, GetName(), topic);
    // Both 0 and -1 stand for an unknown topic time; the room's creation time is reported instead.
    const std::time_t when = topicTime == 0 || topicTime == -1 ? creationTime : topicTime;
    SendNumericReply(user, kRplTopicWhoTime, GetName(), topicSetter, static_cast<int>(when));
  }
  // Service agents are shown on the diagnostics room only; that test here
  // ignores case, as the listing always did.
  const bool showAgents = EqualsNoCase(GetName(), GetServicesDiagnosticsChannel());
  const std::size_t prefixLength = static_cast<std::size_t>(user->GetPrefixLength());
  std::string names;
  auto flush = [&]() {
    if (names.empty()) return;
    SendNumericReply(user, kRplNamReply, Format("= %s :%s ", GetName().c_str(), names.c_str()));
    names.clear();
  };
  for (ChannelMember* member = FirstMember(this); member != nullptr; member = NextMember(member)) {
    const IrcUser* shown = FindUser(member->GetName());
    if (shown == nullptr || shown->audience || (shown->serviceAgent && !showAgents)) continue;
    const std::string& name = member->displayName;
    // The sum counts the separating blank. With 470 characters gathered and a prefix of 20, a name
    // of 9 gives exactly 500 and still fits, while one of 10 gives 501 and starts a new line. The
    // test for empty keeps an overlong first name from flushing nothing.
    if (!names.empty() && names.size() + 1 + name.size() + prefixLength > kNamesLineLimit) flush();
    if (!names.empty()) names += ' ';
    names += name;
  }
  // Sends the last, partly filled line. If no member could be shown there is no 353 at all, yet
  // the 366 still follows to close the list.
  flush();
  SendNumericReply(user, kRplEndOfNames, GetName());
}

bool IrcChannel::Part(const std::string& nick) {
  IrcUser* user = FindUser(nick);
  if (user == nullptr) return false;
  // Tested here so that RemoveMember is reached only with an entry to delete, and the error is
  // sent once rather than by both methods.
  if (!IsMember(user->nick)) {
    if (!IsHidden() && !user->remote) SendNumericError(user, kErrNotOnChannel, GetName());
    return false;
  }
  if (!RemoveMember(user->nick)) return false;
  ForgetChannel(user, GetName());
  return true;
}

void IrcChannel::AnnouncePart(IrcUser* user, const std::string& reason) {
  if (user == nullptr) return;
  std::string text = Format("PART %s", GetName().c_str());
  if (!reason.empty()) text += " :" + reason;
  auto message = MakeMessage<PrefixedMessage>(text, user);
  std::unordered_set<int> sent;
  const bool quietAgent = user->serviceAgent && !IsDiagnostics();
  // An agent's departure is as quiet as its arrival: the members are not told, though the agent
  // itself and the links below still are.
  if (!IsHidden() && !user->audience && !quietAgent)
    WalkMembers(message.get(), user, kToOtherMembers, 0, nullptr, sent);
  if (!user->remote && !IsHidden()) QueueOnce(user, message.get(), sent);
  if (!IsLocalOnly() && !user->audience) SendToServerLinks(message.get(), user->remote ? user->connectionId : 0);
}

bool IrcChannel::RemoveMember(const std::string& nick) {
  IrcUser* user = FindUser(nick);
  ChannelMember* member = GetMember(nick);
  if (member == nullptr) {
    if (user != nullptr && !user->remote && !IsHidden()) SendNumericError(user, kErrNotOnChannel, GetName());
    return false;
  }
  // An entry whose user is no longer found is still deleted, but without agent counting or an
  // audit line, since both depend on the user record.
  if (user != nullptr) {
    if (user->serviceAgent) {
      // The first test keeps the count from going below zero. The time is taken only as the last
      // agent leaves: going from 2 to 1 records nothing.
      if (agentCount > 0 && --agentCount == 0) agentLeftTime = Clock::Now();
    } else if (theIrcConfig().audit && !IsHidden()) {
      LogLine("PART %s %s %s", user->nick.c_str(), user->host.c_str(), GetName().c_str());
    }
  }
  delete member;
  return true;
}

// Must be called while user->nick is still the old nick, since the entry is found under it.
// Re-keying the same entry, rather than making a new one, is what preserves operator status, voice
// and the agent's flags.
bool IrcChannel::RenameMember(IrcUser* user, const std::string& newNick, Message* message) {
  if (user == nullptr) return true;
  if (ChannelMember* member = GetMember(user->nick)) {
    if (EqualsNoCase(member->GetKey(), newNick)) {
      // Only the case changes: the table would see the entry itself under
      // the new key and refuse.
      members->Remove(member);
      member->SetKey(newNick);
      members->Add(member);
    } else if (!members->Rename(member, newNick)) {
      // A stale entry under the new nick cannot belong to anybody online
      // (nicks are unique), so it gives way.
      delete GetMember(newNick);
      members->Rename(member, newNick);
    }
    // displayName contains the nick, so without this the names list would go on showing the old
    // one.
    member->UpdateDisplayName();
  }
  if (message == nullptr) return true;
  // This set covers one room only. A connection met again in another of the user's rooms is
  // refused a second copy by the message's own recipient record, provided the same message is
  // passed for each.
  std::unordered_set<int> sent;
  for (ChannelMember* member = FirstMember(this); member != nullptr; member = NextMember(member)) {
    IrcUser* to = FindUser(member->GetName());
    if (to == nullptr) continue;
    if (user->remote && to->remote && to->connectionId == user->connectionId) continue;
    QueueOnce(to, message, sent);
  }
  return true;
}

bool IrcChannel::Kick(IrcUser* kicker, IrcUser* target, const std::string& reason) {
  if (kicker == nullptr || target == nullptr) return false;
  const IrcConfig& config = theIrcConfig();
  const bool localKicker = !kicker->remote;
  if (localKicker && !IsMember(kicker->nick)) {
    SendNumericError(kicker, kErrNotOnChannel, GetName());
    return false;
  }
  if (config.NetStyleAllows(3)) {
    const ChannelMember* kickerEntry = GetMember(kicker->nick);
    const ChannelMember* targetEntry = GetMember(target->nick);
    // The equal, non-zero connection ids mean that kicker and target are reached over the same
    // connection, so the reply below goes to the one peer that believes the kick is valid.
    if (kickerEntry != nullptr && kickerEntry->isProtected && kicker->connectionId != 0 &&
        kicker->connectionId == target->connectionId) {
      // The kicker's status here is one that lost on the room timestamp:
      // the peer is told to put the target back, with the status it has.
      ServerThread* thread = ThreadOf(server);
      if (thread != nullptr) {
        auto join = MakeMessage<PrefixedMessage>(Format("JOIN %s", GetName().c_str()), target);
        thread->SendTo(kicker->connectionId, join.get());
        if (targetEntry != nullptr && (targetEntry->isOperator || targetEntry->voice)) {
          // Each letter needs its own argument, so a target with both flags is named twice: "MODE
          // #a +ov fred fred 1000". The closing number is this room's timestamp, sent so that the
          // peer can compare it with its own.
          std::string letters = "+", nicks;
          if (targetEntry->isOperator) {
            letters += 'o';
            nicks += " " + target->nick;
          }
          if (targetEntry->voice) {
            letters += 'v';
            nicks += " " + target->nick;
          }
          auto mode = MakeMessage<PrefixedMessage>(Format("MODE %s %s%s %d", GetName().c_str(), letters.c_str(),
                                                          nicks.c_str(), static_cast<int>(channelTimestamp)),
                                                   config.GetServerName());
          thread->SendTo(kicker->connectionId, mode.get());
        }
      }
      return false;
    }
  }
  // Only local kickers have their rights checked here. A remote kick that was not refused above is
  // carried out on the word of the peer that sent it.
  if (localKicker && !IsOperator(kicker->nick) && !MayOverride(kicker)) {
    SendNumericError(kicker, kErrChanOpPrivsNeeded, GetName());
    return false;
  }
  if (!IsMember(target->nick)) {
    SendNumericError(kicker, kErrUserNotInChannel, target->nick, GetName());
    return false;
  }
  auto message = MakeMessage<PrefixedMessage>(
      Format("KICK %s %s :%s", GetName().c_str(), target->nick.c_str(), reason.c_str()), kicker);
  // The target leaves the table before the walk, so the KICK reaches the remaining members first
  // and the target separately.
  const bool removed = RemoveMember(target->nick);
  if (removed) {
    std::unordered_set<int> sent;
    WalkMembers(message.get(), kicker, localKicker ? kToAllMembers : kToOtherMembers, 0, nullptr, sent);
    // This direct copy does not pass through the silence test of WalkMembers, so a local target
    // learns of its removal even when it is silencing the kicker.
    if (!target->remote && !IsHidden()) QueueOnce(target, message.get(), sent);
    if (!IsLocalOnly() && !target->audience)
      SendToServerLinks(message.get(), kicker->remote ? kicker->connectionId : 0);
    ForgetChannel(target, GetName());
  }
  return removed;
}

// ---------------------------------------------------------------- delivery

void IrcChannel::QueueOnce(IrcUser* user, Message* message, std::unordered_set<int>& sent) {
  // The message's own recipient record would refuse a second copy too;
  // this spares the server's connection look-up for every further member
  // behind the same link.
  if (user->connectionId != 0 && !sent.insert(user->connectionId).second) return;
  // A user without a connection id is never entered in the set, so it reaches this call each time
  // it is met.
  user->Send(message);
}

void IrcChannel::WalkMembers(Message* message, IrcUser* sender, int mode, int exceptConnectionId,
                             const ServerLink* exceptLink, std::unordered_set<int>& sent) {
  // A member is filtered out before its connection enters the set. If one of two users behind a
  // link silences the sender, the other still causes the line to be sent over that link.
  for (ChannelMember* member = FirstMember(this); member != nullptr; member = NextMember(member)) {
    IrcUser* user = FindUser(member->GetName());
    if (user == nullptr) continue;
    // Never back towards where the line came from.
    if (sender != nullptr && sender->remote && user->remote && user->connectionId == sender->connectionId) continue;
    if (exceptConnectionId != 0 && user->connectionId == exceptConnectionId) continue;
    if (mode == kToLocalMembers && user->remote) continue;
    // Compares user records, not nicks. Without a sender nothing is left out here, so modes 1 and
    // 2 then reach the same members.
    if (mode == kToOtherMembers && user == sender) continue;
    if (sender != nullptr && user->IsSilencing(sender)) continue;
    if (IsBehind(user, exceptLink)) continue;
    QueueOnce(user, message, sent);
  }
}

void IrcChannel::SendToMembers(Message* message, IrcUser* sender, int mode, int exceptConnectionId,
                               const ServerLink* exceptLink) {
  if (message == nullptr) return;
  std::unordered_set<int> sent;
  // One hold of the connection registry for the whole room rather than one
  // per member: a registration waiting for it would otherwise stall every
  // member's delivery in turn.
  ServerThread* thread = ThreadOf(nullptr);
  // The guard is declared at function level so that it lasts through the whole walk. Without a
  // server there is no registry to hold, and it is given null.
  LockGuard connectionsHeld(thread != nullptr ? &thread->connections : nullptr, kLockShared);
  WalkMembers(message, sender, mode, exceptConnectionId, exceptLink, sent);
}

void IrcChannel::SendToMembersFromServer(Message* message, const ServerLink* fromLink, int mode,
                                         const ServerLink* exceptLink) {
  if (message == nullptr) return;
  std::unordered_set<int> sent;
  ServerThread* thread = ThreadOf(nullptr);
  LockGuard connectionsHeld(thread != nullptr ? &thread->connections : nullptr, kLockShared);
  // There is no sending user, so no silence list applies. Mode 2 with a null fromLink leaves out
  // nobody, while mode 1 also goes back over fromLink, unless exceptLink names it.
  for (ChannelMember* member = FirstMember(this); member != nullptr; member = NextMember(member)) {
    IrcUser* user = FindUser(member->GetName());
    if (user == nullptr) continue;
    // Members of this server are the local ones; a remote record that
    // happens to carry this server's name is still reached over a link.
    if (mode == kToLocalMembers && user->remote) continue;
    if (mode == kToOtherMembers && IsBehind(user, fromLink)) continue;
    if (IsBehind(user, exceptLink)) continue;
    QueueOnce(user, message, sent);
  }
}

void IrcChannel::SendFromUser(const std::string& text, IrcUser* sender, int mode, int exceptConnectionId,
                              const ServerLink* exceptLink) {
  if (sender == nullptr) return;
  auto message = MakeMessage<PrefixedMessage>(text, sender);
  SendToMembers(message.get(), sender, mode, exceptConnectionId, exceptLink);
}

int IrcChannel::DeliverMessage(Message* message, IrcUser* sender, const ServerLink* exceptLink) {
  if (message == nullptr) return 0;
  // A server's notice has nobody to refuse and nobody to answer.
  if (sender == nullptr) {
    SendToMembers(message, nullptr, kToOtherMembers, 0, exceptLink);
    return 0;
  }
  // Looked up once and used twice: a null entry marks an outsider for the first test, and its
  // flags exempt an operator or voiced member from the ban test. The three tests run in turn, each
  // returning at once, so a sender gets at most one 404.
  const ChannelMember* member = GetMember(sender->nick);
  if (noOutsideMessages && member == nullptr && !IsLocalAdminOperator(sender)) {
    SendNumericError(sender, kErrCannotSendToChan, GetName());
    return 0;
  }
  if (!CanSpeak(sender->nick)) {
    SendNumericError(sender, kErrCannotSendToChan, GetName());
    return 0;
  }
  // In style 1 a ban does not stop a user from speaking in the room; it is then enforced only on
  // joining.
  if (theIrcConfig().netStyle != 1 && IsBanned(sender) &&
      !(member != nullptr && (member->isOperator || member->voice))) {
    SendNumericError(sender, kErrCannotSendToChan, GetName());
    return 0;
  }
  // Mode 2 leaves the sender out, so its own line is not echoed back to it.
  SendToMembers(message, sender, kToOtherMembers, 0, exceptLink);
  return 0;
}
