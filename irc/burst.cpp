// The burst a newly linked peer receives, and the introduction of a user who
// registers later to every link. Both build the same introduction lines; what
// a link takes depends on the network style and on whether the peer speaks
// the extensions.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/message.h"

namespace {

// Operators (or voices) named by one MODE line of the burst.
constexpr int kMembersPerModeLine = 4;
// The version recorded for a peer of ours old enough to state none: it is
// sent no topics.
constexpr const char* kPeerWithoutTopics = "110";

// Protocol times are 32-bit on the wire.
int Wire(std::time_t value) { return static_cast<int>(static_cast<std::int32_t>(value)); }

// ---------------------------------------------------------------- introductions

enum IntroductionLine { kTimestampedNick, kPlainNick, kUserLine, kIntroductionLines };

// The lines that introduce a user to link, in order. A peer that stamps its
// nicks takes everything in one NICK; our own kind (style 0) needs no USER
// after it.
const std::vector<IntroductionLine>& IntroductionFor(const ServerLink& link) {
  static const std::vector<IntroductionLine> timestamped{kTimestampedNick};
  static const std::vector<IntroductionLine> timestampedWithUser{kTimestampedNick, kUserLine};
  static const std::vector<IntroductionLine> plain{kPlainNick, kUserLine};
  const IrcConfig& config = theIrcConfig();
  if (!config.NetStyleAllows(2) || !link.IsExtendedPeer()) return plain;
  return config.netStyle == 0 ? timestamped : timestampedWithUser;
}

// NICK lines carry no prefix (the user is not known yet on the other side);
// USER comes from the user.
MessageRef<PrefixedMessage> MakeIntroduction(const IrcUser& user, IntroductionLine line) {
  const int hops = user.hops + 1;
  switch (line) {
    case kTimestampedNick:
      return MakeMessage<PrefixedMessage>(
          Format("NICK %s %i %i %s %s %s :%s", user.nick.c_str(), hops, Wire(user.nickTime), user.userName.c_str(),
                 user.host.c_str(), user.serverName.c_str(), user.realName.c_str()),
          std::string());
    case kPlainNick:
      return MakeMessage<PrefixedMessage>(Format("NICK %s :%i", user.nick.c_str(), hops), std::string());
    default:
      return MakeMessage<PrefixedMessage>(Format("USER %s %s %s :%s", user.userName.c_str(), user.host.c_str(),
                                                 user.serverName.c_str(), user.realName.c_str()),
                                          &user);
  }
}

// ---------------------------------------------------------------- the burst

// The new link's connection: every line is a message of its own, since a
// message reaches a connection only once.
class BurstTarget {
 public:
  BurstTarget(IrcServer* server, int connectionId) : server(server), connectionId(connectionId) {}

  void Send(const MessageRef<PrefixedMessage>& message) const {
    static_cast<ServerThread*>(server)->SendTo(connectionId, message.get());
  }
  void SendFrom(const IrcUser& user, const std::string& text) const { Send(MakeMessage<PrefixedMessage>(text, &user)); }
  void SendFromServer(const std::string& prefix, const std::string& text) const {
    Send(MakeMessage<PrefixedMessage>(text, prefix));
  }
  void SendFromHere(const std::string& text) const { SendFromServer(theIrcConfig().GetServerName(), text); }

  IrcServer* const server;
  const int connectionId;
};

void SendServers(const BurstTarget& target, const ServerLink* newLink) {
  for (const auto& link : theIrcConfig().serverLinks) {
    if (link.get() == newLink || link->state != kLinkLinked) continue;
    target.SendFromServer(link->uplinkName, Format("SERVER %s %i :%s", link->name.c_str(), link->hops + 1,
                                                   link->GetDescription().c_str()));
    // IntroduceTree on the link itself would repeat the line just sent.
    for (const ServerLink* child : link->children) child->IntroduceTree(target.connectionId);
  }
}

// The user modes the network shares, in the order peers expect them.
struct SharedUserMode {
  char letter;
  bool (*isSet)(const IrcUser&);
};
constexpr SharedUserMode kSharedUserModes[] = {
    {'o', [](const IrcUser& u) { return u.isOperator; }},
    {'a', [](const IrcUser& u) { return u.isOperator && u.isAdmin; }},
    {'i', [](const IrcUser& u) { return u.invisible; }},
    {'w', [](const IrcUser& u) { return u.wallops; }},
    {'b', [](const IrcUser& u) { return u.serviceAgent; }},
    {'h', [](const IrcUser& u) { return u.helpOp; }},
};

void SendUserModes(const BurstTarget& target, const IrcUser& user) {
  std::string letters;
  for (const SharedUserMode& mode : kSharedUserModes)
    if (mode.isSet(user)) letters += mode.letter;
  if (!letters.empty()) target.SendFrom(user, Format("MODE %s :+%s", user.nick.c_str(), letters.c_str()));
}

// A JOIN list is closed before a name that would take the line, once it is
// relayed with the user's full prefix, past the line limit.
void SendJoins(const BurstTarget& target, const IrcUser& user) {
  const std::size_t prefix = static_cast<std::size_t>(user.GetPrefixLength());
  std::string list;
  for (const std::string& name : user.joinedChannels) {
    if (IrcChannel::IsLocalOnly(name)) continue;
    if (!list.empty() && prefix + 5 + list.size() + name.size() + 1 > kMaxIrcLine) {
      target.SendFrom(user, "JOIN " + list);
      list.clear();
    }
    if (!list.empty()) list += ',';
    list += name;
  }
  if (!list.empty()) target.SendFrom(user, "JOIN " + list);
}

void SendUsers(const BurstTarget& target, const ServerLink& newLink) {
  const std::vector<IntroductionLine>& introduction = IntroductionFor(newLink);
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    const auto* user = static_cast<const IrcUser*>(entry);
    if (!user->registered || user->connectionId == newLink.connectionId) continue;
    for (IntroductionLine line : introduction) target.Send(MakeIntroduction(*user, line));
    SendUserModes(target, *user);
    if (user->away) target.SendFrom(*user, "AWAY :" + user->awayText);
    SendJoins(target, *user);
  }
}

// One MODE line of a room in the making.
struct ModeGroup {
  std::string letters;
  std::string arguments;
  int added = 0;  // members named since the group was last sent

  void Add(char letter, const std::string& nick) {
    if (letters.empty()) letters.push_back('+');
    letters += letter;
    if (!arguments.empty()) arguments += ' ';
    arguments += nick;
    ++added;
  }
};

void SendModeGroup(const BurstTarget& target, const IrcChannel& channel, ModeGroup& group, bool stamped) {
  std::string text =
      Format("MODE %s %s %s", channel.GetName().c_str(), group.letters.c_str(), group.arguments.c_str());
  if (stamped) text += Format(" %i", Wire(channel.channelTimestamp));
  target.SendFromHere(text);
  group = ModeGroup();
}

// The room's own modes open the operators' group; voices have a group of
// their own, so a peer never sees o and v mixed in one line.
void SendMemberModes(const BurstTarget& target, const IrcChannel& channel) {
  const IrcConfig& config = theIrcConfig();
  const bool stamped = config.NetStyleAllows(3);
  ModeGroup operators;
  const std::string modes = channel.GetModeString(nullptr);
  const std::size_t blank = modes.find(' ');
  operators.letters = modes.substr(0, blank);
  if (blank != std::string::npos) operators.arguments = modes.substr(blank + 1);
  ModeGroup voices;
  for (const ChannelMember* member = FirstMember(&channel); member != nullptr; member = NextMember(member)) {
    const IrcUser* user = FindUser(member->GetName());
    if (user == nullptr || (!member->isOperator && !member->voice)) continue;
    ModeGroup& group = member->isOperator ? operators : voices;
    group.Add(member->isOperator ? 'o' : 'v', user->nick);
    if (group.added == kMembersPerModeLine) SendModeGroup(target, channel, group, stamped);
  }
  for (ModeGroup* group : {&operators, &voices}) {
    if (group->letters.empty()) continue;
    SendModeGroup(target, channel, *group, config.netStyle == 0 || (stamped && group->added > 0));
  }
}

void SendBans(const BurstTarget& target, const IrcChannel& channel) {
  const bool stamped = theIrcConfig().NetStyleAllows(3);
  for (const std::string& mask : channel.bans) {
    std::string text = Format("MODE %s +b %s", channel.GetName().c_str(), mask.c_str());
    if (stamped) text += Format(" %i", Wire(channel.channelTimestamp));
    target.SendFromHere(text);
  }
}

void SendTopic(const BurstTarget& target, const IrcChannel& channel, const ServerLink& newLink) {
  const IrcConfig& config = theIrcConfig();
  if (newLink.version == kPeerWithoutTopics || !config.NetStyleAllows(2)) return;
  const std::string& setter = !channel.GetManagerNick().empty() ? channel.GetManagerNick()
                              : !channel.topicSetter.empty()    ? channel.topicSetter
                                                                : config.GetServerName();
  const char* name = channel.GetName().c_str();
  // Our own kind merges topics by both times, so it is told of an empty one
  // too.
  if (config.netStyle == 0) {
    target.SendFromHere(Format("TOPIC %s %s %i %i :%s", name, setter.c_str(), Wire(channel.creationTime),
                               Wire(channel.topicTime), channel.topic.c_str()));
  } else if (!channel.topic.empty()) {
    target.SendFromHere(
        Format("TOPIC %s %s %i :%s", name, setter.c_str(), Wire(channel.topicTime), channel.topic.c_str()));
  }
}

void SendChannels(const BurstTarget& target, const ServerLink& newLink) {
  for (HashEntry* entry = ChanTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    const auto* channel = static_cast<const IrcChannel*>(entry);
    if (channel->IsLocalOnly()) continue;
    SendMemberModes(target, *channel);
    SendBans(target, *channel);
    SendTopic(target, *channel, newLink);
  }
}

}  // namespace

void IrcConnection::SendBurst(ServerLink* newLink) {
  IrcServer* server = GetIrcServer();
  if (newLink == nullptr || server == nullptr) return;
  const BurstTarget target(server, newLink->connectionId);
  SendServers(target, newLink);
  SendUsers(target, *newLink);
  SendChannels(target, *newLink);
}

void IrcConnection::SendUserToServers(IrcUser* user, ServerLink* except, ServerLink* only, TableLockGuard*) {
  if (user == nullptr) return;
  // Made on first use and shared by every link that takes them.
  MessageRef<PrefixedMessage> introductions[kIntroductionLines];
  MessageRef<PrefixedMessage> agentMode;
  for (const auto& link : theIrcConfig().serverLinks) {
    if (link->state != kLinkLinked) continue;
    if (except != nullptr ? link->connectionId == except->connectionId
                          : only != nullptr && link->connectionId != only->connectionId)
      continue;
    for (IntroductionLine line : IntroductionFor(*link)) {
      if (!introductions[line]) introductions[line] = MakeIntroduction(*user, line);
      link->Send(introductions[line].get());
    }
    if (!user->serviceAgent) continue;
    if (!agentMode) agentMode = MakeMessage<PrefixedMessage>(Format("MODE %s :+b", user->nick.c_str()), user);
    link->Send(agentMode.get());
  }
}
