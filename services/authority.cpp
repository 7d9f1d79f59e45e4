// How a user proves a claim to the agent (IDENTIFY of a nick or a room) and
// who may act on a registered room (SOP authority).
#include "irc/access_entries.h"
#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/nicknames.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/reg_key.h"
#include "services/agent_text.h"
#include "services/service_agent.h"

namespace {

// As long as a refused OPER keeps its sender waiting.
constexpr std::time_t kPasswordPauseSeconds = 2;

// Without a '!' find gives npos, and the whole prefix is taken as the nick.
std::string NickOf(const std::string& prefix) { return prefix.substr(0, prefix.find('!')); }

// Whether prefix's nick is owned by its user, for entries that name no
// host. REQUIRES: the state lock.
bool OwnedNick(const std::string& nick) {
  const IrcUser* user = FindUser(nick);
  return user != nullptr && OwnsNick(*user);
}

}  // namespace

void ServiceAgent::Answer(const std::string& text) { SendLine("PRIVMSG " + replyNick + " :" + text); }

void ServiceAgent::ReportToBoth(const std::string& text) {
  Answer(text);
  Report(text);
}

// Keys are lower-cased here and in NotePasswordRefused, so changing the case of a nick does not
// escape the pause. A refusal at second 100 stores 102: the sender is paused at 101 and free at
// 102, when the ended entry is erased.
bool ServiceAgent::IsPasswordPaused(const std::string& sender) {
  const auto found = passwordPauses.find(ToLower(sender));
  if (found == passwordPauses.end()) return false;
  if (found->second > Clock::Now()) return true;
  passwordPauses.erase(found);
  return false;
}

void ServiceAgent::NotePasswordRefused(const std::string& sender) {
  const std::time_t now = Clock::Now();
  // Ended pauses go first, so that the map stays as small as the senders
  // who are guessing right now.
  for (auto it = passwordPauses.begin(); it != passwordPauses.end();)
    it = it->second <= now ? passwordPauses.erase(it) : std::next(it);
  passwordPauses[ToLower(sender)] = now + kPasswordPauseSeconds;
}

// Proves the sender's current nick; a claim to another nick is dropped without an answer. The
// state lock is exclusive because a match deletes the enforcement entry and changes the shared
// user and nick records.
void ServiceAgent::IdentifyNick(const std::string& nick, const std::string& password) {
  if (!EqualsNoCase(senderNick, nick)) return;
  // Checked before the password is compared, so during a pause even the right one has no effect.
  if (IsPasswordPaused(senderNick)) return;
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  auto* entry = static_cast<NickEnforcement*>(config.GetNickEnforcementTable().Find(senderNick));
  auto* record = static_cast<RegisteredNick*>(config.GetRegisteredNickTable().Find(senderNick));
  if (entry == nullptr && record == nullptr) return;
  // An enforcement entry takes precedence over the registered record. Both references may point
  // into entry, so neither may be read after it is deleted below.
  const std::string& name = entry != nullptr ? entry->GetName() : record->nick;
  const std::string& expected = entry != nullptr ? entry->password : record->password;
  if (password != expected) {
    SendLine("challenge " + name + " " + expected + " Password mismatch");
    if (const IrcUser* user = FindUser(senderNick); user != nullptr && config.audit)
      LogLine("BADNICKPASS %s %s", user->nick.c_str(), user->host.c_str());
    NotePasswordRefused(senderNick);
    return;
  }
  // Ends the warnings and the KILL that EnforceNicknames would send. The pointer is null when just
  // a record was found, which delete accepts.
  delete entry;
  if (record == nullptr) return;
  record->SetLastUsed(Clock::Now());
  IrcUser* user = FindUser(nick);
  if (user == nullptr) return;
  if (user->nickConflict) {
    user->nickConflict = false;
    user->nickConflictPassword.clear();
  }
  // A user who identifies again gets a fresh last-use time but no second SETOPER.
  if (user->identified) return;
  user->identified = true;
  std::string line;
  if (record->ircOp && !user->isOperator) line = "SETOPER " + record->nick + " +OPER";
  // Replaces the line above when both apply, so a record with both flags sends +ADMIN alone.
  if (record->admin && !IsServerAdministrator(user)) line = "SETOPER " + record->nick + " +ADMIN";
  if (!line.empty()) SendLine(line);
}

// Accepts either of the room's two passwords. The SOP one marks the member as identified, which
// HasSopAuthority later honours, and gives operator status; the AOP one gives operator status
// alone.
void ServiceAgent::IdentifyChannel(const std::string& roomName, const std::string& password) {
  RegisteredChannel* room = FindChannel(roomName);
  if (room == nullptr) {
    Answer(Format("Channel %s not defined", roomName.c_str()));
    return;
  }
  if (!room->agentInRoom) {
    Answer(Format("Not managing channel %s", roomName.c_str()));
    return;
  }
  if (IsPasswordPaused(senderNick)) {
    // The same answer as for a wrong password, even if this one is right. The refusal is not noted
    // again, so trying during a pause does not lengthen it.
    Answer(Format("Your password did not match the password for %s", roomName.c_str()));
    return;
  }
  const std::string modeLine =
      Format("MODE %s +o %s %i", roomName.c_str(), senderNick.c_str(), static_cast<int>(room->timestamp));
  {
    // The member's flag is the IRC record's: written under the lock held
    // exclusively, like every change of a shared record.
    TableLockGuard guard(&UserTable(), kLockExclusive);
    guard.Acquire();
    // The leading :: selects the IRC server's channel look-up; the member function of the same
    // name finds the agent's RegisteredChannel.
    IrcChannel* channel = ::FindChannel(roomName);
    if (channel == nullptr) {
      guard.Release();
      Answer(Format("Channel %s no longer being managed", roomName.c_str()));
      return;
    }
    ChannelMember* member = channel->GetMember(senderNick);
    if (member == nullptr) {
      guard.Release();
      Answer(Format("You are not a currently in channel %s", roomName.c_str()));
      return;
    }
    // An empty stored password means none is set; without this test an empty argument would match
    // it.
    if (!room->sopPassword.empty() && password == room->sopPassword) {
      member->sopIdentified = true;
      // Released before the registry write in TouchJoinTime, so that other threads do not wait for
      // the store to get the state lock.
      guard.Release();
      SendLine(modeLine);
      TouchJoinTime(*room, Clock::Now());
      return;
    }
  }
  if (!room->aopPassword.empty() && password == room->aopPassword) {
    SendLine(modeLine);
    return;
  }
  NotePasswordRefused(senderNick);
  Answer(Format("Your password did not match the password for %s", roomName.c_str()));
}

// Authority comes from an SOP entry, from being an administrator on this server, or from having
// identified with the SOP password. An administrator behind a link counts too, unless the room
// exists and is protectedRegistered.
bool ServiceAgent::HasSopAuthority(const std::string& roomName, const std::string& prefix) {
  const std::string nick = NickOf(prefix);
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  // OwnedNick needs the state lock, so this must stay after Acquire.
  if (const AutoOpEntry* entry = FindAutoOp(roomName, prefix, OwnedNick(nick)); entry != nullptr && entry->IsSop())
    return true;
  const IrcUser* user = FindUser(nick);
  if (IsServerAdministrator(user) && !user->remote) return true;
  const IrcChannel* channel = ::FindChannel(roomName);
  if (channel != nullptr) {
    const ChannelMember* member = channel->GetMember(nick);
    if (member != nullptr && member->sopIdentified) return true;
  }
  // IsServerAdministrator is false for a null user, so user is not dereferenced then.
  if (IsServerAdministrator(user) && user->remote) return channel == nullptr || !channel->protectedRegistered;
  return false;
}

// True when administrator status is the sole ground for authority. The grounds HasSopAuthority
// accepts besides it are tested first and give false: an administrator with an SOP entry passes
// there but not here.
bool ServiceAgent::HasOnlyAdminAuthority(const std::string& roomName, const std::string& prefix) {
  const std::string nick = NickOf(prefix);
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  if (const AutoOpEntry* entry = FindAutoOp(roomName, prefix, OwnedNick(nick)); entry != nullptr && entry->IsSop())
    return false;
  const IrcUser* user = FindUser(nick);
  const IrcChannel* channel = ::FindChannel(roomName);
  if (channel != nullptr) {
    const ChannelMember* member = channel->GetMember(nick);
    if (member != nullptr && member->sopIdentified) return false;
  }
  if (!IsServerAdministrator(user)) return false;
  if (!user->remote) return true;
  return channel == nullptr || !channel->protectedRegistered;
}

// Widens host in place to a mask; on false it is left unchanged.
bool ServiceAgent::MakeHostMask(std::string& host) {
  if (host.empty()) return false;
  std::vector<std::string> labels;
  for (std::size_t pos = 0; pos <= host.size();) {
    // The min turns "no more dots" into the end of the text, so the last label is taken and the
    // loop ends. Empty labels are skipped: "a..b" gives two.
    const std::size_t dot = std::min(host.find('.', pos), host.size());
    if (dot > pos) labels.push_back(host.substr(pos, dot - pos));
    pos = dot + 1;
  }
  if (host[0] >= '0' && host[0] <= '9') {
    if (labels.size() != 4) return false;
    host = labels[0] + "." + labels[1] + "." + labels[2] + ".*";
    return true;
  }
  // Two labels are refused because example.org would become *.org, covering a whole top-level
  // domain. With three or more the first is replaced: a.b.example.org becomes *.b.example.org.
  if (labels.size() <= 2) return false;
  std::string mask = "*";
  for (std::size_t i = 1; i < labels.size(); ++i) mask += "." + labels[i];
  host = mask;
  return true;
}
