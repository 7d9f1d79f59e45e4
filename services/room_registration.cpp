// SERVICES REGISTER and DROP of a room: the room's key below ChatChans (with
// the registrant's SOP entry), after which the agent reloads its rooms and
// lets the arbitration take up or let go of the room.
#include <algorithm>
#include <memory>
#include <random>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/registered_nick.h"
#include "irc/registry_values.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"
#include "services/agent_text.h"
#include "services/service_agent.h"

namespace {

// Both commands change the registry first and then run LoadChannels and SyncChannels in that
// order, so the agent's records follow from what was stored and are not edited here.
// RegisterChannel checks the loaded records, then the IRC server's room and user records under the
// shared user-table lock, and last the registry itself, before it writes the key. DropChannel
// deletes from the innermost keys outwards and judges its success by whether the reloaded records
// still hold the room.
constexpr std::time_t kSecondsPerHour = 3600;
constexpr std::time_t kSecondsPerDay = 86400;
// An unregistered room this many whole days old may be a registration
// that another server still remembers.
constexpr std::time_t kOldRoomDays = 2;
// DROP gives up on a ChatAutoOp key after this many entries.
constexpr int kMostAutoOpKeys = 1002;

// A name the loader would take: it skips names with control characters,
// and one registered like that would never be managed.
bool HasControlCharacter(const std::string& name) {
  return std::any_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// Gives 0 to 998 from a generator seeded once, at the first call. Numbers can repeat, so a key
// name built from one still goes through FreeSubKeyName.
int AutoOpNumber() {
  static std::minstd_rand generator(static_cast<unsigned>(Clock::NowMs()));
  return static_cast<int>(generator() % 999);
}

// Is a sub-key of chans already the registration of room (any case)?
bool RegistryHoldsRoom(RegKey& chans, const std::string& room) {
  bool found = false;
  ForEachSubKey(chans, [&](const std::string& keyName) {
    // A hit does not stop the walk; without this return a later key with another name would set
    // found back to false.
    if (found) return;
    RegKey roomKey(chans, keyName.c_str());
    if (roomKey.Open() == nullptr) return;
    std::string name;
    ReadText(roomKey, "ChatUid", name);
    found = EqualsNoCase(name, room);
  });
  return found;
}

}  // namespace

void ServiceAgent::RegisterChannel(const std::string& room, const std::string& aopPassword,
                                   const std::string& sopPassword) {
  if (FindChannel(room) != nullptr) {
    Answer(Format("Channel %s already registered", room.c_str()));
    return;
  }
  // SOP authority waives the room limit and the need to be an operator of an existing room, but
  // not the administrator check made when users may not register rooms.
  const bool sop = HasSopAuthority(room, senderMask);
  IrcConfig& config = theIrcConfig();
  const std::string& server = config.GetServerName();
  const std::time_t now = Clock::Now();

  std::unique_ptr<RegKey> root(OpenConfigKey());
  {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    // Null when the server has no such room; the checks on its state are then skipped. The record
    // may be read only while the guard is held, and the refusals sent through Answer release it
    // first.
    const IrcChannel* channel = ::FindChannel(room);
    if (!config.allowUserRegisteredRooms && !config.IsAdminOnline(replyNick)) {
      if (IrcUser* user = FindUser(replyNick); user != nullptr) {
        SendNumericError(user, 489, room);
      } else {
        guard.Release();
        Answer(Format("You must be a server administrator to register %s on %s", room.c_str(), server.c_str()));
      }
      return;
    }
    if (!sop && static_cast<std::int64_t>(channels.size()) >= config.maxRegisteredRooms) {
      guard.Release();
      Answer("The limit for User-Registered Channels has been reached");
      return;
    }
    if (channel != nullptr && !sop && !channel->IsOperator(senderNick)) {
      guard.Release();
      Answer(Format("To take over %s, you must be a Room Moderator (channel operator) already or an Administrator",
                    room.c_str()));
      return;
    }
    if (!IsValidChannelName(room) || room.find(',') != std::string::npos || HasControlCharacter(room)) {
      guard.Release();
      Answer(Format("Invalid name: %s", room.c_str()));
      return;
    }
    if (root->Create(false) == nullptr) return;
    if (channel != nullptr && channel->registeredChannel) {
      // Copied out because channel must not be read once the guard is released.
      const std::string manager = channel->managerServer;
      const bool unmanaged = channel->agentCount == 0;
      const std::time_t left = channel->agentLeftTime;
      guard.Release();
      Answer(Format("%s is already registered on %s", room.c_str(), manager.c_str()));
      if (unmanaged) {
        // Whole hours, rounded down: 5400 seconds give 1. A leaving time of 0 is reported as 0
        // hours instead of the time since 1970.
        const int hours = left == 0 ? 0 : static_cast<int>((now - left) / kSecondsPerHour);
        Answer(Format("%s has currently been unmanaged for %i hours", room.c_str(), hours));
        Answer(
            Format("To be cleaned up, %s must be unmanaged for at least %i hours, and it must be empty. "
                   "Recommend you have an Administrator set a key (+k) and kick all its users",
                   room.c_str(), static_cast<int>(config.unmanagedHours)));
      }
      return;
    }
    // Whole days count: an age of 172799 seconds is 1 day and passes, 172800 is 2 and is refused.
    // A negative timestamp is refused whatever the time.
    if (channel != nullptr &&
        (channel->channelTimestamp < 0 || (now - channel->channelTimestamp) / kSecondsPerDay >= kOldRoomDays)) {
      guard.Release();
      Answer(Format("%s may have been previously registered. you must wait until it is deleted.", room.c_str()));
      Answer(
          Format("To be deleted, all of its users must leave %s, so that it is empty. Recommend you have an "
                 "administrator set a key (+k) and kick all users",
                 room.c_str()));
      return;
    }
  }

  RegKey chans(*root, "ChatChans");
  if (chans.Create(false) == nullptr) return;
  // FindChannel above knows only the loaded records; this also finds a key added since the last
  // load or one the loader skipped.
  if (RegistryHoldsRoom(chans, room)) {
    Answer(Format("Channel %s is already registered", room.c_str()));
    return;
  }
  // Two rooms registered within one second would share "RC<now>", and the
  // second would overwrite the first.
  RegKey roomKey(chans, FreeSubKeyName(chans, Format("RC%ld", long(now))).c_str());
  // The chain stops at the first failed write. ChatJoinTime is left out, so LoadChannels stamps it
  // when it reads the new key.
  const bool written = roomKey.Create(false) != nullptr && roomKey.SetString("ChatUid", room) &&
                       roomKey.SetString("ChatMode", "+tn") && roomKey.SetString("ChatTopic", " ") &&
                       roomKey.SetString("ChatChanCreator", senderMask) &&
                       roomKey.SetString("ChatAopPass", aopPassword) && roomKey.SetString("ChatSopPass", sopPassword) &&
                       roomKey.SetDword("ChatChanTime", static_cast<DWORD>(now));
  if (!written) {
    WriteBareLogLine("Couldn't create channel " + room + " channel registry key");
    // A half-written key would otherwise be loaded as a registered room once its ChatUid was
    // stored.
    roomKey.Delete();
    return;
  }
  ReportToBoth(Format("%s Registered %s ", replyNick.c_str(), room.c_str()));

  // With a SOP password the registrant gains access through IDENTIFY and no entry is written;
  // without one, an SOP entry made from the registrant's own mask takes its place.
  if (!sopPassword.empty()) {
    Answer(
        Format("To gain SOP access (and channel ops status), join the channel and issue /msg services IDENTIFY "
               "%s %s",
               room.c_str(), sopPassword.c_str()));
  } else {
    const std::size_t bang = senderMask.find('!');
    const std::string nick = senderMask.substr(0, bang);
    bool nickRegistered = false;
    {
      TableLockGuard guard(&UserTable(), kLockShared);
      guard.Acquire();
      nickRegistered = config.GetRegisteredNickTable().Find(nick) != nullptr;
    }
    std::string user = "*";
    std::string host;
    if (!nickRegistered) {
      const std::string rest = bang == std::string::npos ? std::string() : senderMask.substr(bang + 1);
      const std::size_t at = rest.find('@');
      user = rest.substr(0, at);
      host = at == std::string::npos ? std::string() : rest.substr(at + 1);
      MakeHostMask(host);
    }
    RegKey autoOps(roomKey, "ChatAutoOp");
    if (autoOps.Create(false) != nullptr) {
      RegKey entry(autoOps, FreeSubKeyName(autoOps, Format("AO%ld%d", long(now), AutoOpNumber())).c_str());
      if (entry.Create(false) != nullptr) {
        entry.SetString("ChatUid", nick);
        entry.SetString("ChatUserid", user);
        entry.SetString("ChatHostName", host);
        entry.SetDword("ChatScope", 1);
      }
    }
  }
  // The load has to come first, as it creates the record that SyncChannels works with.
  LoadChannels();
  SyncChannels();
}

void ServiceAgent::DropChannel(const std::string& room) {
  RegisteredChannel* record = FindChannel(room);
  if (record == nullptr) {
    Answer(Format("channel %s is not registered", room.c_str()));
    return;
  }
  if (!HasSopAuthority(room, senderMask)) {
    Answer("You do not have authority to drop this registered channel");
    Answer("You should join the channel and IDENTIFY, or contact a server administrator");
    return;
  }
  std::unique_ptr<RegKey> root(OpenConfigKey());
  // A failure gets no answer here: the handle test below skips the deletion, the reload keeps the
  // record, and the check at the end reports it.
  root->OpenForWrite();
  // Made once the root is open: a sub-key takes its parent's handle as it
  // is when the object is made.
  RegKey chans(*root, "ChatChans");
  if (root->handle != nullptr && chans.OpenForWrite() != nullptr) {
    RegKey roomKey(chans, record->registryKey.c_str());
    if (!IsSafeKeyName(record->registryKey) || roomKey.OpenForWrite() == nullptr) {
      Answer(Format("Channel %s is no longer managed", room.c_str()));
      return;
    }
    RegKey autoOps(roomKey, "ChatAutoOp");
    if (autoOps.Create(false) != nullptr) {
      for (int deleted = 0; deleted < kMostAutoOpKeys; ++deleted) {
        // The index stays 0 because each deletion moves the remaining keys up. A key that resists
        // would come back every time, hence the break.
        const std::string name = autoOps.EnumSubKey(0);
        if (name.empty()) break;
        RegKey entry(autoOps, name.c_str());
        if (!entry.Delete()) {
          Report(Format("Must delete channel %s using sqlite3 on the registry store file", room.c_str()));
          break;
        }
      }
    }
    autoOps.Delete();
    roomKey.Delete();
  }
  LoadChannels();
  SyncChannels();
  // The reload tells whether the registration is really gone: a key that
  // resisted deletion (or a registry that could not be opened) keeps it.
  const bool kept =
      std::any_of(channels.begin(), channels.end(), [&](const auto& each) { return each.get() == record; });
  // record may have been destroyed by now, so after the reload it is compared as an address and
  // not read.
  if (kept) {
    Answer(Format("Channel %s could not be deleted", room.c_str()));
    return;
  }
  ReportToBoth(Format("%s Deleted registered channel %s", replyNick.c_str(), room.c_str()));
}
