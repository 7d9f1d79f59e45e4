// Kill lines: KLINE and UNKLINE for this server's own bans, AKILL, RAKILL
// and CLEARAKILLS for the network-wide ones, and the two operations they
// share. Each stored line is one sub-key of "ChatKills" named by its
// user@host mask, which the configuration loader reads back at start and on
// reload.
//
// Every handler holds the IRC state lock exclusively for its whole run,
// registry writes and disconnections included: a kill line changes the
// configuration's list, and disconnecting only asks the victim's
// connection to close, so nothing here waits for another connection.
#include <memory>
#include <string>
#include <vector>

#include "irc/access_entries.h"
#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_channel.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "platform/registry_store.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"
#include "runtime/message.h"
#include "runtime/reg_key.h"

namespace {

constexpr const char* kKillsKey = "ChatKills";

// A mask that names nobody in particular: banning it would ban everyone.
bool OnlyWildcards(const std::string& mask) { return mask.find_first_not_of("*.@") == std::string::npos; }

// The user@host form every kill line is stored in.
std::string UserHostOf(const std::string& mask) {
  std::string normalised = NormalizeMask(mask);
  const std::size_t bang = normalised.find('!');
  if (bang != std::string::npos) normalised.erase(0, bang + 1);
  return normalised;
}

const char* ScopeName(bool networkWide) { return networkWide ? "AKILL" : "K-Line"; }

// The first word of text, cut at its first blank; rest is everything after
// that one blank, unchanged (a leading ":" stays).
std::string CutWord(const std::string& text, std::string& rest) {
  const std::size_t blank = text.find(' ');
  if (blank == std::string::npos) {
    rest.clear();
    return text;
  }
  rest = text.substr(blank + 1);
  return text.substr(0, blank);
}

void Notice(IrcConnection& self, IrcUser* sender, const std::string& text, TableLockGuard* guard) {
  if (IrcServer* server = self.GetIrcServer()) server->SendServerNotice(sender, text, guard, true, false);
}

// A user@host mask names a registry key of its own only when it holds no path
// separator and fits a key name: "*@a\b" would otherwise create (and
// UNKLINE delete) keys below another name, and a value-less key "*@a" is
// read back as a ban of everyone.
bool StorableUserHost(const std::string& userHost) {
  if (IsSafeKeyName(userHost)) return true;
  Log(kLogWarning, "Kill line %.64s cannot name a registry key; kept until the next reload only", userHost.c_str());
  return false;
}

// Writes the entry's key and its six values as one batch, so that a
// failure leaves no key without values behind.
bool StoreKLine(const KLine& line, const std::string& userHost) {
  if (!StorableUserHost(userHost)) return false;
  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->Create(false) == nullptr) return false;
  RegKey kills(*root, kKillsKey);
  if (kills.Create(false) == nullptr) return false;
  registry::Transaction batch(kills.handle);
  RegKey entry(kills, userHost.c_str());
  if (entry.Create(false) == nullptr) return false;
  const std::size_t at = userHost.find('@');
  const std::string userPart = at == std::string::npos ? userHost : userHost.substr(0, at);
  const std::string hostPart = at == std::string::npos ? std::string() : userHost.substr(at + 1);
  const bool written = entry.SetString("ChatUid", userPart) && entry.SetString("ChatHostName", hostPart) &&
                       entry.SetString("ChatComment", line.reason) &&
                       entry.SetString("ChatOriginator", line.originator) &&
                       entry.SetDword("ChatCreateTime", static_cast<DWORD>(line.created)) &&
                       entry.SetDword("ChatScope", line.networkWide ? 1 : 0);
  entry.Close();
  return written && batch.Commit();
}

void DeleteStoredKLine(const std::string& userHost) {
  if (!StorableUserHost(userHost)) return;
  std::unique_ptr<RegKey> root(OpenConfigKey());
  if (root->OpenForWrite() == nullptr) return;
  RegKey kills(*root, kKillsKey);
  if (kills.OpenForWrite() == nullptr) return;
  RegKey entry(kills, userHost.c_str());
  entry.Delete();
}

// The rights that AKILL, RAKILL and CLEARAKILLS ask of their sender, told
// to it when it lacks them. A server speaks only over a link; a user behind
// a link needs what a local one needs, since the peer's word alone must not
// ban anyone on this server. Administrator mode exists, and travels between
// servers, only in style 0: elsewhere a remote operator suffices.
bool MayChangeAkills(IrcConnection& self, IrcUser* sender, const char* word, bool adminNeeded) {
  if (sender == nullptr) return self.serverLink != nullptr;
  if (!sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return false;
  }
  if (adminNeeded && !sender->isAdmin && (!sender->remote || theIrcConfig().netStyle == 0)) {
    self.SendNoticeTo(sender->nick, Format("*** Notice -- You must be a server administrator to perform %s", word),
                      theIrcConfig().GetServerName());
    return false;
  }
  return true;
}

// The line to every linked server but the one it came over, one message
// shared by all of them.
void RelayToLinks(IrcConnection& self, IrcUser* sender, const std::string& text) {
  IrcServer* server = self.GetIrcServer();
  if (server == nullptr) return;
  std::string prefix = self.nick;
  if (prefix.empty()) prefix = self.serverLink != nullptr ? self.serverLink->name : theIrcConfig().GetServerName();
  auto message =
      sender != nullptr ? MakeMessage<PrefixedMessage>(text, sender) : MakeMessage<PrefixedMessage>(text, prefix);
  const int arrival = self.serverLink != nullptr ? self.GetConnectionId() : 0;
  for (const auto& link : theIrcConfig().serverLinks) {
    if (link->state != kLinkLinked || link->connectionId == 0 || link->connectionId == arrival) continue;
    server->SendTo(link->connectionId, message.get());
  }
}

}  // namespace

KLine* IrcConnection::AddKLine(IrcUser* sender, const std::string& mask, const std::string& reason, bool persist,
                               bool networkWide, TableLockGuard* guard) {
  IrcConfig& config = theIrcConfig();
  const std::string userHost = UserHostOf(mask);
  if (OnlyWildcards(userHost)) {
    if (sender != nullptr) SendNumericError(sender, kErrNeedMoreParams, networkWide ? "AKILL" : "KLINE");
    return nullptr;
  }
  // Masks that differ only in case ban the same users and name the same
  // registry key; a second entry would overwrite the first one's stored
  // values (an AKILL turning a stored K-line into one) and share its key.
  for (const auto& existing : config.kLines)
    if (EqualsNoCase(existing->userHost, userHost)) return nullptr;

  auto created = std::make_unique<KLine>(userHost, reason);
  KLine* line = created.get();
  if (sender != nullptr) line->SetOriginator(sender->nick);
  line->networkWide = networkWide;
  if (networkWide)
    config.kLines.push_front(std::move(created));
  else
    config.kLines.push_back(std::move(created));

  if (persist && StoreKLine(*line, userHost))
    Notice(*this, sender,
           Format("Added %s [%s@%s] to server configfile", ScopeName(networkWide), line->user.c_str(),
                  line->host.c_str()),
           guard);

  const std::string quitReason = reason.empty() ? std::string("K-lined") : "K-lined: " + reason;
  std::vector<int> victims;
  for (HashEntry* entry = UserTable().GetHead(); entry != nullptr; entry = entry->GetListNext()) {
    IrcUser* user = static_cast<IrcUser*>(entry);
    if (user->remote || user->serviceAgent || !line->Matches(*user)) continue;
    Notice(*this, sender,
           Format("*** Notice -- Kill line active for %s[%s@%s]", user->nick.c_str(), user->userName.c_str(),
                  user->GetDisplayHost().c_str()),
           guard);
    user->kLined = true;
    user->quitReason = quitReason;
    // Queued before the close is asked for: a closing connection takes no
    // more output, so the exit that follows on it could not tell the victim.
    auto closing = MakeMessage<Message>(ClosingLinkLine(*user));
    user->Send(closing.get());
    victims.push_back(user->connectionId);
  }
  if (IrcServer* server = GetIrcServer())
    for (int connectionId : victims) server->Disconnect(connectionId);
  return line;
}

bool IrcConnection::RemoveKLine(IrcUser* sender, const std::string& mask, bool persist, bool networkWide,
                                TableLockGuard* guard) {
  if (OnlyWildcards(mask)) {
    if (sender != nullptr) SendNumericError(sender, kErrNeedMoreParams, networkWide ? "RAKILL" : "UNKLINE");
    return false;
  }
  const HostMask pattern(mask);
  const std::string remover = sender != nullptr ? sender->nick : nick;
  auto& lines = theIrcConfig().kLines;
  bool removed = false;
  for (auto it = lines.begin(); it != lines.end();) {
    KLine& line = **it;
    if (line.networkWide != networkWide || !pattern.Match(line.userHost)) {
      ++it;
      continue;
    }
    Notice(*this, sender,
           Format("*** Notice -- %s removed %s for [%s]", remover.c_str(), ScopeName(networkWide),
                  line.userHost.c_str()),
           guard);
    if (persist) DeleteStoredKLine(line.userHost);
    it = lines.erase(it);
    removed = true;
  }
  return removed;
}

int IrcConnection::OnKline(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr && serverLink == nullptr) return 0;
  if (sender != nullptr && !sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return 0;
  }
  std::string reason;
  const std::string mask = CutWord(line, reason);
  if (mask.empty()) {
    if (sender != nullptr) SendNumericError(sender, kErrNeedMoreParams, "KLINE");
    return 0;
  }
  if (AddKLine(sender, mask, reason, true, false, &guard) != nullptr)
    Notice(*this, sender, Format("*** Notice -- %s added K-Line for [%s]", nick.c_str(), mask.c_str()), &guard);
  return 0;
}

int IrcConnection::OnUnkline(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr && serverLink == nullptr) return 0;
  if (sender != nullptr && !sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return 0;
  }
  std::string rest;
  RemoveKLine(sender, UserHostOf(CutWord(line, rest)), true, false, &guard);
  return 0;
}

int IrcConnection::OnAkill(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);
  if (!config.NetStyleAllows(2)) {
    if (sender != nullptr) SendNumericError(sender, kErrUnknownCommand, "AKILL");
    return 0;
  }
  if (!MayChangeAkills(*this, sender, "AKILL", true)) return 0;
  if (line.empty()) {
    if (sender != nullptr) SendNumericError(sender, kErrNeedMoreParams, "AKILL");
    return 0;
  }
  std::string reason;
  std::string mask = CutWord(line, reason);
  if (config.netStyle == 2) {
    const std::string host = mask;
    const std::string user = CutWord(std::string(reason), reason);
    mask = user + "@" + host;
  }
  // Passed on first, and whether or not this server holds it already: the
  // servers beyond may not.
  RelayToLinks(*this, sender, "AKILL " + line);
  if (AddKLine(sender, mask, reason, config.netStyle == 0, true, &guard) != nullptr && sender != nullptr &&
      !sender->remote)
    SendGlobops(nullptr, config.GetServerName(), Format("%s added AKILL for [%s]", nick.c_str(), mask.c_str()),
                &guard, 1);
  return 0;
}

int IrcConnection::OnRakill(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);
  if (!config.NetStyleAllows(2)) {
    if (sender != nullptr) SendNumericError(sender, kErrUnknownCommand, "RAKILL");
    return 0;
  }
  if (!MayChangeAkills(*this, sender, "RAKILL", true)) return 0;
  std::string rest;
  std::string mask = CutWord(line, rest);
  if (config.netStyle == 2) mask = rest + "@" + mask;
  const std::string userHost = UserHostOf(mask);
  if (userHost.empty() || userHost == "*@*") {
    if (sender != nullptr) SendNumericError(sender, kErrNeedMoreParams, "RAKILL");
    return 0;
  }
  RemoveKLine(sender, userHost, config.netStyle == 0, true, &guard);
  RelayToLinks(*this, sender, "RAKILL " + line);
  return 0;
}

int IrcConnection::OnClearAkills(std::string&) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcConfig& config = theIrcConfig();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  if (!config.NetStyleAllows(2)) {
    SendNumericError(sender, kErrUnknownCommand, "ClearRAKills");
    return 0;
  }
  if (!MayChangeAkills(*this, sender, "ClearRAKills", config.netStyle == 0)) return 0;
  // The masks first: each removal may take several entries off the list.
  std::vector<std::string> userHosts;
  for (const auto& entry : config.kLines)
    if (entry->networkWide) userHosts.push_back(entry->userHost);
  for (const std::string& userHost : userHosts) RemoveKLine(sender, userHost, config.netStyle == 0, true, &guard);
  return 0;
}
