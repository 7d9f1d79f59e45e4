// Which agent manages a registered room. Agents never talk to each other:
// each asks its own IRC server (CHANINFO) about the rooms it is not in, and
// the server answers with the room's timestamp and the agent it knows as
// the room's manager, wherever that agent sits. The registration with the
// older timestamp wins; a tie lets both agents keep the room.
#include <memory>
#include <sstream>

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"
#include "services/service_agent.h"

namespace {

// The server's name and audit switch, read under the state lock.
struct ServerFacts {
  std::string name;
  bool audit = false;
};
ServerFacts ReadServerFacts() {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  const IrcConfig& config = theIrcConfig();
  // Both values are copied into the result while the guard still holds the lock, so callers can
  // use them afterwards without it.
  return {config.GetServerName(), config.audit};
}

// Writes one time value of a room's key; the time lives in memory only
// when the registry will not take it.
void WriteRoomTime(const RegisteredChannel& room, const char* valueName, std::time_t when) {
  // Each early return leaves the stored value as it was; the callers have already changed the room
  // in memory by then.
  if (!IsSafeKeyName(room.registryKey)) return;
  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->OpenForWrite() == nullptr) return;
  RegKey chans(*root, "ChatChans");
  if (chans.Create(false) == nullptr) return;
  RegKey roomKey(chans, room.registryKey.c_str());
  if (roomKey.Create(false) == nullptr) return;
  roomKey.SetDword(valueName, static_cast<DWORD>(when));
}

// Gives 0 for an empty word or one that does not start with a number, which OnChanInfo takes as
// "no time". Trailing characters are ignored: "123abc" gives 123.
std::time_t ParseTime(const std::string& word) {
  if (word.empty()) return 0;
  char* end = nullptr;
  const long long value = std::strtoll(word.c_str(), &end, 10);
  if (end == word.c_str()) return 0;
  return static_cast<std::time_t>(value);
}

}  // namespace

// One pass over the rooms: those no longer present are left and erased, those without the agent
// are asked about, and those with it get their pending modes and topic. The replies to the
// questions reach OnChanInfo, which decides on joining.
void ServiceAgent::SyncChannels() {
  if (channels.empty()) return;
  std::string query = "CHANINFO";
  int names = 0;
  for (auto it = channels.begin(); it != channels.end();) {
    RegisteredChannel& room = **it;
    if (!room.present) {
      if (room.agentInRoom) {
        // These lines need the room's name and timestamp, so they go out before the erase.
        const int stamp = static_cast<int>(room.timestamp);
        SendLine(Format("MODE %s -ar %i", room.name.c_str(), stamp));
        SendLine(Format("PART %s %i", room.name.c_str(), stamp));
      }
      it = channels.erase(it);
      continue;
    }
    if (!room.agentInRoom) {
      // The 3 covers the separator and the line end within IRC's 512-byte line. With 500
      // characters queued, a name of 8 still fits (511), while one of 9 makes 512 and starts a new
      // query.
      if (names >= kChanInfoBatch || query.size() + room.name.size() + 3 >= 512) {
        SendLine(query);
        query = "CHANINFO";
        names = 0;
      }
      query += names == 0 ? ' ' : ',';
      query += room.name;
      ++names;
    } else {
      if (room.modesToSend) SendChannelModes(room);
      if (room.topicToSend) SendChannelTopic(room);
    }
    ++it;
  }
  // Sends the last, partly filled batch; the loop sends a query just when the next name would not
  // fit.
  if (names > 0) SendLine(query);
}

void ServiceAgent::SendChannelModes(RegisteredChannel& room) {
  const int stamp = static_cast<int>(room.timestamp);
  // The listed modes are cleared first, so that modeString is applied to a known state instead of
  // adding to whatever was set. An empty modeString leaves the room with this first line alone.
  SendLine(Format("MODE %s :+r-nmtilpska x %i", room.name.c_str(), stamp));
  if (!room.modeString.empty()) SendLine(Format("MODE %s :%s %i", room.name.c_str(), room.modeString.c_str(), stamp));
  room.modesToSend = false;
}

void ServiceAgent::SendChannelTopic(RegisteredChannel& room) {
  SendLine(Format("TOPIC %s %s %i %i :%s", room.name.c_str(), ownNick.c_str(), static_cast<int>(room.timestamp),
                  static_cast<int>(Clock::Now()), room.topic.c_str()));
  // Cleared so that the next SyncChannels does not send the same topic again.
  room.topicToSend = false;
}

void ServiceAgent::SetChannelTime(RegisteredChannel& room, std::time_t when) {
  room.timestamp = when;
  WriteRoomTime(room, "ChatChanTime", when);
}

void ServiceAgent::TouchJoinTime(RegisteredChannel& room, std::time_t when) {
  // Limits writes to one an hour: with joinTime 10000, calls before 13600 change nothing. The time
  // can therefore lag by almost an hour, which is small against the days ExpireChannels counts in.
  if (when < room.joinTime + 3600) return;
  room.joinTime = when;
  WriteRoomTime(room, "ChatJoinTime", when);
}

// Handles one CHANINFO reply. Words absent from the line stay empty and parse as time 0. A room
// the agent is in is kept, retimed or left; for another room the agent either joins or records who
// holds it.
int ServiceAgent::OnChanInfo(std::string& line) {
  std::istringstream words(line);
  std::string name, flag, theirsText, managerNick, managerServer;
  words >> name >> flag >> theirsText >> managerNick >> managerServer;
  RegisteredChannel* room = FindChannel(name);
  if (room == nullptr) return 0;
  const bool registeredThere = ParseTime(flag) != 0;
  const std::time_t theirs = ParseTime(theirsText);
  const ServerFacts here = ReadServerFacts();

  if (room->agentInRoom) {
    // Just a strictly older time matters: with ours at 900, a reply of 900 or 0 changes nothing,
    // while 800 goes on to the checks below.
    if (theirs == 0 || theirs >= room->timestamp) return 0;
    // The manager named is on this agent's own server, so there is no rival to yield to; the older
    // time is adopted and the room kept.
    if (managerServer == here.name) {
      SetChannelTime(*room, theirs);
      return 0;
    }
    SendLine("PART " + room->name);
    Report(Format("%s on server %s is parting channel %s because %s on %s has an older timestamp", ownNick.c_str(),
                  here.name.c_str(), room->name.c_str(), managerNick.c_str(), managerServer.c_str()));
    if (here.audit) LogLine("CANTMANAGE %s %s", room->name.c_str(), managerServer.c_str());
    return 0;
  }
  // Without a registration on the other side the older time is simply taken over. With ours 900,
  // theirs 800 and flag 0, ours becomes 800, the conflict test below then fails on 800 < 800, and
  // the agent joins.
  if (theirs != 0 && !registeredThere && theirs < room->timestamp) SetChannelTime(*room, theirs);
  if (theirs != 0 && theirs < room->timestamp && managerServer != here.name) {
    // The agent stays out and keeps the rival's details. As agentInRoom is still false,
    // SyncChannels asks about the room again at its next run, so a rival that has gone is noticed.
    room->conflictingAgent = managerNick;
    room->conflictingServer = managerServer;
    room->conflictingTimestamp = theirs;
    Report(Format("Registered Channel Services on %s cannot manage channel %s because %s on %s has an older "
                  "timestamp. Ours:%i theirs:%i",
                  here.name.c_str(), room->name.c_str(), managerNick.c_str(), managerServer.c_str(),
                  static_cast<int>(room->timestamp), static_cast<int>(theirs)));
    return 0;
  }
  SendLine("JOIN " + room->name);
  Report(Format("Service Agent on %s joins channel %s", here.name.c_str(), room->name.c_str()));
  room->conflictingAgent.clear();
  room->conflictingServer.clear();
  return 0;
}
