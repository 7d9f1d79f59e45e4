// SHUN and SILENCE: the two mask lists that keep messages from arriving
// without disconnecting anybody. The shun list is the server's own, kept
// by operators and tested by message delivery; a silence list belongs to
// one user and is tested by IrcUser::IsSilencing. Each change is echoed to
// the issuing user only, and neither command travels to other servers.
#include <algorithm>
#include <string>

#include "irc/command_helpers.h"
#include "irc/host_mask.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "platform/format.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"

namespace {

// One requested change: an optional sign as the very first character
// ("+" adds, the default; "-" removes), then the first word after any
// blanks, ended by a blank or a comma. Whatever follows is ignored, so a
// line naming many masks changes at most one.
struct MaskChange {
  bool adding = true;
  std::string mask;
};

MaskChange ReadMaskChange(const std::string& text) {
  MaskChange change;
  std::size_t at = 0;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    change.adding = text[0] == '+';
    at = 1;
  }
  while (at < text.size() && text[at] == ' ') ++at;
  const std::size_t end = text.find_first_of(" ,", at);
  change.mask = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  return change;
}

void Echo(IrcUser* sender, const std::string& text) {
  auto message = MakeMessage<PrefixedMessage>(text, sender);
  sender->Send(message.get());
}

}  // namespace

int IrcConnection::OnShun(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  IrcConfig& config = theIrcConfig();

  if (line.empty()) {
    for (const HostMask& shun : config.shuns) SendNumericReply(sender, kRplShunList, shun.GetPattern());
    SendNumericReply(sender, kRplEndOfShunList);
    return 0;
  }
  if (!sender->isOperator) {
    SendNumericError(sender, kErrNoPrivileges);
    return 0;
  }
  const MaskChange change = ReadMaskChange(line);
  if (change.mask.empty()) {
    SendNumericError(sender, kErrNeedMoreParams, "SHUN");
    return 0;
  }
  const std::string mask = NormalizeMask(change.mask);
  const auto found = std::find_if(config.shuns.begin(), config.shuns.end(),
                                  [&](const HostMask& shun) { return EqualsNoCase(shun.GetPattern(), mask); });
  if (change.adding) {
    if (found != config.shuns.end()) return 0;
    if (config.shuns.size() >= static_cast<std::size_t>(std::max(config.maxShuns, 0))) {
      SendNoticeTo(sender->nick, "Maximum shuns defined", config.GetServerName());
      return 0;
    }
    config.shuns.emplace_back(mask);
    Echo(sender, "SHUN +" + mask);
    return 0;
  }
  if (found == config.shuns.end()) return 0;
  config.shuns.erase(found);
  Echo(sender, "SHUN -" + mask);
  return 0;
}

int IrcConnection::OnSilence(std::string& line) {
  // A listing only reads; a change writes the sender's record, so it holds
  // the lock exclusively from the start instead of trading a shared hold
  // for an exclusive one halfway.
  const bool listing = line.empty();
  TableLockGuard guard(&UserTable(), listing ? kLockShared : kLockExclusive);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;

  if (listing) {
    for (const HostMask& mask : sender->silenceMasks) SendNumericReply(sender, kRplSilenceList, mask.GetPattern());
    SendNumericReply(sender, kRplEndOfSilenceList);
    return 0;
  }
  const MaskChange change = ReadMaskChange(line);
  if (change.mask.empty()) {
    SendNumericError(sender, kErrNeedMoreParams, "SILENCE");
    return 0;
  }
  if (!change.adding && change.mask == "*") {
    sender->silenceMasks.clear();
    Echo(sender, "SILENCE -*");
    return 0;
  }
  std::string mask;
  if (change.mask[0] == '-') {
    const IrcUser* named = FindUser(std::string_view(change.mask).substr(1));
    if (named == nullptr) return 0;
    // The wildcard form is also what the masked host reduces to, so the
    // mask shows no more of the real host than hiding already does.
    std::string host = named->host;
    MakeHostWildcard(host);
    mask = ToLower("*!*@" + host);
  } else {
    mask = ToLower(NormalizeMask(change.mask));
  }
  auto& masks = sender->silenceMasks;
  const auto found =
      std::find_if(masks.begin(), masks.end(), [&](const HostMask& entry) { return entry.GetPattern() == mask; });
  if (change.adding) {
    if (found != masks.end()) return 0;
    if (masks.size() >= static_cast<std::size_t>(std::max(theIrcConfig().maxSilences, 0))) {
      SendNumericError(sender, kErrSilenceListFull);
      return 0;
    }
    masks.emplace_back(mask);
    Echo(sender, "SILENCE +" + mask);
    return 0;
  }
  if (found == masks.end()) return 0;
  masks.erase(found);
  Echo(sender, "SILENCE -" + mask);
  return 0;
}
