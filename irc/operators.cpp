// OPER, SETOPER, ADMINOPER, WALLOPS, GLOBOPS and GNOTICE: how a user becomes
// an IRC operator, and the operators' broadcast lists. The lists are the
// hidden rooms "~wallops" and "~globops", whose membership follows the user
// modes w and g; this file only reads them.
#include <set>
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
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/log.h"

namespace {

// OPER waits this long before it looks at the definitions, so that guessing
// a password costs a second per try; the IRC state lock is not held meanwhile.
constexpr std::int64_t kOperPauseMs = 1000;

// Linked servers that announce this version speak another dialect, which has
// no GNOTICE.
constexpr const char* kForeignPeerVersion = "110";

// The local users among the members of a hidden room, each once; empty when
// the room does not exist.
std::vector<IrcUser*> LocalMembers(const char* room) {
  std::vector<IrcUser*> users;
  IrcChannel* channel = FindChannel(room);
  if (channel == nullptr) return users;
  for (ChannelMember* member = FirstMember(channel); member != nullptr; member = NextMember(member)) {
    // The room lists its members by name, so each is looked up in the user table, and a name that
    // no longer resolves is passed over. The result is bare pointers, good only while the caller
    // keeps the table lock.
    IrcUser* user = FindUser(member->GetName());
    if (user != nullptr && !user->remote) users.push_back(user);
  }
  return users;
}

// The verdict of the style-0 OPER diagnostics for one host mask of a
// definition, split at its first "@".
std::string HostVerdict(const std::string& userPart, const std::string& hostPart, const IrcUser& user) {
  const HostMask userMask(userPart);
  const HostMask hostMask(hostPart);
  const bool userMatches = userMask.Match(user.userName);
  // A numeric mask is compared with the user's address, any other with the host name. For the
  // definition mask "bob@*.lan", user bob on "pc.home" gets the first text below, and user tom on
  // "pc.lan" the second.
  const bool hostMatches = hostMask.Match(hostMask.IsNumeric() ? user.address : user.host);
  if (userMatches && !hostMatches) return "Your userid matches, but your hostname doesn't";
  if (hostMatches && !userMatches) return "Your hostname matches, but your userid doesn't";
  return "Neither your userid or hostname are a match";
}

}  // namespace

// ---------------------------------------------------------------- OPER

int IrcConnection::OnOper(std::string& line) {
  // The hold is exclusive because a correct password ends in MakeOperator, which changes the user
  // record, the operator count and the modes.
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* user = FindUser(nick);
  if (user == nullptr) return 0;
  std::string password;
  // The first word is the name and the whole remainder is the password, so a password may contain
  // spaces.
  std::string name = SplitWord(line, password);
  StripColon(name);
  StripColon(password);
  if (name.empty() || password.empty()) {
    SendNumericError(user, kErrNeedMoreParams, "OPER");
    return 0;
  }

  // Once the lock is released the record behind the user pointer may go away, so the pointer is
  // looked up afresh after the pause. The name and password are local copies and survive it.
  // Missing parameters were answered above, without any wait.
  guard.Release();
  Clock::SleepMs(kOperPauseMs);
  guard.Acquire();
  user = FindUser(nick);
  // The nick may have gone, or passed to another connection, meanwhile.
  if (user == nullptr || user->connectionId != GetConnectionId()) return 0;

  IrcConfig& config = theIrcConfig();
  const std::string& me = config.GetServerName();
  // The search takes the user as well as the name, so a null result covers both an unknown name
  // and a known one that does not admit this user. The style-0 replies below tell the two apart.
  OperatorDefinition* definition = FindOperatorDefinition(config.operators, name, *user);
  if (definition == nullptr) {
    if (config.NetStyleAllows(3))
      SendGlobops(nullptr, me,
                  Format("Failed OPER attempt by %s (%s@%s) [%s]", user->nick.c_str(), user->userName.c_str(),
                         user->GetDisplayHost().c_str(), "No O-Lines"),
                  &guard, 1);
    SendNumericError(user, kErrNoOperHost);
    if (config.netStyle != 0) return 0;
    const OperatorDefinition* named = nullptr;
    // This second search goes by name alone. The first definition with that name is the one
    // explained to the user, even if others share the name.
    for (const auto& entry : config.operators) {
      if (EqualsNoCase(entry->name, name)) {
        named = entry.get();
        break;
      }
    }
    if (named == nullptr) {
      SendNumericError(user, kErrNoSuchOperator, name);
      return 0;
    }
    SendNumericError(user, kErrOperMismatch, named->name);
    SendNumericError(user, kErrOperMustMatch, user->userName, user->host);
    for (const HostMask& mask : named->hostMasks) {
      const std::string& pattern = mask.GetPattern();
      // A pattern such as "bob@*.lan" is reported as "bob" and "*.lan". One without an "@" counts
      // wholly as the user part and leaves the host part empty.
      const std::size_t at = pattern.find('@');
      const std::string userPart = at == std::string::npos ? pattern : pattern.substr(0, at);
      const std::string hostPart = at == std::string::npos ? std::string() : pattern.substr(at + 1);
      SendNumericError(user, kErrOperEntry, userPart, hostPart, HostVerdict(userPart, hostPart, *user));
    }
    return 0;
  }

  if (!definition->CheckPassword(password)) {
    if (config.NetStyleAllows(3))
      SendGlobops(nullptr, me,
                  Format("Failed OPER attempt by %s (%s@%s) [%s]", user->nick.c_str(), user->userName.c_str(),
                         user->GetDisplayHost().c_str(), definition->name.c_str()),
                  &guard, 1);
    SendNumericError(user, kErrPasswdMismatch);
    if (config.audit)
      LogLine("BADOPERPASS %s %s %s", user->nick.c_str(), user->host.c_str(), definition->name.c_str());
    return 0;
  }
  MakeOperator(user, true, definition->admin, &guard);
  return 0;
}

// The last step of both OPER and SETOPER: returns 1 when the user has just become an operator, 0
// for a null user or one who already was. The callers hold the user table exclusively and pass
// their guard on.
int IrcConnection::MakeOperator(IrcUser* user, bool global, bool admin, TableLockGuard* guard) {
  if (user == nullptr) return 0;
  // This comes before the already-operator test, so an operator who repeats OPER with an
  // administrator definition gains the right although nothing further down runs.
  if (admin) user->mayBeAdmin = true;
  if (user->isOperator) return 0;
  IrcConfig& config = theIrcConfig();
  // The operator is counted on the server the user belongs to, or on this one if none is recorded.
  // The early return above keeps one user from being counted twice.
  IrcServer* ircServer = user->server != nullptr ? user->server : GetIrcServer();
  if (ircServer != nullptr) ircServer->operatorCount.fetch_add(1);
  user->isOperator = true;
  user->globalOperator = global;

  // Being called an administrator and getting mode a take both the right and network style 0; in
  // other styles the same user is greeted as a plain operator.
  const bool administrator = config.netStyle == 0 && user->mayBeAdmin;
  if (!user->remote) {
    SendNumericReply(user, kRplYoureOper, administrator ? "a Server Administrator" : "an IRC Operator");
    if (ircServer != nullptr)
      ircServer->SendServerNotice(
          user,
          Format(":*** Notice -- %s (%s@%s) is now an IRC Operator (%s)", user->nick.c_str(), user->userName.c_str(),
                 user->GetDisplayHost().c_str(), administrator ? "and Server Admin" : (global ? "O" : "o")),
          guard, true, false);
    if (config.audit)
      LogLine("OPER %s %s %s", user->nick.c_str(), user->host.c_str(),
              user->mayBeAdmin ? "Administrator" : "Operator");
  }
  // Modes w and g bring the user into the hidden rooms. Where NetStyleAllows(2) holds, a style-0
  // administrator ends up with "+owsgca" and a plain operator with "+owsgc"; where it does not, a
  // plain operator gets "+ows".
  std::string modes = "+ows";
  if (config.NetStyleAllows(2)) modes += "gc";
  if (administrator) modes += "a";
  const std::string nickName = user->nick;
  SetUserMode(nickName, user, modes, guard);
  return 1;
}

// ---------------------------------------------------------------- SETOPER, ADMINOPER

int IrcConnection::OnSetOper(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockExclusive);
  guard.Acquire();
  IrcUser* requester = FindUser(nick);
  if (requester == nullptr) return 0;
  if (!(IsAdminOperator(requester) || requester->serviceAgent)) {
    SendNumericError(requester, kErrNotAuthorized, "You must be an administrator to use this command");
    return 0;
  }
  std::string params = line;
  StripColon(params);
  std::string rest;
  const std::string targetNick = SplitWord(params, rest);
  if (targetNick.empty()) {
    SendNumericError(requester, kErrNeedMoreParams, "SETOPER");
    return 0;
  }
  IrcUser* target = FindUser(targetNick);
  if (target == nullptr) {
    SendNumericError(requester, kErrNotSignedOn, targetNick);
    return 0;
  }
  // A non-zero result ends the command here. The kind is parsed only after this point, so a
  // forwarded command leaves with its parameters whole and unchecked.
  if (ForwardToServer(requester, targetNick, "SetOper", params, true) != 0) return 0;

  std::string after;
  std::string kind = SplitWord(rest, after);
  StripColon(kind);
  bool adding = true;
  // No sign means adding. "+ADMIN" and "+ ADMIN" come to the same thing: when the sign stands
  // alone, the kind is taken from the next word.
  if (!kind.empty() && (kind[0] == '+' || kind[0] == '-')) {
    adding = kind[0] == '+';
    kind.erase(0, 1);
    if (kind.empty()) {
      std::string ignored;
      kind = SplitWord(after, ignored);
    }
  }

  bool global = true;
  bool admin = false;
  if (EqualsNoCase(kind, "ADMIN")) {
    admin = true;
  } else if (EqualsNoCase(kind, "LOCAL")) {
    global = false;
  } else if (!EqualsNoCase(kind, "OPER") && adding) {
    // The kind is checked only when adding. A removal takes the operator status away whatever kind
    // is named, so a bare "-" after the nick is enough.
    SendNumericError(requester, kErrInvalidParameters, "SetOper", "ADMIN, OPER, and LOCAL");
    return 0;
  }

  // These are copied before any mode changes because requester and target may be the same user;
  // the closing notice then needs neither record.
  const std::string requesterNick = requester->nick;
  const bool byAgent = requester->serviceAgent;
  const std::string nickName = target->nick;
  const bool allowsNotices = theIrcConfig().NetStyleAllows(2);
  const std::string takeAway = std::string("-") + (!target->remote && target->isAdmin ? "a" : "") + "o";
  if (adding) {
    // MakeOperator returns at once for someone who is already an operator, so the old status goes
    // first; otherwise a change from LOCAL to OPER would have no effect. The target is then looked
    // up by name again instead of trusting the old pointer.
    if (target->isOperator) SetUserMode(nickName, target, takeAway, &guard);
    target = FindUser(nickName);
    if (target != nullptr) {
      // The kind named here is the whole grant: administrator rights left
      // over from an earlier grant do not come back with a plain OPER.
      target->mayBeAdmin = false;
      MakeOperator(target, global, admin, &guard);
    }
  } else {
    target->mayBeAdmin = false;
    // Removal also takes the modes behind the broadcast lists: a local administrator loses
    // "-aowscg" where notices are allowed, and "-aows" where they are not.
    SetUserMode(nickName, target, takeAway + (allowsNotices ? "wscg" : "ws"), &guard);
  }
  if (!byAgent)
    SendWallops(nullptr, Format("Server Admin %s issued SetOper %s", requesterNick.c_str(), params.c_str()), &guard,
                true);
  return 0;
}

// Equals the user sending MODE with their own nick and "+a", so the MODE handler decides whether
// it is granted. Parameters are ignored.
int IrcConnection::OnAdminOper(std::string&) {
  // The MODE handler takes the IRC state lock itself.
  std::string modeLine = Format("%s %s", nick.c_str(), "+a");
  return OnMode(modeLine);
}

// ---------------------------------------------------------------- WALLOPS

int IrcConnection::OnWallops(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* user = FindUser(nick);
  // Only a client's line is checked for operator status and for text. A line from a linked server
  // is passed on as it came, and its user may be null.
  const bool fromClient = serverLink == nullptr;
  if (fromClient) {
    if (user == nullptr) return 0;
    if (!user->isOperator) {
      SendNumericError(user, kErrNoPrivileges);
      return 0;
    }
    std::string text = line;
    StripColon(text);
    if (text.empty()) {
      SendNumericError(user, kErrNeedMoreParams, "WALLOPS");
      return 0;
    }
  }
  SendWallops(user, line, &guard, fromClient);
  return 0;
}

// Delivers to members on this server and sends nothing to links. The caller must already hold the
// user table lock, since member records are read here.
void IrcConnection::SendWallops(IrcUser* sender, const std::string& textIn, TableLockGuard*, bool fromThisServer) {
  if (FindChannel(kWallopsChannel) == nullptr) return;
  std::string text = textIn;
  StripColon(text);
  std::string prefix;
  if (sender != nullptr)
    prefix = sender->nick;
  else
    prefix = FindUser(nick) != nullptr ? theIrcConfig().GetServerName() : nick;
  // With no sender, as in the SETOPER notice, the prefix is this server's name if the connection's
  // nick is a user, and otherwise that nick itself.
  auto message = MakeMessage<PrefixedMessage>("WALLOPS :" + text, prefix);
  std::set<int> sent;
  for (IrcUser* member : LocalMembers(kWallopsChannel)) {
    // A message that came in from elsewhere is not echoed to the connection it arrived on. The set
    // then limits each connection to one copy, even if several members share it.
    if (!fromThisServer && member->connectionId == GetConnectionId()) continue;
    if (!sent.insert(member->connectionId).second) continue;
    member->Send(message.get());
  }
}

// ---------------------------------------------------------------- GLOBOPS, GNOTICE

int IrcConnection::OnGlobops(std::string& line) {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* user = FindUser(nick);
  const bool fromClient = serverLink == nullptr;
  if (fromClient) {
    if (user == nullptr) return 0;
    if (!user->isOperator) {
      SendNumericError(user, kErrNoPrivileges);
      return 0;
    }
    std::string text = line;
    StripColon(text);
    if (text.empty()) {
      SendNumericError(user, kErrNeedMoreParams, "GLOBOPS");
      return 0;
    }
  }
  SendGlobops(user, nick, line, &guard, fromClient ? 1 : 0);
  return 0;
}

int IrcConnection::OnGnotice(std::string& line) {
  if (serverLink == nullptr) {
    TableLockGuard guard(&UserTable(), kLockShared);
    guard.Acquire();
    // A word of the server-to-server protocol only.
    if (IrcUser* user = FindUser(nick)) SendNumericError(user, kErrUnknownCommand, "GNOTICE");
    return 0;
  }
  // With serverLink set, OnGlobops skips the client checks and relays in mode 0. It takes the lock
  // itself, which is why the guard above lives only inside the client branch.
  return OnGlobops(line);
}

// Mode 1 sends to local members and to the links, mode 0 does the same but leaves out the
// connection the message came from, and mode 2 skips the local members and serves the links alone.
void IrcConnection::SendGlobops(IrcUser* sender, const std::string& senderName, const std::string& textIn,
                                TableLockGuard*, int mode) {
  IrcConfig& config = theIrcConfig();
  if (!config.NetStyleAllows(2)) return;
  std::string text = textIn;
  StripColon(text);
  const std::string& me = config.GetServerName();
  const std::string from = sender != nullptr ? sender->nick : senderName;

  if (mode != 2) {
    for (IrcUser* member : LocalMembers(kGlobopsChannel)) {
      // A notice from a user reaches only those members who are operators; one made by the server,
      // such as a failed OPER, reaches every local member of the room.
      if (sender != nullptr && !member->isOperator) continue;
      if (mode == 0 && member->connectionId == GetConnectionId()) continue;
      // The text names its recipient, so a message is built for each member, whereas the links
      // below all share one.
      auto message = MakeMessage<PrefixedMessage>(
          Format("NOTICE %s :*** Global -- from %s: %s", member->nick.c_str(), from.c_str(), text.c_str()), me);
      member->Send(message.get());
    }
  }

  IrcServer* ircServer = GetIrcServer();
  if (ircServer == nullptr) return;
  auto message = sender != nullptr ? MakeMessage<PrefixedMessage>("GNOTICE :" + text, sender)
                                   : MakeMessage<PrefixedMessage>("GNOTICE :" + text, senderName);
  for (const auto& link : config.serverLinks) {
    if (link->state != kLinkLinked || link->connectionId == 0 || link->closing) continue;
    // Sending a relayed notice back over the link that brought it would make the two servers
    // repeat it to each other.
    if (mode == 0 && link->connectionId == GetConnectionId()) continue;
    if (link->version == kForeignPeerVersion) continue;
    ircServer->SendTo(link->connectionId, message.get());
  }
}
