/*
 * Keeps the state of one user, local or remote, and delivers lines to it, either through the
 * server by connection id or straight to its connection. A user is an entry in a hash table, so a
 * nick change has to carry the table key, the administrator list, the joined rooms and the other
 * server links along with it. Destruction takes the user back out of the server's counters. The
 * last part keeps a bounded history of past nicks, newest first, and follows it from an old nick
 * to a user who is online now.
 */
#include "irc/irc_user.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "irc/command_helpers.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/socket_util.h"

// While this is empty, ChangeNick leaves the rooms out.
IrcUser::ChannelRenameHook IrcUser::channelRenameHook;

IrcUser::IrcUser(const std::string& nickName, HashTable* table, int connId, bool isRemote)
    : HashEntry(nickName, table), nick(nickName), connectionId(connId), remote(isRemote) {
  lastCommandTime.store(Clock::Now());
  server = dynamic_cast<IrcServer*>(GetCurrentServer());
}

IrcUser::IrcUser(const std::string& nickName, HashTable* table, IrcConnection* from)
    : HashEntry(nickName, table), nick(nickName) {
  lastCommandTime.store(Clock::Now());
  connection = from;
  if (from != nullptr) {
    connectionId = from->GetConnectionId();
    server = from->GetIrcServer();
    // Remote means the connection is a server link that has finished registering; a user made
    // before that counts as local.
    remote = from->serverLink != nullptr && from->registered;
  }
  // The cast gives null when the current server is of another type, so the methods below test
  // server before using it.
  if (server == nullptr) server = dynamic_cast<IrcServer*>(GetCurrentServer());
}

// The counters to lower are chosen from the flags and host as they stand now, so whatever changes
// those during the user's life must keep the counters in step. A service agent is counted only as
// such, not among the global or local users.
IrcUser::~IrcUser() {
  if (server != nullptr) {
    if (serviceAgent) {
      server->serviceAgentCount.fetch_sub(1);
    } else if (registered) {
      server->globalUsers.fetch_sub(1);
      if (!remote) {
        server->localUsers.fetch_sub(1);
        if (theIrcConfig().IsOwnDomain(host)) server->ownDomainUsers.fetch_sub(1);
      }
      if (invisible) server->invisibleUsers.fetch_sub(1);
    }
    if (isOperator) server->operatorCount.fetch_sub(1);
  }
  if (isAdmin) theIrcConfig().SetAdminOnline(nick, false);
}

bool IrcUser::Send(Message* message) {
  if (message == nullptr) return false;
  if (server != nullptr) {
    // A remote user's connectionId is the link it came from; an unknown
    // link (id 0) matches no connection and the line is dropped there.
    if (connectionId == 0) return false;
    return static_cast<ServerThread*>(server)->SendTo(connectionId, message);
  }
  if (connection != nullptr) {
    message->AddRef();
    return connection->Queue(message);
  }
  return false;
}

// Counts the real host even when the masked one is displayed. A nick of 5, a user name of 3 and a
// host of 11 characters give 10 + 3 + 11 + 8 = 32.
int IrcUser::GetPrefixLength() const {
  return static_cast<int>(2 * nick.size() + userName.size() + host.size() + 8);
}

bool IrcUser::IsInChannel(const std::string& name) const {
  return std::any_of(joinedChannels.begin(), joinedChannels.end(),
                     [&](const std::string& joined) { return EqualsNoCase(joined, name); });
}

// The name is cut to the limit first, so characters beyond it are never reported as invalid. Names
// of remote users are only cut. Outside style 2, "jo@e x" is kept as "joex" with "@ " reported; a
// name with no allowed character ends up empty.
void IrcUser::SetUserName(const std::string& name) {
  userName = name.substr(0, kUserNameLimit);
  if (remote) return;
  const bool strict = theIrcConfig().netStyle == 2;
  std::string kept;
  std::string invalid;
  for (const char c : userName) {
    const bool allowed = strict ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                   c == '_' || c == '-' || c == '.')
                                : (c != '@' && c != ' ');
    (allowed ? kept : invalid) += c;
  }
  if (invalid.empty()) return;
  userName = kept;
  SendNumericError(this, kErrUserNameChanged, name, invalid, kept);
}

void IrcUser::SetHost(const std::string& newHost) {
  host = newHost;
  maskedHost = MaskHost(newHost);
}

const std::string& IrcUser::GetDisplayHost() const { return theIrcConfig().hideHostNames ? maskedHost : host; }

void IrcUser::SendToOtherLinks(Message* message) const {
  if (server == nullptr) return;
  for (const auto& link : theIrcConfig().serverLinks) {
    if (link->state != kLinkLinked || link->connectionId == 0) continue;
    // The link a remote user came from is skipped, or the line would go back to where it arrived
    // from.
    if (remote && link->connectionId == connectionId) continue;
    static_cast<ServerThread*>(server)->SendTo(link->connectionId, message);
  }
}

bool IrcUser::ChangeNick(const std::string& newNick) {
  if (HashTable* table = GetTable()) {
    if (EqualsNoCase(GetKey(), newNick) && IsInTable()) {
      // Only the case changes: the table would see the entry itself under
      // the new key and refuse, so the entry is put back under its new
      // name instead.
      table->Remove(this);
      SetKey(newNick);
      table->Add(this);
    } else if (!table->Rename(this, newNick)) {
      return false;
    }
  }
  IrcConfig& config = theIrcConfig();
  // The list holds the nick of every user in administrator mode, local or
  // remote; a stale old nick would stay in it for good.
  if (isAdmin) config.RenameAdminOnline(nick, newNick);
  auto message = MakeMessage<PrefixedMessage>("NICK :" + newNick, this);
  if (channelRenameHook) {
    for (const std::string& channel : joinedChannels)
      channelRenameHook(*this, channel, newNick, !channel.empty() && channel[0] == '~' ? nullptr : message.get());
  }
  if (registered && !provisionalNick) {
    // A remote user's connectionId is its link, so sending here would echo the change to that
    // link.
    if (!remote) Send(message.get());
    SendToOtherLinks(message.get());
  }
  // Assigned last, because the steps above still need the old nick.
  nick = newNick;
  return true;
}

bool IrcUser::IsSilencing(const IrcUser* sender) const {
  if (sender == nullptr || IsAdminOperator(sender) || silenceMasks.empty()) return false;
  const std::string identity = sender->nick + "!" + sender->userName + "@" + sender->host;
  return std::any_of(silenceMasks.begin(), silenceMasks.end(),
                     [&](const HostMask& mask) { return mask.Match(identity); });
}

// True if the user's server or any server on its uplink chain lacks services; false when the
// server is not found among the linked ones.
bool IrcUser::IsServerWithoutServices() const {
  const ServerLink* link = theIrcConfig().FindServer(serverName, kScopeAny, kLinkLinked);
  // The uplink chain is a tree path, but a bound keeps a damaged tree from
  // looping under the lock.
  for (int depth = 0; link != nullptr && depth < 10000; ++depth, link = link->uplink)
    if (!link->providesServices) return true;
  return false;
}

// ---------------------------------------------------------------- WHOWAS

namespace {

template <std::size_t N>
void CopyField(char (&field)[N], const std::string& value) {
  // Without a NUL, find gives the largest size_t, so min falls back to the size. "abcdef" into a
  // 4-byte field copies 3 characters and the terminator.
  const std::size_t length = std::min(N - 1, std::min(value.size(), value.find('\0')));
  std::memcpy(field, value.data(), length);
  field[length] = '\0';
}

}  // namespace

void AddWhowasEntry(const std::string& previousNick, const IrcUser& user) {
  AddWhowasEntryAt(previousNick, user, Clock::Now());
}

// Whole hours are compared: with a limit of 2, an entry aged 2 h 59 min stays and one aged 3 h
// goes. The oldest entry is at the back, so pruning can stop at the first one young enough.
void AddWhowasEntryAt(const std::string& previousNick, const IrcUser& user, std::time_t now) {
  auto& history = theIrcConfig().whowasHistory;
  while (!history.empty() && (now - history.back()->time) / 3600 > kWhowasMaxHours) history.pop_back();
  std::unique_ptr<WhowasEntry> entry;
  if (history.size() >= kWhowasLimit) {
    // A full history reuses its oldest record, moved out first so that pop_back does not free it.
    entry = std::move(history.back());
    history.pop_back();
  } else {
    entry = std::make_unique<WhowasEntry>();
  }
  *entry = WhowasEntry{};
  CopyField(entry->previousNick, previousNick);
  CopyField(entry->nick, user.nick);
  CopyField(entry->userName, user.userName);
  CopyField(entry->realName, user.realName);
  CopyField(entry->host, user.host);
  CopyField(entry->serverName, user.serverName);
  entry->time = now;
  history.push_front(std::move(entry));
}

// The newest entry for a nick wins; an empty result means there is none.
std::string FindNewNick(const std::string& nick) {
  for (const auto& entry : theIrcConfig().whowasHistory)
    if (EqualsNoCase(entry->previousNick, nick)) return entry->nick;
  return std::string();
}

// The starting nick itself is not looked up first. With a changed to b and b to c, and only c
// online, two steps find c and a maxSteps of 1 gives null.
IrcUser* FindUserChasing(const std::string& nick, int maxSteps) {
  // The chain depends on the nick alone, so a nick seen twice means a loop
  // that can find nobody new; stopping there answers the same, sooner.
  std::set<std::string> seen;
  std::string current = nick;
  for (int step = 0; step < maxSteps; ++step) {
    current = FindNewNick(current);
    if (current.empty() || !seen.insert(ToLower(current)).second) return nullptr;
    if (auto* user = static_cast<IrcUser*>(UserTable().Find(current))) return user;
  }
  return nullptr;
}
