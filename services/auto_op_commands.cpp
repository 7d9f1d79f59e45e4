// SERVICES LIST without a room, and AOP/SOP ADD and DEL: the registry is
// the only place these change; the room's entries are read back after each
// change.
#include <random>

#include "irc/host_mask.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"
#include "services/agent_text.h"
#include "services/service_agent.h"

namespace {

// Keeps a room's auto-op entries in the registry and in memory in step. Adding and deleting both
// check that the room is managed and that a mask was given, search the entries in memory, change a
// subkey of ChatAutoOp and end with LoadAutoOps, so memory is refilled from the registry and not
// edited directly. The caller supplies the room's own registry key. The channel listing only reads
// the agent's rooms.
const char* TypeWord(bool isSop) { return isSop ? "SOP" : "AOP"; }

// The name is AO, the clock's value and a number from 0 to 998: clock 5000 and draw 37 give
// AO500037. Two adds at one clock value can draw the same number, so the name goes through
// FreeSubKeyName; a shared name would let the second entry overwrite the first.
std::string NewEntryKeyName(RegKey& autoOps) {
  thread_local std::minstd_rand draw(static_cast<unsigned>(Clock::NowMs()));
  const std::string wanted = Format("AO%i%i", static_cast<int>(Clock::Now()), static_cast<int>(draw() % 999));
  return FreeSubKeyName(autoOps, wanted);
}

}  // namespace

void ServiceAgent::AnswerNoUserMask(const std::string& roomName, bool isSop) {
  Answer(Format("No user mask provided on %s for channel %s.  Cannot perform action", TypeWord(isSop),
                roomName.c_str()));
}

void ServiceAgent::ListManagedChannels() {
  const std::string server = AgentServerName();
  if (channels.empty()) {
    Answer(Format("No channels are being managed by this service (on %s)", server.c_str()));
    return;
  }
  Answer(Format("This service (on %s) is managing the following channels:", server.c_str()));
  // Two passes put the managed rooms first; the second adds a reason only where a conflicting
  // agent is on record.
  for (const auto& room : channels)
    if (room->agentInRoom) Answer(Format("Channel:  %s", room->name.c_str()));
  for (const auto& room : channels) {
    if (room->agentInRoom) continue;
    std::string text = Format("Channel:  %s -- not managed", room->name.c_str());
    if (!room->conflictingAgent.empty())
      text += Format(": Conflict with %s on %s -- Use EXPLAIN cmd for details", room->conflictingAgent.c_str(),
                     room->conflictingServer.c_str());
    Answer(text);
  }
}

void ServiceAgent::AddAutoOp(const std::string& roomName, RegKey& roomKey, std::string userMask, bool isSop) {
  RegisteredChannel* room = FindChannel(roomName);
  if (room == nullptr || !room->agentInRoom) {
    Answer(Format("Channel %s is not managed by this service", roomName.c_str()));
    return;
  }
  if (userMask.empty()) {
    AnswerNoUserMask(roomName, isSop);
    return;
  }
  // The match may be of either type, so an AOP entry is refused when a SOP entry already covers
  // the mask, and the answer names the type found.
  if (const AutoOpEntry* existing = FindAutoOp(roomName, userMask)) {
    Answer(Format("%s already matches %s entry %s", userMask.c_str(), TypeWord(existing->IsSop()),
                  existing->mask.GetPattern().c_str()));
    return;
  }
  const std::string mask = NormalizeMask(userMask);
  // The cuts need both separators in the normalized mask. For bob!bw@*.org, bang is 3 and at is 6,
  // which gives bob, bw and *.org.
  const std::size_t bang = mask.find('!');
  const std::size_t at = mask.find('@', bang + 1);
  const std::string nick = mask.substr(0, bang);
  const std::string user = mask.substr(bang + 1, at - bang - 1);
  const std::string host = mask.substr(at + 1);

  RegKey autoOps(roomKey, "ChatAutoOp");
  if (autoOps.Create(false) == nullptr) {
    WriteLogText("Couldn't create channel " + roomName + " operators registry key\n");
    return;
  }
  const std::string keyName = NewEntryKeyName(autoOps);
  RegKey entry(autoOps, keyName.c_str());
  // The chain stops at the first write that fails, which can leave a key with only some of its
  // values; the failure path therefore reloads the list too.
  const bool stored = entry.Create(false) != nullptr && entry.SetString("ChatUid", nick) &&
                      entry.SetString("ChatUserid", user) && entry.SetString("ChatHostName", host) &&
                      entry.SetDword("ChatScope", isSop ? 1 : 0);
  if (!stored) {
    // Reporting the entry as added would leave the room's operators
    // believing in an entry the registry does not hold.
    Answer(Format("Could not store %s entry %s for channel %s", TypeWord(isSop), mask.c_str(), roomName.c_str()));
    LoadAutoOps(*room, roomKey);
    return;
  }
  ReportToBoth(Format("%s Added %s %s entry %s", replyNick.c_str(), TypeWord(isSop), roomName.c_str(), mask.c_str()));
  // Advice only, as the entry is already stored. Just '*' counts as a wildcard here, so a host
  // with '?' alone still brings the hint.
  if (host.find('*') == std::string::npos) {
    Answer("If this user has an IP address that changes each time he connects, please delete this entry and add it "
           "back with appropriate wildcards in the hostname/ip address field");
    Answer(" -- failure to do this will prevent this user from being recognized the next time he connects");
  }
  LoadAutoOps(*room, roomKey);
}

void ServiceAgent::DeleteAutoOp(const std::string& roomName, RegKey& roomKey, std::string pattern, bool isSop) {
  if (!IsManagingChannel(roomName)) {
    Answer(Format("Channel %s is not managed by this service", roomName.c_str()));
    return;
  }
  if (pattern.empty()) {
    AnswerNoUserMask(roomName, isSop);
    return;
  }
  const AutoOpEntry* found = FindAutoOp(roomName, pattern);
  if (found == nullptr) {
    Answer(Format("No entry matches  pattern %s", pattern.c_str()));
    return;
  }
  const std::string keyName = found->registryKey;
  RegKey autoOps(roomKey, "ChatAutoOp");
  if (autoOps.Create(false) == nullptr) {
    WriteLogText("Couldn't create channel " + roomName + " operators registry key\n");
    return;
  }
  // In the Windows registry an empty subkey name means the parent itself and a backslash leads to
  // a deeper key, so the name is checked before it is used to delete.
  if (IsSafeKeyName(keyName)) {
    RegKey entry(autoOps, keyName.c_str());
    entry.Delete();
  }
  ReportToBoth(Format("%s deleted %s %s entry %s", replyNick.c_str(), TypeWord(isSop), roomName.c_str(),
                      NormalizeMask(pattern).c_str()));
  LoadAutoOps(*FindChannel(roomName), roomKey);
}
