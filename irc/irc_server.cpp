#include "irc/irc_server.h"

#include <map>
#include <mutex>
#include <set>

#include "irc/command_helpers.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/message.h"
#include "runtime/process_settings.h"

namespace {
constexpr std::time_t kAutoConnectSpacing = 55;
constexpr std::time_t kConnectingGiveUp = 180;

// Link records given to outgoing connections as their int context. A context
// is only ever turned back into a pointer that is then checked against the
// configured links under the IRC state lock before it is used.
std::mutex contextLock;
std::map<int, ServerLink*>& Contexts() {
  static std::map<int, ServerLink*> contexts;
  return contexts;
}
std::map<ServerLink*, int>& ContextIds() {
  static std::map<ServerLink*, int> ids;
  return ids;
}

// The closing ERROR to the local user of a connection that is about to be
// closed. REQUIRES the IRC state lock held exclusively.
void SendClosingLinkTo(int connectionId) {
  // Queued before the close is asked for: a closing connection takes no
  // more output, so the exit that follows on it could not tell the user.
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    auto* user = static_cast<IrcUser*>(entry);
    if (user->remote || user->connectionId != connectionId) continue;
    auto closing = MakeMessage<Message>(ClosingLinkLine(*user));
    user->Send(closing.get());
    return;
  }
}

}  // namespace

// ---------------------------------------------------------------- meters

StatPeriodAverage::StatPeriodAverage() : windowEnd(Clock::Now()) {}

void StatPeriodAverage::Add(double value) { AddAt(value, Clock::Now()); }

void StatPeriodAverage::AddAt(double value, std::time_t now) {
  if (now >= windowEnd) {
    count = 0;
    sum = 0;
    windowEnd += period;
  }
  StatAverage::Add(value);
}

// ---------------------------------------------------------------- server

IrcServer::IrcServer(const std::string& name) : ServerThread(name) {
  for (int i = 0; i < 4; ++i) {
    ownDomainMeters[i].SetPeriod(kMeterWindows[i]);
    localUserMeters[i].SetPeriod(kMeterWindows[i]);
    connectionMeters[i].SetPeriod(kMeterWindows[i]);
  }
  // Built before any connection of this server can exist.
  IrcConnection::GetStateTable();
  InstallChannelRenameHook();
  {
    TableLockGuard users(&UserTable(), kLockExclusive);
    users.Acquire();
    TableLockGuard rooms(&ChanTable(), kLockExclusive);
    rooms.Acquire();
    UserTable().Init();
    ChanTable().Init();
  }
  IrcServerHooks hooks;
  hooks.disconnect = [this](int connectionId) { Disconnect(connectionId); };
  hooks.setRotationSlot = [this](int slot) { rotationSlot.store(slot); };
  hooks.setRotationLimit = [this](int limit) { rotationLimit.store(limit); };
  hooks.checkKillLines = [this](IrcConfig& config) {
    // A user that several lines match is told once, by the first of them.
    std::set<int> told;
    ApplyKillLines<IrcUser>(config, UserTable(), [this, &told](int connectionId) {
      if (told.insert(connectionId).second) SendClosingLinkTo(connectionId);
      Disconnect(connectionId);
    });
  };
  theIrcConfig().Load(this, std::move(hooks));
}

IrcServer::~IrcServer() {
  // The connections go first: their exits still read the tables.
  Shutdown(30);
  if (Settings().debug.load()) {
    std::string users;
    std::string rooms;
    UserTable().GetStats(users);
    ChanTable().GetStats(rooms);
    Log(kLogDebug, "UserTable: %s", users.c_str());
    Log(kLogDebug, "ChanTable: %s", rooms.c_str());
  }
  TableLockGuard usersGuard(&UserTable(), kLockExclusive);
  usersGuard.Acquire();
  theIrcConfig().Clear();
  TableLockGuard roomsGuard(&ChanTable(), kLockExclusive);
  roomsGuard.Acquire();
  ChanTable().Clear();
  UserTable().Clear();
  if (theIrcConfig().server == this) theIrcConfig().server = nullptr;
}

Connection* IrcServer::CreateConnection(int) { return new IrcConnection(); }

Connection* IrcServer::CreateConnection(int, int context) { return new IrcConnection(context); }

std::uint16_t IrcServer::GetDefaultPort() {
  rotationSlot.store(0);
  OnHousekeeping();
  return 6667;
}

int IrcServer::GetMaxListeners() { return Settings().isWindowsNT ? 25 : 10; }

void IrcServer::OnHousekeeping() {
  SetHousekeeping(10);
  // The calls made while the server starts (port, settings) only arm the
  // timer; the first real pass comes with the first tick.
  if (startTime.load() == 0) return;
  housekeepingPasses.fetch_add(1);

  IrcConfig& config = theIrcConfig();
  config.CheckReload();
  AutoConnectLinks();

  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  int linked = 0;
  for (const auto& link : config.serverLinks)
    if (link->state == kLinkLinked) ++linked;
  const std::time_t now = Clock::Now();
  for (int i = 0; i < 4; ++i) {
    ownDomainMeters[i].AddAt(ownDomainUsers.load(), now);
    localUserMeters[i].AddAt(localUsers.load(), now);
    connectionMeters[i].AddAt(localUsers.load() + linked, now);
  }
}

void IrcServer::AutoConnectLinks() {
  IrcConfig& config = theIrcConfig();
  // The pass changes link records (flags, stamps, resets), so it holds the
  // state lock exclusively.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  const std::time_t now = Clock::Now();

  bool requested = false;
  bool hubBusy = false;
  bool ordinaryExists = false;
  for (const auto& link : config.serverLinks) {
    if (link->connectRequested) requested = true;
    if (link->hub && link->state != kLinkNotLinked) hubBusy = true;
    if (!link->hub) ordinaryExists = true;
  }
  if (lastAutoConnect != 0 && !requested && now - lastAutoConnect < kAutoConnectSpacing) return;
  if (!hubBusy) {
    if (rotationSlot.load() >= rotationLimit.load()) rotationSlot.store(0);
    rotationSlot.fetch_add(1);
  }

  for (const auto& entry : config.serverLinks) {
    ServerLink* link = entry.get();
    const bool asked = link->connectRequested;
    link->connectRequested = false;
    if (link->state == kLinkConnecting && link->lastConnectTime != 0 &&
        now - link->lastConnectTime >= kConnectingGiveUp) {
      link->Reset();
      link->lastConnectTime = now + kConnectingGiveUp;
    }
    if (link->state != kLinkNotLinked || link->host.empty() || (!asked && link->backup)) continue;
    if (link->hub && !ordinaryExists && (hubBusy || link->hubSlot != rotationSlot.load())) continue;
    if (link->lastConnectTime != 0 && link->lastConnectTime + link->GetConnectFrequency() >= now) continue;
    link->lastConnectTime = now;
    if (config.FindServer(link->name, kScopeBehind, kLinkLinked) != nullptr) continue;
    if (!asked)
      SendServerNotice(nullptr,
                       Format("*** Notice -- Connection to %s(%s) activated.", link->name.c_str(), link->host.c_str()),
                       &guard, true, false);
    if (!Connect(link->host.c_str(), link->port, LinkContext(link))) {
      SendServerNotice(nullptr,
                       Format("*** Notice -- Connection attempt to %s(%s) failed", link->name.c_str(),
                              link->host.c_str()),
                       &guard, true, false);
      continue;
    }
    lastAutoConnect = now;
    return;
  }
}

int IrcServer::GetVisibleChannelCount() {
  // Private and secret rooms, and (without showEmptyRooms) rooms nobody
  // visible is in, are not told about. The caller holds the IRC state lock.
  int count = channelCount.load();
  const bool showEmpty = theIrcConfig().showEmptyRooms;
  for (HashEntry* entry = ChanTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    const auto* channel = static_cast<const IrcChannel*>(entry);
    if (channel->IsHidden()) continue;
    if (channel->privateMode || channel->secret || (!showEmpty && channel->GetVisibleMemberCount() == 0)) --count;
  }
  return count > 0 ? count : 0;
}

int IrcServer::SendServerNotice(IrcUser* source, const std::string& text, TableLockGuard*, bool includeSource,
                                bool connectionNoticesOnly) {
  // Notices go to the members of the hidden room "~srvrmsgs"; with no such
  // room there is nobody to tell.
  IrcChannel* channel = FindChannel(kServerNoticeChannel);
  if (channel == nullptr) return 0;
  const std::string& me = theIrcConfig().GetServerName();
  for (ChannelMember* member = FirstMember(channel); member != nullptr; member = NextMember(member)) {
    IrcUser* user = FindUser(member->GetName());
    if (user == nullptr || user->remote) continue;
    if (user == source && !includeSource) continue;
    if (connectionNoticesOnly && !(user->isOperator && user->connectionNotices)) continue;
    const std::string line = !text.empty() && text[0] == ':' ? Format("NOTICE %s %s", user->nick.c_str(), text.c_str())
                                                             : Format("NOTICE %s :%s", user->nick.c_str(), text.c_str());
    auto message = MakeMessage<PrefixedMessage>(line, me);
    user->Send(message.get());
  }
  return 0;
}

int IrcServer::LinkContext(ServerLink* link) {
  std::lock_guard<std::mutex> hold(contextLock);
  auto found = ContextIds().find(link);
  if (found != ContextIds().end()) return found->second;
  static int next = 0;
  int id = ++next;
  ContextIds()[link] = id;
  Contexts()[id] = link;
  return id;
}

ServerLink* IrcServer::LinkFromContext(int context) {
  if (context == 0) return nullptr;
  std::lock_guard<std::mutex> hold(contextLock);
  auto found = Contexts().find(context);
  return found != Contexts().end() ? found->second : nullptr;
}
