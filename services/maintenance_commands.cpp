// EXPLAIN, USERMASK, GHOST and RESET, and the kick of users who claimed a
// room's operator status while holding a nick they had not proven.
#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "platform/local_time.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "services/agent_text.h"
#include "services/service_agent.h"

// Explains, repairs and enforces who holds a room or a nickname. The commands take the requester
// from senderNick or senderMask, check authority before they change or disclose anything
// protected, and reply through Answer; kills, kicks and mode changes go out as IRC lines through
// SendLine. The agent's own room list supplies the registered rooms, while users, live channels
// and nickname records come from the IRC server's tables and are used under the UserTable lock,
// exclusive only where a mask list changes.
void ServiceAgent::CmdExplain(const std::string& roomName, std::string userMask) {
  userMask = TrimTrailingWhite(userMask);
  const std::string server = AgentServerName();
  if (roomName.empty()) {
    Answer("No channel passed to explain command. Please specify channel name");
    return;
  }
  // Without a mask only the room's status is told, so this branch comes before the authority check
  // and is open to everyone.
  if (userMask.empty()) {
    const RegisteredChannel* room = FindChannel(roomName);
    if (room == nullptr) {
      Answer(Format("Channel %s not registered on %s", roomName.c_str(), server.c_str()));
    } else if (room->agentInRoom) {
      Answer(Format("Server %s is currently managing %s. Use EXPLAIN %s <nick!userid@hostname> for info on a "
                    "particular user",
                    server.c_str(), roomName.c_str(), roomName.c_str()));
    } else if (!room->conflictingAgent.empty()) {
      Answer(Format("Server %s on %s is currently managing %s. His time: %s -- our time; %s",
                    room->conflictingAgent.c_str(), room->conflictingServer.c_str(), roomName.c_str(),
                    platform::FormatLocalTime(room->conflictingTimestamp, "%m/%d/%y %H:%M:%S").c_str(),
                    platform::FormatLocalTime(room->timestamp, "%m/%d/%y %H:%M:%S").c_str()));
    } else {
      Answer(Format("Server %s is not currently managing %s", server.c_str(), roomName.c_str()));
    }
    return;
  }
  if (!HasSopAuthority(roomName, senderMask)) {
    Answer("You must be a SOP or admin authority to explain");
    Answer("You should join the channel and IDENTIFY, or contact a server administrator");
    return;
  }
  // A missing separator leaves a part empty, and the usage line follows. For bob!bw there is no
  // '@': the length computed from npos is huge, substr stops at the end, user is bw and host stays
  // empty.
  const std::size_t bang = userMask.find('!');
  const std::size_t at = bang == std::string::npos ? std::string::npos : userMask.find('@', bang + 1);
  const std::string nick = userMask.substr(0, bang);
  const std::string user = bang == std::string::npos ? std::string() : userMask.substr(bang + 1, at - bang - 1);
  const std::string host = at == std::string::npos ? std::string() : userMask.substr(at + 1);
  if (nick.empty() || user.empty() || host.empty()) {
    Answer("EXPLAIN error: usage: EXPLAIN <channel-name> <nick!userid@hostname>");
    return;
  }
  // agentInRoom is not required here, so the entries of a room that another agent holds can be
  // explained too.
  const RegisteredChannel* room = FindChannel(roomName);
  if (room == nullptr) {
    Answer(Format("Channel %s is not registered on %s", roomName.c_str(), server.c_str()));
    return;
  }
  bool any = false;
  for (const auto& entry : room->autoOps) {
    if (!EqualsNoCase(entry->nick, nick)) continue;
    any = true;
    const std::string userText =
        HostMask(entry->userId).Match(user)
            ? std::string()
            : Format("Userid Mismatch(Yours:%s Defined:%s)", user.c_str(), entry->userId.c_str());
    const std::string hostText =
        HostMask(entry->host).Match(host)
            ? std::string()
            : Format("Hostname Mismatch(Yours:%s Defined:%s)", host.c_str(), entry->host.c_str());
    const char* scope = entry->IsSop() ? "SOP" : "AOP";
    const std::string& mask = entry->mask.GetPattern();
    if (userText.empty() && hostText.empty())
      Answer(Format("%s %s Matched", scope, mask.c_str()));
    else
      Answer(Format("%s %s %s %s", scope, mask.c_str(), userText.c_str(), hostText.c_str()));
  }
  if (!any) Answer(Format("%s No entries defined for nick %s", roomName.c_str(), nick.c_str()));
}

// The lock is exclusive because the record's mask list may change, and it is taken before the
// lookup so that the record stays valid while it is used.
void ServiceAgent::CmdUserMask(const std::string& nick, const std::string& verb, const std::string& mask) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(nick));
  if (record == nullptr) {
    Answer(Format("Nickname %s is not registered", nick.c_str()));
    return;
  }
  const IrcUser* requester = FindUser(senderNick);
  if (requester == nullptr) return;
  // Holding the nick proves nothing by itself: a mask added by whoever sits
  // on it unproven would own the nick from then on.
  const bool owner = EqualsNoCase(senderNick, nick) && OwnsNick(*requester);
  if (!owner && !IsServerAdministrator(requester)) {
    Answer(Format("You cannot %s usermasks from %s unless your nickname is %s (or you are a server administrator on "
                  "%s)",
                  verb.c_str(), nick.c_str(), nick.c_str(), config.GetServerName().c_str()));
    return;
  }
  // The list's size tells a duplicate (or a missing mask) from a registry
  // write that failed, after which the change still holds in memory.
  const std::size_t before = record->hostMasks.size();
  // With two masks before, a size of three means added and a size still at two means the mask was
  // there already; DEL reads the drop in the same way.
  if (EqualsNoCase(verb, "ADD")) {
    record->AddHostMask(mask, true);
    Answer(Format(record->hostMasks.size() > before
                      ? "%s has been added to user@hostname masks for registered nickname %s"
                      : "%s is already a user@hostname mask for registered nickname %s",
                  mask.c_str(), nick.c_str()));
  } else if (EqualsNoCase(verb, "DEL")) {
    record->RemoveHostMask(mask, true);
    Answer(Format(record->hostMasks.size() < before
                      ? "%s has been deleted from user@hostname masks for registered nickname %s"
                      : "%s is not a user@hostname mask for registered nickname %s",
                  mask.c_str(), nick.c_str()));
  } else {
    // The record is no longer needed, so the help runs without holding up the tables.
    guard.Release();
    Answer(Format("Unknown %s verb: %s  -- HELP for %s:", "USERMASK", verb.c_str(), "USERMASK"));
    ShowHelp("PRIVMSG", "USERMASK");
  }
}

void ServiceAgent::CmdGhost(const std::string& nick, const std::string& password) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  const auto* record = static_cast<const RegisteredNick*>(config.GetRegisteredNickTable().Find(nick));
  if (record == nullptr) {
    Answer(Format("Nickname %s is not registered", nick.c_str()));
    return;
  }
  const IrcUser* requester = FindUser(senderNick);
  const std::string refusal =
      Format("Password incorrect.  You cannot kill a ghost unless you provide the correct password (or you are a "
             "server administrator on %s)",
             config.GetServerName().c_str());
  // Administrators skip both the pause and the password. For others the pause is tested first, so
  // even the right password is refused while it lasts, with the same text as a wrong one.
  if (!IsServerAdministrator(requester)) {
    // A sender still paused after a wrong password learns nothing new.
    if (IsPasswordPaused(senderNick)) {
      if (requester != nullptr) Answer(refusal);
      return;
    }
    if (password != record->password) {
      // A sender missing from the user table gets no answer, and the wrong password is not noted
      // against the name.
      if (requester == nullptr) return;
      NotePasswordRefused(senderNick);
      Answer(refusal);
      return;
    }
  }
  // Tested only after authority is settled, so a refused sender is not told whether the nickname
  // is signed on.
  if (FindUser(nick) == nullptr) {
    Answer(Format("%s is not currently signed on", nick.c_str()));
    return;
  }
  SendLine(Format("KILL %s :Ghost(issued by %s)", nick.c_str(), senderNick.c_str()));
}

void ServiceAgent::CmdReset(const std::string& roomName, const std::string& password, const std::string& commentIn) {
  // Drops the one colon that marks a trailing IRC parameter: ":spring clean" becomes "spring
  // clean".
  const std::string comment = commentIn.empty() || commentIn[0] != ':' ? commentIn : commentIn.substr(1);
  RegisteredChannel* room = FindChannel(roomName);
  if (room == nullptr || !room->agentInRoom) {
    Answer(Format("This service is not currently managing %s", roomName.c_str()));
    return;
  }
  // An empty SOP password means none is set; without the first test, a RESET with no password
  // would match it.
  const bool passwordRight = !room->sopPassword.empty() && password == room->sopPassword;
  const bool authority = HasSopAuthority(roomName, senderMask);
  if (!passwordRight && !authority) {
    Answer("You must have SOP privileges in order to perform this action");
    if (room->sopPassword.empty())
      Answer(Format("There is no SOP password defined for registered channel %s. Contact a server administrator",
                    roomName.c_str()));
    return;
  }
  // Operators are told only when administrator rights alone opened the room, not when the SOP
  // password was right.
  if (!passwordRight && HasOnlyAdminAuthority(roomName, senderMask))
    SendLine(Format("WALLOPS :AdminOper %s used SERVICES RESET %s", senderNick.c_str(), roomName.c_str()));
  room->modeString = "+r";
  SendChannelModes(*room);
  // The old topic must be saved before the clear, and the clear must come before the send, which
  // works from the room's record.
  room->previousTopic = room->topic;
  room->topic.clear();
  SendChannelTopic(*room);
  SendLine(Format("MODE %s -b -", room->name.c_str()));
  {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    // The leading :: picks the IRC server's live channel with its members; the agent's own
    // FindChannel returns the registration record. The agent is left out of the kicks so that it
    // stays in the room.
    if (const IrcChannel* channel = ::FindChannel(room->name)) {
      const std::string tail = comment.empty() ? std::string() : " (" + comment + ")";
      for (const ChannelMember* member = FirstMember(channel); member != nullptr; member = NextMember(member))
        if (member->GetName() != ownNick)
          SendLine(Format("KICK %s %s :Resetting Channel%s", room->name.c_str(), member->GetName().c_str(),
                          tail.c_str()));
    }
  }
  const std::string text = Format("%s RESET %s", replyNick.c_str(), roomName.c_str());
  Answer(text);
  // If the reply already went to the diagnostics channel, a report would show the same line there
  // twice.
  if (replyNick != GetServicesDiagnosticsChannel()) Report(text);
}

void ServiceAgent::KickOpsAfterNickConflict(const std::string& nick) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  // A sender that is a linked server other than this one ends the check, and nobody is kicked.
  if (senderNick != config.GetServerName() && config.FindServer(senderNick, kScopeAny, kLinkLinked) != nullptr) return;
  const IrcUser* user = FindUser(nick);
  if (user == nullptr) return;
  for (const std::string& roomName : user->joinedChannels) {
    if (!IsManagingChannel(roomName)) continue;
    const IrcChannel* channel = ::FindChannel(roomName);
    const ChannelMember* member = channel != nullptr ? channel->GetMember(nick) : nullptr;
    // Only members whose autoOp flag is set are kicked; in the same room, a user without it stays.
    if (member == nullptr || !member->autoOp) continue;
    SendLine(Format("KICK %s %s :Services(%s) has determined that you may have attempted to hack ops",
                    roomName.c_str(), nick.c_str(), ownNick.c_str()));
  }
}
