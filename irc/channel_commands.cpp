// JOIN, PART, TOPIC, LIST and CHANINFO: the server-wide rules around the
// rooms (channels per user, who may create a room, forbidden words, what a
// listing shows to whom); everything a room decides for itself is the room
// core's.
#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/message.h"
#include "runtime/server_registry.h"

namespace {

std::string_view WithoutHash(std::string_view name) {
  if (!name.empty() && name[0] == '#') name.remove_prefix(1);
  return name;
}

// Is name the web server's default room? That one may always be created.
// The web server keeps it without a "#" ("lobby") unless configured
// otherwise, so a leading "#" is ignored on either side.
bool IsWebDefaultRoom(const std::string& name) {
  std::string room;
  if (!ServerRegistry::GetWebDefaultRoom(room)) return false;
  return !WithoutHash(room).empty() && EqualsNoCase(WithoutHash(room), WithoutHash(name));
}

// Runs announce with the IRC state lock lowered to shared, when guard holds
// it exclusively exactly once (announcements queue to many connections and
// need not keep everyone else waiting); otherwise under the hold as it is.
// Every pointer the caller keeps must be looked up again afterwards.
template <class Announce>
void WithSharedHold(TableLockGuard* guard, Announce announce) {
  if (guard == nullptr || guard->GetCount() != 1 || guard->GetMode() != kLockExclusive) {
    announce();
    return;
  }
  guard->Release();
  {
    TableLockGuard shared(guard->GetTable(), kLockShared);
    shared.Acquire();
    announce();
  }
  guard->Acquire();
}

// A room nobody (not even a service agent) is in any more goes, unless it
// is registered; a registered invite-only room that its last ordinary
// member left opens up when that member was one of ours.
void SettleEmptyRoom(IrcChannel* channel, bool departedLocally) {
  if (channel->GetVisibleMemberCount() != 0) return;
  if (!channel->registeredChannel) {
    if (channel->GetMemberCount() == 0) delete channel;
  } else if (channel->inviteOnly && departedLocally) {
    channel->Mode("-i", theIrcConfig().GetServerName(), nullptr);
  }
}

bool StartsWithDigit(const std::string& word) {
  return !word.empty() && std::isdigit(static_cast<unsigned char>(word[0]));
}

std::time_t ToTime(const std::string& word) { return static_cast<std::time_t>(std::atol(word.c_str())); }

}  // namespace

// ---------------------------------------------------------------- JOIN

bool IrcConnection::JoinChannel(IrcUser* user, const std::string& name, const std::string& key,
                                TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  const bool hidden = IrcChannel::IsHidden(name);
  const bool exempt = user->remote || IsAdminOperator(user);

  if (!hidden && !exempt && config.userMaxChannels != 0) {
    int joined = 0;
    for (const std::string& room : user->joinedChannels)
      if (!IrcChannel::IsHidden(room)) ++joined;
    if (joined >= config.userMaxChannels) {
      SendNumericError(user, kErrTooManyChannels, name);
      return false;
    }
  }
  if (!IsValidChannelName(name)) {
    SendNumericError(user, kErrNoSuchChannel, name);
    return false;
  }
  if (!exempt && !user->serviceAgent) {
    std::string copy = name;
    std::string comment;
    if (FilterForbiddenWords(copy, comment)) {
      SendNumericError(user, kErrForbiddenWord, comment);
      if (IrcServer* server = GetIrcServer())
        server->SendServerNotice(nullptr, "*** Notice -- " + user->nick + " used a forbidden word (" + comment + ")",
                                 guard, true, false);
      return false;
    }
  }

  IrcChannel* channel = FindChannel(name);
  bool created = false;
  if (channel == nullptr) {
    // Without a web server there is no default room to exempt, and the
    // rule against new rooms holds for every name.
    if (!config.allowDynamicRooms && !exempt && !hidden && !IsWebDefaultRoom(name)) {
      SendNumericError(user, kErrNoChannelCreation);
      return false;
    }
    if (config.specialEvent && !user->isOperator) return false;
    IrcServer* server = GetIrcServer();
    if (server == nullptr) server = user->server;
    auto* made = new IrcChannel(name, &ChanTable(), server);
    channel = FindChannel(name);
    if (channel != made) {
      // The table did not take it (it is not set up): nothing else would
      // ever find the record to delete it.
      delete made;
      return false;
    }
    created = true;
  }
  if (channel->AddMember(user->nick, key)) return true;
  // A room made for a join that was then refused would stay behind empty.
  if (created && channel->GetMemberCount() == 0 && !channel->registeredChannel) delete channel;
  return false;
}

int IrcConnection::OnJoin(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  std::string text = line;
  StripLeadingBlanks(text);
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr || sender->connectionId != GetConnectionId()) return 0;
  // A restricted client is in one room at a time.
  if (!sender->joinedChannels.empty() && restricted) return 0;

  if (text == "0") {
    // The hidden notice rooms follow the user's modes, not JOIN: leaving
    // them here would stop the notices while the modes still say w, g, s.
    const std::vector<std::string> rooms = sender->joinedChannels;
    const std::string senderNick = sender->nick;
    for (const std::string& room : rooms) {
      if (IrcChannel::IsHidden(room)) continue;
      PartChannel(sender, room, "", &guard);
      sender = FindUser(senderNick);
      if (sender == nullptr) return 0;
    }
    return 0;
  }

  std::string keyText;
  std::string roomText = SplitWord(text, keyText);
  StripColon(roomText);
  keyText = keyText.substr(0, keyText.find(' '));
  StripColon(keyText);
  const std::vector<std::string> rooms = SplitList(roomText);
  const std::vector<std::string> keys = SplitList(keyText);

  for (std::size_t i = 0; i < rooms.size(); ++i) {
    const std::string& room = rooms[i];
    if (!IsValidChannelName(room) || IrcChannel::IsHidden(room)) {
      SendNumericError(sender, kErrNoSuchChannel, room);
      continue;
    }
    if (!JoinChannel(sender, room, i < keys.size() ? keys[i] : std::string(), &guard)) continue;
    WithSharedHold(&guard, [&] {
      IrcUser* joiner = FindUser(nick);
      IrcChannel* channel = FindChannel(room);
      // The room may have been left again while the lock was open.
      if (joiner != nullptr && channel != nullptr && channel->IsMember(joiner->nick)) channel->AnnounceJoin(joiner);
    });
    sender = FindUser(nick);
    if (sender == nullptr || sender->connectionId != GetConnectionId()) return 0;
  }
  return 0;
}

// ---------------------------------------------------------------- PART

void IrcConnection::PartChannel(IrcUser* user, const std::string& name, const std::string& reason,
                                TableLockGuard* guard) {
  IrcChannel* channel = FindChannel(name);
  if (channel == nullptr) {
    if (!IrcChannel::IsHidden(name)) SendNumericError(user, kErrNoSuchChannel, name);
    return;
  }
  const bool local = !user->remote;
  const std::string userNick = user->nick;
  const std::string room = channel->GetName();
  if (channel->Part(userNick)) {
    // A hidden room's part is told to nobody, so the hold need not be
    // lowered for it (the user-mode changes part those rooms in the middle
    // of their own work).
    if (channel->IsHidden()) {
      channel->AnnouncePart(user, reason);
      SettleEmptyRoom(channel, local);
      return;
    }
    WithSharedHold(guard, [&] {
      IrcUser* leaver = FindUser(userNick);
      IrcChannel* left = FindChannel(room);
      if (leaver != nullptr && left != nullptr) left->AnnouncePart(leaver, reason);
    });
    channel = FindChannel(room);
    if (channel == nullptr) return;
  }
  SettleEmptyRoom(channel, local);
}

int IrcConnection::OnPart(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  std::string reason;
  std::string roomText = SplitWord(line, reason);
  StripColon(roomText);
  StripColon(reason);
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  const std::string senderNick = sender->nick;
  for (const std::string& room : SplitList(roomText)) {
    if (!IsValidChannelName(room)) {
      SendNumericError(sender, kErrNoSuchChannel, room);
      continue;
    }
    PartChannel(sender, room, reason, &guard);
    sender = FindUser(senderNick);
    if (sender == nullptr) return 0;
  }
  return 0;
}

// ---------------------------------------------------------------- TOPIC

int IrcConnection::OnTopic(std::string& line) {
  // A topic change writes the room, so the hold is exclusive for the whole
  // handler (a query costs no more than a moment of it).
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr && (nick.empty() || config.FindServer(nick, kScopeAny, kLinkLinked) == nullptr)) return 0;

  std::string topicPart;
  std::string room = SplitWord(line, topicPart);
  StripColon(room);
  if (room.empty()) {
    if (sender != nullptr) SendNumericError(sender, kErrNeedMoreParams, "TOPIC");
    return 0;
  }
  IrcChannel* channel = FindChannel(room);
  if (channel == nullptr) {
    if (sender != nullptr) SendNumericError(sender, kErrNotOnChannel, room);
    return 0;
  }

  if (sender != nullptr && !sender->remote && !IsAdminOperator(sender) && !sender->serviceAgent) {
    std::string copy = topicPart;
    std::string comment;
    if (FilterForbiddenWords(copy, comment)) {
      SendNumericError(sender, kErrForbiddenWord, comment);
      if (IrcServer* server = GetIrcServer())
        server->SendServerNotice(nullptr, "*** Notice -- " + sender->nick + " used a forbidden word (" + comment + ")",
                                 &guard, true, false);
      return 0;
    }
  }

  if (sender != nullptr && !sender->serviceAgent && (!sender->remote || config.netStyle == 1)) {
    channel->Topic(topicPart, sender);
    return 0;
  }

  // A server, the service agent or a remote user of a timestamped network
  // style: "[setter time | time setter] [time] :topic".
  std::string setter = nick;
  std::time_t firstTime = 0;
  std::time_t secondTime = 0;
  const std::size_t colon = topicPart.find(':');
  const std::string topic = colon == std::string::npos ? std::string(":") : topicPart.substr(colon);
  if (!topicPart.empty() && topicPart[0] != ':') {
    std::string rest;
    const std::string first = SplitWord(topicPart, rest);
    std::string after;
    const std::string second = SplitWord(rest, after);
    if (StartsWithDigit(first)) {
      setter = second;
      firstTime = ToTime(first);
    } else {
      setter = first;
      firstTime = ToTime(second);
    }
    const bool readsSecond =
        serverLink == nullptr || (serverLink->version.compare("110") > 0 && config.netStyle == 0);
    std::string unused;
    const std::string third = SplitWord(after, unused);
    if (readsSecond && StartsWithDigit(third)) secondTime = ToTime(third);
  }
  channel->SetTopicFromServer(sender, topic, serverLink, setter, firstTime, secondTime);
  return 0;
}

// ---------------------------------------------------------------- LIST

int IrcConnection::OnList(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  std::string rest;
  const std::string maskText = SplitWord(line, rest);
  std::string unused;
  const std::string target = SplitWord(rest, unused);
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  if (!target.empty() && ForwardToServer(sender, target, "LIST", line, true) == 1) return 0;

  const HostMask mask(maskText);
  const bool adminView = IsLocalAdminOperator(sender);
  SendNumericReply(sender, kRplListStart);
  for (HashEntry* entry = ChanTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* channel = static_cast<IrcChannel*>(entry);
    const std::string& name = channel->GetName();
    if (channel->IsHidden()) continue;
    if (!mask.IsEmpty() && !mask.Match(name)) continue;
    const std::int32_t visible = channel->GetVisibleMemberCount();
    if (visible == 0 && !config.showEmptyRooms) continue;
    if ((channel->privateMode || channel->secret) && !adminView && !channel->IsMember(sender->nick)) continue;
    std::string text = channel->topic;
    if (adminView) {
      std::string words;
      auto add = [&](bool applies, const char* word) {
        if (!applies) return;
        if (!words.empty()) words += ',';
        words += word;
      };
      add(channel->secret, "secret");
      add(channel->inviteOnly, "invite-only");
      add(!channel->key.empty(), "password");
      if (!words.empty()) text = Format("(%s) %s", words.c_str(), channel->topic.c_str());
    }
    SendNumericReply(sender, kRplList, name, visible, text);
  }
  SendNumericReply(sender, kRplListEnd);
  return 0;
}

// ---------------------------------------------------------------- CHANINFO

int IrcConnection::OnChanInfo(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  // Only the service agent asks: anybody else would learn of secret rooms
  // and who manages them.
  if (sender == nullptr || !sender->serviceAgent || sender->remote) return 0;
  std::string text = line;
  StripLeadingBlanks(text);
  StripColon(text);
  text = text.substr(0, text.find(' '));
  // Each answer goes out as ":nick!user@host <reply>" and, with its CR LF,
  // stays within the line limit.
  const std::size_t prefixLength = 4 + sender->nick.size() + sender->userName.size() + sender->GetDisplayHost().size();
  const std::size_t room = kMaxIrcLine - 2 > prefixLength ? kMaxIrcLine - 2 - prefixLength : 0;
  for (const std::string& name : SplitList(text)) {
    const IrcChannel* channel = FindChannel(name);
    // The room's timestamp, not its creation time: the one that timestamped
    // MODE and TOPIC lines set, which the agents' arbitration compares.
    std::string reply =
        channel != nullptr
            ? Format("CHANINFO %s %i %i %s %s", channel->GetName().c_str(), channel->registeredChannel ? 1 : 0,
                     static_cast<int>(channel->channelTimestamp), channel->managerNick.c_str(),
                     channel->managerServer.c_str())
            : Format("CHANINFO %s 0 0", name.c_str());
    if (reply.size() > room) reply.resize(room);
    auto message = MakeMessage<PrefixedMessage>(reply, sender, std::string(), true);
    sender->Send(message.get());
  }
  return 0;
}
