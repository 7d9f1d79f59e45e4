// NAMES: who is in which room, within what the requester may see, and who
// is in no room the requester can see.
#include <string>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "platform/format.h"
#include "runtime/hash_table.h"

namespace {

// Membership is tested by nick, so a member still sees a private or secret room; a local
// administrator-operator sees it without joining.
bool IsHiddenFrom(const IrcChannel& channel, const IrcUser& requester) {
  return (channel.privateMode || channel.secret) && !channel.IsMember(requester.nick) &&
         !IsLocalAdminOperator(&requester);
}

// Is every room the user is in an existing private or secret one (so that
// nobody outside sees the user in a room)?
bool InNoVisibleChannel(const IrcUser& user) {
  // A user in no room at all skips the loop and passes. A room name missing from the table fails
  // the test, which keeps that user off the "* *" lines.
  for (const std::string& name : user.joinedChannels) {
    const auto* channel = static_cast<const IrcChannel*>(ChanTable().Find(name));
    if (channel == nullptr || !(channel->privateMode || channel->secret)) return false;
  }
  return true;
}

// The users who are in no room the requester can see, as "* *" lines.
void SendUsersWithoutChannel(IrcUser* requester) {
  const std::size_t prefixLength = static_cast<std::size_t>(requester->GetPrefixLength());
  std::string names;
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    const auto* user = static_cast<const IrcUser*>(entry);
    if (user->invisible || user->audience || !user->registered || !InNoVisibleChannel(*user)) continue;
    // The line goes out before the nick that would overflow it, and that nick starts the next one.
    // The emptiness test means a blank line is never sent, even if a single nick exceeds the
    // limit.
    if (!names.empty() && user->nick.size() + names.size() + prefixLength + 5 > kMaxIrcLine) {
      SendNumericReply(requester, kRplNamReply, Format("* * :%s", names.c_str()));
      names.clear();
    }
    if (!names.empty()) names += ' ';
    names += user->nick;
  }
  if (!names.empty()) SendNumericReply(requester, kRplNamReply, Format("* * :%s", names.c_str()));
}

}  // namespace

// False means the room was refused (null, hidden, or a "~" room); true says only that it could be
// listed, even when no member was shown and no line was sent.
bool IrcConnection::SendChannelNames(IrcChannel* channel, IrcUser* requester) {
  if (channel == nullptr || requester == nullptr) return false;
  const std::string& channelName = channel->GetName();
  if (channelName.empty() || channelName[0] == '~') return false;
  if (IsHiddenFrom(*channel, *requester)) return false;
  const bool seesInvisible = channel->IsMember(requester->nick) || IsLocalAdminOperator(requester);
  // Room for everything but the names: for "#chat" and a prefix length of 40 this is 5 + 40 + 9 =
  // 54.
  const std::size_t overhead = channelName.size() + static_cast<std::size_t>(requester->GetPrefixLength()) + 9;
  std::string names;
  for (const ChannelMember* member = FirstMember(channel); member != nullptr; member = NextMember(member)) {
    const IrcUser* user = FindUser(member->GetName());
    if (user == nullptr || user->audience || !user->registered || user->serviceAgent) continue;
    if (user->invisible && !seesInvisible) continue;
    // The length check must measure this text rather than the nick, because this is what gets
    // appended.
    const std::string& shown = member->displayName;
    if (!names.empty() && shown.size() + names.size() + overhead > kMaxIrcLine) {
      SendNumericReply(requester, kRplNamReply, Format("= %s :%s", channelName.c_str(), names.c_str()));
      names.clear();
    }
    if (!names.empty()) names += ' ';
    names += shown;
  }
  if (!names.empty()) SendNumericReply(requester, kRplNamReply, Format("= %s :%s", channelName.c_str(), names.c_str()));
  return true;
}

int IrcConnection::OnNames(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* requester = FindUser(nick);
  if (requester == nullptr) return 0;
  std::string text = WithoutColon(line);
  const std::size_t blank = text.find(' ');
  const std::string list = text.substr(0, blank);
  std::string server;
  if (blank != std::string::npos) {
    server = text.substr(blank + 1);
    StripColon(server);
    server = server.substr(0, server.find(' '));
  }
  // A nonzero result ends the command here; on zero the listing below is answered locally.
  if (!server.empty() && ForwardToServer(requester, server, "NAMES", text, false) != 0) return 0;

  if (list.empty()) {
    for (HashEntry* entry = ChanTable().GetHead(); entry != nullptr; entry = entry->GetListNext())
      SendChannelNames(static_cast<IrcChannel*>(entry), requester);
    SendUsersWithoutChannel(requester);
    SendNumericReply(requester, kRplEndOfNames, "*");
    return 0;
  }

  bool first = true;
  std::size_t start = 0;
  // With "#a,,#b" start goes 0, 3, 4, 7: the empty name at 3 is skipped, and 7 is past the size of
  // 6, which ends the loop.
  while (start <= list.size()) {
    std::size_t end = list.find(',', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    // Only the first name is cut at a colon, so "#a:x" is looked up as "#a".
    if (first) name = name.substr(0, name.find(':'));
    first = false;
    start = end + 1;
    if (name.empty()) continue;
    IrcChannel* channel = FindChannel(name);
    // A hidden room is passed over exactly like an unknown one, so the reply does not reveal that
    // it exists.
    if (channel == nullptr || IsHiddenFrom(*channel, *requester)) continue;
    SendChannelNames(channel, requester);
  }
  // Sent once for the whole list, even when no name in it produced a line.
  SendNumericReply(requester, kRplEndOfNames, list);
  return 0;
}
