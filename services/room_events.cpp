// The IRC server's lines about rooms that the agent reacts to: its own
// joins, partings and kicks; other users' joins (greeting, automatic
// operator status); topic and mode changes in the rooms it manages, which
// become the registered topic and modes; the answers to its WHO and MODE
// queries; keep-alive pings; and the refusal of its nick.
#include <sstream>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "services/agent_text.h"
#include "services/service_agent.h"

namespace {

std::string FirstWord(const std::string& text) {
  std::istringstream words(text);
  std::string word;
  words >> word;
  return word;
}

// The first word and the rest after the blank that ends it.
std::pair<std::string, std::string> SplitFirst(const std::string& text) {
  const std::size_t start = text.find_first_not_of(' ');
  if (start == std::string::npos) return {};
  const std::size_t end = text.find(' ', start);
  if (end == std::string::npos) return {text.substr(start), std::string()};
  return {text.substr(start, end - start), text.substr(end + 1)};
}

// Whether the user of that nick owns it, so that entries naming no host
// may count for it. REQUIRES: the state lock.
bool NickOwned(const std::string& nick) {
  const IrcUser* user = FindUser(nick);
  return user != nullptr && OwnsNick(*user);
}

}  // namespace

std::vector<std::string> GreetingChunks(const std::string& greeting) {
  std::vector<std::string> chunks;
  std::size_t pos = 0;
  while (pos < greeting.size()) {
    std::size_t end = greeting.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = greeting.size();
    std::string line = greeting.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty()) {
      if (line.size() <= kGreetingChunk) {
        chunks.push_back(line);
        break;
      }
      // Cut after the last blank or comma from the chunk's last character
      // back to its second; a line without one is cut hard.
      std::size_t cut = kGreetingChunk;
      for (std::size_t i = kGreetingChunk - 1; i >= 1; --i) {
        if (line[i] == ' ' || line[i] == ',') {
          cut = i + 1;
          break;
        }
      }
      chunks.push_back(line.substr(0, cut));
      line.erase(0, cut);
    }
  }
  return chunks;
}

void ServiceAgent::ChannelLeft(const std::string& name) {
  if (RegisteredChannel* room = FindChannel(name)) room->agentInRoom = false;
}

int ServiceAgent::OnJoin(std::string& line) {
  const std::string name = WithoutColon(FirstWord(line));
  if (name.empty()) return 0;
  if (senderNick == ownNick) {
    if (name == GetServicesDiagnosticsChannel())
      SendLine(Format("TOPIC %s :Hidden room where Services diagnostic messages are sent", name.c_str()));
    RegisteredChannel* room = FindChannel(name);
    if (room == nullptr) return 0;
    room->agentInRoom = true;
    SendChannelTopic(*room);
    SendChannelModes(*room);
    SendLine("WHO " + name);
    return 0;
  }
  RegisteredChannel* room = FindChannel(name);
  if (room == nullptr) return 0;
  if (room->agentInRoom)
    for (const std::string& chunk : GreetingChunks(room->greeting))
      SendLine(Format("NOTICE %s :[Welcome] %s", senderNick.c_str(), chunk.c_str()));

  bool owned;
  {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    owned = NickOwned(senderNick);
  }
  const AutoOpEntry* entry = FindAutoOp(name, senderMask, owned);
  if (entry == nullptr) return 0;
  if (entry->NamesNoHost()) {
    bool servicesUp;
    {
      // The flag is the IRC record's: written under the lock held
      // exclusively, like every change of a shared record.
      TableLockGuard guard(&UserTable(), kLockExclusive);
      guard.Acquire();
      IrcChannel* channel = ::FindChannel(name);
      ChannelMember* member = channel != nullptr ? channel->GetMember(senderNick) : nullptr;
      if (member == nullptr) return 0;
      member->autoOp = true;
      servicesUp = !theIrcConfig().GetServicesNick().empty();
    }
    if (!servicesUp) {
      SendLine(Format("NOTICE %s :Cannot grant Room Moderator Status. Nickname services is down", senderNick.c_str()));
      return 0;
    }
  }
  SendLine(Format("MODE %s +o %s %i", name.c_str(), senderNick.c_str(), static_cast<int>(room->timestamp)));
  TouchJoinTime(*room, Clock::Now());
  return 0;
}

int ServiceAgent::OnTopic(std::string& line) {
  auto [name, rest] = SplitFirst(line);
  RegisteredChannel* room = FindChannel(name);
  if (room == nullptr || !room->agentInRoom || senderNick == ownNick) return 0;
  std::string topic = WithoutColon(rest);
  room->previousTopic = room->topic;
  room->topic = topic;
  ApplyChannelSetting(name, "TOPIC", topic);
  SendLine("CHANINFO " + name);
  return 0;
}

int ServiceAgent::OnPart(std::string& line) {
  const std::string name = WithoutColon(FirstWord(line));
  if (senderNick == ownNick) ChannelLeft(name);
  return 0;
}

int ServiceAgent::OnKick(std::string& line) {
  std::istringstream words(line);
  std::string name, kicked;
  words >> name >> kicked;
  if (WithoutColon(kicked) == ownNick) ChannelLeft(WithoutColon(name));
  return 0;
}

int ServiceAgent::OnMode(std::string& line) {
  auto [target, rest] = SplitFirst(line);
  const std::string text = WithoutColon(rest);
  if (text.empty() || !IsManagingChannel(target) || senderNick == ownNick) return 0;
  RegisteredChannel* room = FindChannel(target);
  bool removing = false;
  bool rRemoved = false;
  for (const char c : FirstWord(text)) {
    if (c == '+' || c == '-') removing = c == '-';
    if (c == 'r') rRemoved = removing;
  }
  // Nobody but the agent unmarks a managed room.
  if (rRemoved) SendLine(Format("MODE %s :+r %i", room->name.c_str(), static_cast<int>(room->timestamp)));
  SendLine("MODE " + target);
  return 0;
}

int ServiceAgent::OnChannelModeIs(std::string& line) {
  auto [target, afterTarget] = SplitFirst(line);
  auto [name, rest] = SplitFirst(afterTarget);
  (void)target;
  RegisteredChannel* room = FindChannel(name);
  if (room == nullptr || !room->agentInRoom) return 0;
  std::string modes = TrimTrailingBlanks(WithoutColon(rest));
  room->modeString = modes;
  ApplyChannelSetting(name, "MODE", modes);
  return 0;
}

int ServiceAgent::OnWhoReply(std::string& line) {
  std::istringstream words(line);
  std::string target, name, userId, host, server, nick, flags;
  words >> target >> name >> userId >> host >> server >> nick >> flags;
  RegisteredChannel* room = FindChannel(name);
  if (room == nullptr || !room->agentInRoom || nick.empty()) return 0;
  const bool isOperator = flags.find('@') != std::string::npos;
  bool owned;
  {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    owned = NickOwned(nick);
  }
  const AutoOpEntry* entry = FindAutoOp(name, nick + "!" + userId + "@" + host, owned);
  const int stamp = static_cast<int>(room->timestamp);
  if (entry != nullptr && !isOperator)
    SendLine(Format("MODE %s +o %s %i", name.c_str(), nick.c_str(), stamp));
  else if (entry == nullptr && isOperator)
    SendLine(Format("MODE %s -o %s %i", name.c_str(), nick.c_str(), stamp));
  return 0;
}

int ServiceAgent::OnPing(std::string& line) {
  SendLine("PONG :" + WithoutColon(line));
  return 0;
}

int ServiceAgent::OnNickInUse(std::string&) {
  SendNick(false);
  nickCollision = true;
  JoinDiagnostics();
  return 0;
}

int ServiceAgent::OnIgnored(std::string&) { return 0; }
