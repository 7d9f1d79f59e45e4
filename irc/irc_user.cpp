#include "irc/irc_user.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <set>

#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "runtime/socket_util.h"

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
    remote = from->serverLink != nullptr && from->registered;
  }
  if (server == nullptr) server = dynamic_cast<IrcServer*>(GetCurrentServer());
}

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

int IrcUser::GetPrefixLength() const {
  return static_cast<int>(2 * nick.size() + userName.size() + host.size() + 8);
}

bool IrcUser::IsInChannel(const std::string& name) const {
  return std::any_of(joinedChannels.begin(), joinedChannels.end(),
                     [&](const std::string& joined) { return EqualsNoCase(joined, name); });
}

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
  SendNumericError(this, 455, name, invalid, kept);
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
    if (!remote) Send(message.get());
    SendToOtherLinks(message.get());
  }
  nick = newNick;
  return true;
}

namespace {

void Count(IrcServer* server, std::atomic<std::int32_t> IrcServer::*counter, int delta) {
  if (server != nullptr) (server->*counter).fetch_add(delta);
}

}  // namespace

void IrcUser::SetModes(const std::string& modesText, IrcUser* source) {
  std::string word = modesText.substr(0, modesText.find(' '));
  if (!word.empty() && word[0] == ':') word.erase(0, 1);
  if (word.empty()) {
    if (source != nullptr) SendNumericReply(source, 221, "+" + GetModeLetters());
    return;
  }
  IrcConfig& config = theIrcConfig();
  bool adding = true;
  char lastSign = 0;
  std::string changes;
  auto changed = [&](char letter) {
    const char sign = adding ? '+' : '-';
    if (changes.empty() || sign != lastSign) {
      changes += sign;
      lastSign = sign;
    }
    changes += letter;
  };
  auto flag = [&](bool& field, char letter) {
    if (field == adding) return false;
    field = adding;
    changed(letter);
    return true;
  };
  auto refuse = [&](int numeric) {
    if (source != nullptr) SendNumericError(source, numeric);
  };
  const int delta = 1;

  for (const char letter : word) {
    switch (letter) {
      case '+':
        adding = true;
        break;
      case '-':
        adding = false;
        break;
      case 'i':
        if (flag(invisible, letter)) Count(server, &IrcServer::invisibleUsers, adding ? delta : -delta);
        break;
      case 's':
        flag(serverNotices, letter);
        break;
      case 'w':
        flag(wallops, letter);
        break;
      case 'c':
        if (!config.NetStyleAllows(2))
          refuse(501);
        else
          flag(connectionNotices, letter);
        break;
      case 'g':
        if (!config.NetStyleAllows(2))
          refuse(501);
        else
          flag(globops, letter);
        break;
      case 'h':
        if (!config.NetStyleAllows(2)) {
          if (source != nullptr) SendNumericError(source, 472, letter);
          break;
        }
        if (adding && !helpOp && !remote && !isOperator) {
          if (source == nullptr) break;
          if (!source->isOperator) {
            SendNumericError(source, 481);
            break;
          }
        }
        flag(helpOp, letter);
        break;
      case 'o':
      case 'O':
        if (adding) {
          if (isOperator) {
            changed(letter);
          } else if (remote || serviceAgent) {
            isOperator = true;
            Count(server, &IrcServer::operatorCount, delta);
            changed(letter);
          }
        } else {
          const bool wasOperator = isOperator;
          isOperator = false;
          if (isAdmin) {
            isAdmin = false;
            config.SetAdminOnline(nick, false);
          }
          if (wasOperator) {
            Count(server, &IrcServer::operatorCount, -delta);
            changed(letter);
          }
        }
        break;
      case 'a':
      case 'A':
        if (!config.NetStyleAllows(0)) {
          refuse(501);
          break;
        }
        if (!remote && !(isOperator && mayBeAdmin)) break;
        if (flag(isAdmin, letter)) config.SetAdminOnline(nick, adding);
        break;
      case 'b':
      case 'B':
        if (!config.NetStyleAllows(0)) {
          refuse(501);
          break;
        }
        if (!((source != nullptr && source->remote) || serviceAgent)) {
          refuse(501);
          break;
        }
        if (serviceAgent == adding) break;
        serviceAgent = adding;
        changed(letter);
        Count(server, &IrcServer::serviceAgentCount, adding ? delta : -delta);
        if (adding) {
          if (remote && source != nullptr) {
            if (ServerLink* link = config.FindServer(source->serverName, kScopeAny, kLinkLinked))
              link->servicesNick = nick;
          }
          // An agent is counted apart from the users.
          if (remote && registered) {
            Count(server, &IrcServer::globalUsers, -delta);
            if (invisible) Count(server, &IrcServer::invisibleUsers, -delta);
          }
          if (nickConflict) {
            config.RemoveNickEnforcement(nick);
            nickConflict = false;
            nickConflictPassword.clear();
          }
        } else if (remote && registered) {
          // Back among the users, so that the exit takes it off the same
          // counters it is now on.
          Count(server, &IrcServer::globalUsers, delta);
          if (invisible) Count(server, &IrcServer::invisibleUsers, delta);
        }
        break;
      default:
        refuse(501);
        break;
    }
  }

  if (changes.empty() || source == nullptr) return;
  const std::string line = "MODE " + nick + " :";
  if (!remote) {
    auto message = MakeMessage<PrefixedMessage>(line + changes, nick);
    Send(message.get());
  }
  const std::string forLinks = ModeChangesForLinks(changes);
  if (forLinks.size() > 1) {
    auto message = MakeMessage<PrefixedMessage>(line + forLinks, nick);
    SendToOtherLinks(message.get());
  }
}

std::string ModeChangesForLinks(const std::string& changes) {
  // Server notices, connection notices and GLOBOPS are this server's own
  // business; their signs stay, as other servers ignore a bare sign.
  std::string forLinks = changes;
  for (const char local : {'s', 'c', 'g'}) {
    const std::size_t at = forLinks.find(local);
    if (at != std::string::npos) forLinks.erase(at, 1);
  }
  return forLinks;
}

std::string IrcUser::GetModeLetters() const {
  std::string letters;
  if (isOperator) letters += 'o';
  if (invisible) letters += 'i';
  if (wallops) letters += 'w';
  if (serverNotices) letters += 's';
  if (globops) letters += 'g';
  if (isAdmin) letters += 'a';
  if (connectionNotices) letters += 'c';
  if (helpOp) letters += 'h';
  return letters;
}

bool IrcUser::IsSilencing(const IrcUser* sender) const {
  if (sender == nullptr || (sender->isOperator && sender->isAdmin) || silenceMasks.empty()) return false;
  const std::string identity = sender->nick + "!" + sender->userName + "@" + sender->host;
  return std::any_of(silenceMasks.begin(), silenceMasks.end(),
                     [&](const HostMask& mask) { return mask.Match(identity); });
}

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
  const std::size_t length = std::min(N - 1, std::min(value.size(), value.find('\0')));
  std::memcpy(field, value.data(), length);
  field[length] = '\0';
}

}  // namespace

void AddWhowasEntry(const std::string& previousNick, const IrcUser& user) {
  AddWhowasEntryAt(previousNick, user, Clock::Now());
}

void AddWhowasEntryAt(const std::string& previousNick, const IrcUser& user, std::time_t now) {
  auto& history = theIrcConfig().whowasHistory;
  while (!history.empty() && (now - history.back()->time) / 3600 > kWhowasMaxHours) history.pop_back();
  std::unique_ptr<WhowasEntry> entry;
  if (history.size() >= kWhowasLimit) {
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

std::string FindNewNick(const std::string& nick) {
  for (const auto& entry : theIrcConfig().whowasHistory)
    if (EqualsNoCase(entry->previousNick, nick)) return entry->nick;
  return std::string();
}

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
