// Room topics: a user's query or change, and the merge of a topic that a
// linked server (or the service agent) sends with its time stamps.
#include <cstdint>
#include <string>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/message.h"

namespace {

// A topic is stored without a leading ":" and at most this long.
constexpr std::size_t kTopicLimit = 300;

// The colon goes before the cut, so ":" followed by 300 characters keeps all 300.
std::string CleanTopic(const std::string& text) {
  std::string topic = WithoutColon(text);
  if (topic.size() > kTopicLimit) topic.resize(kTopicLimit);
  return topic;
}

// Protocol times are 32-bit on the wire.
int Wire(std::time_t value) { return static_cast<int>(static_cast<std::int32_t>(value)); }

// Every linked server but the one whose connection id is exceptId (0: none)
// and, with skipOldPeers, those that speak version "110".
void SendToLinks(IrcServer* server, Message* message, int exceptId, bool skipOldPeers) {
  // Without a server there is nothing to send through, so the call does nothing.
  if (server == nullptr) return;
  for (const auto& link : theIrcConfig().serverLinks) {
    // An id of 0 means no open connection. Such links are skipped anyway, so an exceptId of 0
    // leaves out nobody.
    if (link->state != kLinkLinked || link->connectionId == 0 || link->connectionId == exceptId) continue;
    if (skipOldPeers && link->version == "110") continue;
    static_cast<ServerThread*>(server)->SendTo(link->connectionId, message);
  }
}

// A null link becomes 0, which SendToLinks reads as no exception, so a topic that came over no
// link goes to every linked server.
int LinkId(const ServerLink* link) { return link != nullptr ? link->connectionId : 0; }

}  // namespace

// An empty text asks for the topic and anything else changes it. A text of just ":" is therefore a
// change: CleanTopic reduces it to nothing and the topic is cleared.
void IrcChannel::Topic(const std::string& text, IrcUser* user) {
  const std::string& name = GetName();
  if (text.empty()) {
    // This comes before the test for an empty topic, so an outsider cannot learn whether a private
    // or secret room has one.
    if ((privateMode || secret) && !IsMember(user->nick)) {
      SendNumericError(user, kErrNotOnChannel, name);
      return;
    }
    if (topic.empty()) {
      SendNumericReply(user, kRplNoTopic, name);
      return;
    }
    SendNumericReply(user, kRplTopic, name, topic);
    // Who set the topic and when is told to members only; outsiders of an open room get just the
    // text.
    if (IsMember(user->nick)) SendNumericReply(user, kRplTopicWhoTime, name, topicSetter, Wire(topicTime));
    return;
  }

  const std::string newTopic = CleanTopic(text);
  // Membership is required even of an administrator, who is excused only from the topic lock
  // below.
  if (!IsMember(user->nick)) {
    SendNumericError(user, kErrNotOnChannel, name);
    return;
  }
  if (topicLock && !IsOperator(user->nick) && !IsAdminOperator(user)) {
    SendNumericError(user, kErrChanOpPrivsNeeded, name);
    return;
  }
  // Setting the same text again still renews the setter and the time, and is still announced.
  if (newTopic != topic) topic = newTopic;
  topicSetter = user->nick;
  topicTime = Clock::Now();

  auto message = MakeMessage<PrefixedMessage>(Format("TOPIC %s :%s", name.c_str(), topic.c_str()), user);
  SendToMembers(message.get(), user, kToLocalMembers);

  if (IsLocalOnly()) return;
  IrcConfig& config = theIrcConfig();
  std::string line;
  // The line's fields depend on the network style: 0 carries creation and topic time, 2 the topic
  // time alone, any other style just the text.
  if (config.netStyle == 0)
    line = Format("TOPIC %s %s %i %i :%s", name.c_str(), topicSetter.c_str(), Wire(creationTime), Wire(topicTime),
                  topic.c_str());
  else if (config.netStyle == 2)
    line = Format("TOPIC %s %s %i :%s", name.c_str(), topicSetter.c_str(), Wire(topicTime), topic.c_str());
  else
    line = Format("TOPIC %s :%s", name.c_str(), topic.c_str());
  auto forLinks = MakeMessage<PrefixedMessage>(line, user);
  // A remote user's connection id is that of the link the change came over, so it is not echoed
  // there. For a local user every link is told.
  SendToLinks(server, forLinks.get(), user->remote ? user->connectionId : 0, false);
}

// Merges a topic by its time stamps, whose meaning follows the style: in style 2 firstTime is the
// topic time and secondTime is unused; in style 0 they are the room's creation time and the topic
// time. A null user means the topic times decide; with a user they are not compared.
void IrcChannel::SetTopicFromServer(IrcUser* user, const std::string& text, ServerLink* link,
                                    const std::string& setter, std::time_t firstTime, std::time_t secondTime) {
  IrcConfig& config = theIrcConfig();
  if (!config.NetStyleAllows(2)) return;
  const std::string newTopic = CleanTopic(text);
  const std::string& name = GetName();
  const std::string& serverName = config.GetServerName();

  if (config.netStyle == 2) {
    // Here the earlier topic wins: with 100 stored, 100 or 150 is dropped and 90 goes on. A stored
    // -1 lets any time through.
    if (user == nullptr && topicTime != -1 && firstTime >= topicTime) return;
    if (newTopic != topic) {
      auto message = MakeMessage<PrefixedMessage>(Format("TOPIC %s :%s", name.c_str(), newTopic.c_str()), setter);
      SendToMembersFromServer(message.get(), link, kToLocalMembers, link);
    }
    // A topic that changes nothing ends here, so repeats are not passed from link to link.
    if (newTopic == topic && setter == topicSetter && firstTime == topicTime) return;
    topic = newTopic;
    topicSetter = setter;
    topicTime = firstTime;
    if (IsLocalOnly()) return;
    auto message = MakeMessage<PrefixedMessage>(
        Format("TOPIC %s %s %i :%s", name.c_str(), topicSetter.c_str(), Wire(topicTime), topic.c_str()),
        link != nullptr ? link->name : serverName);
    SendToLinks(server, message.get(), LinkId(link), false);
    return;
  }

  // Style 0: the room's creation time C against the sender's P, then the
  // topic times.
  const std::time_t previousCreation = creationTime;
  // The creation time to store. The old value stays in previousCreation, because creationTime is
  // overwritten before the duplicate test needs it.
  std::time_t created = creationTime;
  const std::time_t peerCreated = firstTime;
  const std::time_t peerTopicTime = secondTime;
  bool loses = false;
  if (peerCreated == created) {
    if (user == nullptr) {
      if (peerTopicTime == 0) {
        // With no topic time to go by, the text decides: ours beats an empty one, otherwise the
        // one that sorts first wins. Holding "alpha" we refuse "beta", while a server holding
        // "beta" accepts "alpha", so both end up alike.
        if (link != nullptr && !topic.empty()) loses = newTopic.empty() || newTopic.compare(topic) > 0;
      } else {
        // Unlike style 2, the later topic wins here, and a tie goes to the sender.
        loses = peerTopicTime < topicTime;
      }
    }
  } else if (peerCreated > created && created != 0) {
    // Theirs is the younger room: it gives way while ours has its own
    // operators or agent to defend it.
    if (HasOperatorOrAgent(link))
      loses = true;
    else
      created = peerCreated;
  } else if (peerCreated != 0) {
    // The older room's time is adopted: ours 500, theirs 400 gives 400. It is also taken when ours
    // is 0. A sender's 0 leaves our time alone, yet its topic is still accepted.
    created = peerCreated;
  }
  creationTime = created;
  channelTimestamp = created;

  // A refused topic changes nothing here; the sending server is answered with our topic and times
  // instead.
  if (loses) {
    if (link == nullptr) return;
    // The setter must not be blank, or the fields after it would shift, so the server name stands
    // in.
    auto answer = MakeMessage<PrefixedMessage>(Format("TOPIC %s %s %i %i :%s", name.c_str(),
                                                      topicSetter.empty() ? serverName.c_str() : topicSetter.c_str(),
                                                      Wire(created), Wire(topicTime), topic.c_str()),
                                               serverName);
    if (server != nullptr && link->connectionId != 0)
      static_cast<ServerThread*>(server)->SendTo(link->connectionId, answer.get());
    return;
  }

  // A topic set by a service agent makes that agent the room's manager, even if the topic itself
  // turns out to be a repeat below.
  if (auto* agent = static_cast<IrcUser*>(UserTable().Find(setter)); agent != nullptr && agent->serviceAgent) {
    managerNick = agent->nick;
    managerServer = agent->serverName;
  }
  // A new creation time alone is enough to go on, so the links still hear of it.
  if (newTopic == topic && setter == topicSetter && created == previousCreation && peerTopicTime == topicTime)
    return;

  const std::string shown = Format("TOPIC %s :%s", name.c_str(), newTopic.c_str());
  const std::string forLinks = Format("TOPIC %s %s %i %i :%s", name.c_str(), setter.c_str(), Wire(created),
                                      Wire(peerTopicTime), newTopic.c_str());
  MessageRef<PrefixedMessage> message;
  MessageRef<PrefixedMessage> linkMessage;
  // The source is the user if there is one, else the link the topic came over, else this server.
  // Members see the short form, links the one with times.
  if (user != nullptr) {
    message = MakeMessage<PrefixedMessage>(shown, user);
    linkMessage = MakeMessage<PrefixedMessage>(forLinks, user);
  } else {
    const std::string& prefix = link != nullptr ? link->name : serverName;
    message = MakeMessage<PrefixedMessage>(shown, prefix);
    linkMessage = MakeMessage<PrefixedMessage>(forLinks, prefix);
  }
  // The agent keeps the topics of the rooms it manages, so it hears of every
  // winning topic; one message, so that an agent in the room gets it once.
  const std::string& agentNick = config.GetAgentNick();
  if (!agentNick.empty()) {
    if (IrcUser* agent = FindUser(agentNick); agent != nullptr && !agent->remote)
      agent->Send(message.get());
  }
  // This has to come before the assignment below, which makes the two texts equal.
  if (newTopic != topic) SendToMembersFromServer(message.get(), link, kToLocalMembers, link);
  if (newTopic != topic) topic = newTopic;
  topicSetter = setter;
  topicTime = peerTopicTime;
  if (!IsLocalOnly()) SendToLinks(server, linkMessage.get(), LinkId(link), true);
}
