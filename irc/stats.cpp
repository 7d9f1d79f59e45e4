// STATS: this server's configuration and counters, one query per letter of
// the first word (kill lines, operators, classes, links, reserved nicks,
// command use, uptime, userload), ended by 219. Open to every registered
// user; a second word asks another server instead.
#include <cctype>
#include <ctime>
#include <string>

#include "irc/access_entries.h"
#include "irc/command_helpers.h"
#include "irc/command_table.h"
#include "irc/irc_config.h"
#include "irc/irc_connection.h"
#include "irc/irc_server.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/numerics.h"
#include "irc/registered_nick.h"
#include "irc/server_link.h"
#include "platform/format.h"
#include "platform/local_time.h"
#include "runtime/clock.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"

namespace {

// The queries, one per letter that STATS knows; a letter answers the same
// query in either case, except l, which is none (L is link information).
enum StatsQuery : int {
  // Lies outside the array of answered queries, so it has to be ruled out before a query is used
  // as an index.
  kQueryNone = -1,
  kQueryKillLines,
  kQueryOperators,
  kQueryUptime,
  kQueryCommands,
  kQueryClientClasses,
  kQueryConnectionClasses,
  kQueryLinks,
  kQueryHubsAndLeaves,
  kQueryLinkInfo,
  kQueryReservedNicks,
  kQueryUnlinked,
  kQueryUserload,
  // Sizes the array of answered queries in OnStats; a new query belongs above it.
  kQueryCount,
};

// L and u are matched exactly, before the letter is folded. The folded switch has no case for
// either, so l and U both end as kQueryNone.
StatsQuery QueryOf(char letter) {
  switch (letter) {
    case 'L':
      return kQueryLinkInfo;
    case 'u':
      return kQueryUptime;
    default:
      break;
  }
  // The cast matters because tolower is undefined for a negative char, which a byte above 127 can
  // be.
  switch (std::tolower(static_cast<unsigned char>(letter))) {
    case 'k':
      return kQueryKillLines;
    case 'o':
      return kQueryOperators;
    case 'm':
      return kQueryCommands;
    case 'i':
      return kQueryClientClasses;
    case 'y':
      return kQueryConnectionClasses;
    case 'c':
      return kQueryLinks;
    case 'h':
      return kQueryHubsAndLeaves;
    case 'q':
      return kQueryReservedNicks;
    case 'x':
      return kQueryUnlinked;
    case 'w':
      return kQueryUserload;
    default:
      return kQueryNone;
  }
}

// The reason of a kill line as STATS K shows it: "*" for none; in network
// style 0 with who set it and when; quoted unless it is the bare "*".
std::string KillLineText(const KLine& kLine, int netStyle) {
  std::string text = kLine.reason.empty() ? std::string("*") : kLine.reason;
  // The stamp is added before the quoting test, so a kill line without a reason but with a
  // creation time becomes "* [originator time]" and is then quoted, as it is no longer the bare
  // "*".
  if (netStyle == 0 && kLine.GetCreateTime() != 0)
    text += " [" + kLine.originator + " " + platform::FormatLocalTime(kLine.GetCreateTime(), "%x %H:%M") + "]";
  if (text != "*") text = "\"" + text + "\"";
  return text;
}

// The four userload notices: the own domain's clients, all local clients,
// and local clients with the linked servers.
void SendUserload(IrcConnection& connection, IrcUser* sender, IrcServer* server) {
  IrcConfig& config = theIrcConfig();
  const std::string& me = IrcConnection::GetServerName();
  // Reads four consecutive meters, which must be in the order of the heading below: minute, hour,
  // day, week.
  auto row = [&](const StatPeriodAverage* meters, const std::string& what) {
    return Format("*** %6.1f %6.1f  %6.1f   %6.1f    %s", meters[0].Value(), meters[1].Value(), meters[2].Value(),
                  meters[3].Value(), what.c_str());
  };
  // The own-domain pattern is made from the host name at its first use.
  config.IsOwnDomain(std::string_view());
  // Drops the first two characters of a longer pattern, so "*.example.org" is shown as
  // "example.org"; a pattern of one or two characters stays whole.
  std::string domain = config.ownDomainMask.GetPattern();
  if (domain.size() > 2) domain.erase(0, 2);
  connection.SendNoticeTo(sender->nick, "***   Minute  Hour    Day      Week   Userload for:", me);
  connection.SendNoticeTo(sender->nick, row(server->ownDomainMeters, domain + " clients"), me);
  connection.SendNoticeTo(sender->nick, row(server->localUserMeters, "total clients"), me);
  connection.SendNoticeTo(sender->nick, row(server->connectionMeters, "total connections"), me);
}

// The lines of one query for sender.
void SendStatsQuery(IrcConnection& connection, IrcUser* sender, StatsQuery query) {
  IrcConfig& config = theIrcConfig();
  // May be null; the queries that use it either fall back to a value of their own or send nothing.
  IrcServer* server = connection.GetIrcServer();
  const std::string& me = IrcConnection::GetServerName();
  switch (query) {
    case kQueryKillLines:
      for (const auto& kLine : config.kLines)
        SendNumericReply(sender, kRplStatsKLine, kLine->networkWide ? 'A' : 'K', kLine->host,
                         KillLineText(*kLine, config.netStyle), kLine->user, 0, 0);
      break;
    case kQueryOperators:
      for (const auto& definition : config.operators) {
        const char kind = definition->global ? 'O' : 'o';
        const int admin = definition->admin ? 1 : 0;
        // An operator without host masks still gets one line, as "*@*"; with masks it gets one
        // line for each, so three masks give three lines.
        if (definition->hostMasks.empty())
          SendNumericReply(sender, kRplStatsOLine, kind, "*@*", definition->name, admin, 0);
        for (const HostMask& mask : definition->hostMasks)
          SendNumericReply(sender, kRplStatsOLine, kind, mask.GetPattern(), definition->name, admin, 0);
      }
      // Registered nicks flagged as administrator or operator are listed too, with the kind 'O'
      // and the nick itself as the mask.
      for (HashEntry* entry = config.GetRegisteredNickTable().GetHead(); entry != nullptr;
           entry = entry->GetListNext()) {
        auto* registered = static_cast<RegisteredNick*>(entry);
        if (!registered->admin && !registered->ircOp) continue;
        SendNumericReply(sender, kRplStatsOLine, 'O', registered->GetName() + "!*@*", "*", registered->admin ? 1 : 0,
                         0);
      }
      break;
    case kQueryUptime: {
      // Without a server object the start counts as now, which gives an uptime of about zero.
      const std::time_t started = server != nullptr ? server->startTime.load() : Clock::Now();
      const long long up = Clock::Now() - started;
      // Days, hours, minutes and seconds are each cut from the same total: 93784 seconds give 1,
      // 2, 3 and 4.
      SendNumericReply(sender, kRplStatsUptime, up / 86400, (up % 86400) / 3600, (up % 3600) / 60, up % 60);
      break;
    }
    case kQueryCommands:
      // The table ends at the row whose word is null. The counters are read relaxed, one after the
      // other, so under load the uses and bytes of a row may be from slightly different moments.
      for (CommandInfo* row = CommandTable(); row->word != nullptr; ++row) {
        const std::int32_t uses = row->useCount.load(std::memory_order_relaxed);
        if (!row->listedInHelp || uses == 0) continue;
        SendNumericReply(sender, kRplStatsCommands, row->word, static_cast<unsigned>(uses),
                         static_cast<unsigned>(row->byteCount.load(std::memory_order_relaxed)));
      }
      break;
    case kQueryClientClasses:
      for (const auto& cls : config.clientClasses) {
        const std::string masks = cls->GetUserMask() + "@" + cls->GetHostMask();
        SendNumericReply(sender, kRplStatsILine, 'I', masks, masks, cls->useCount.load(), 0);
      }
      break;
    case kQueryConnectionClasses: {
      // Client classes count from 0 and links from 1000, so the numbers of the two lists stay
      // apart for up to 1000 client classes.
      int number = 0;
      const int limit = server != nullptr ? server->GetConnectionLimit() : 0;
      for (const auto& cls : config.clientClasses)
        SendNumericReply(sender, kRplStatsYLine, 'Y', number++, cls->pingSeconds, 0, cls->multipleClients ? limit : 1,
                         0);
      number = 1000;
      for (const auto& link : config.serverLinks)
        SendNumericReply(sender, kRplStatsYLine, 'Y', number++, link->pingFrequency, link->GetConnectFrequency(), 1, 0);
      break;
    }
    case kQueryLinks:
      for (const auto& link : config.serverLinks) {
        const std::string host = "*@" + link->host;
        // The N line is sent for each link, the C line only for one with a host; without a host
        // the N line shows a bare "*@".
        SendNumericReply(sender, kRplStatsNLine, 'N', host, link->name, 0, 1000);
        if (!link->host.empty()) SendNumericReply(sender, kRplStatsCLine, 'C', host, link->name, link->port, 1000);
      }
      break;
    case kQueryHubsAndLeaves:
      for (const auto& link : config.serverLinks) {
        if (link->leaf)
          SendNumericReply(sender, kRplStatsLLine, 'L', "*", link->name, 0, 0);
        else
          SendNumericReply(sender, kRplStatsHLine, 'H', "*", link->name, 0, 0);
      }
      break;
    case kQueryLinkInfo: {
      const std::time_t now = Clock::Now();
      for (const auto& link : config.serverLinks) {
        if (link->state != kLinkLinked) continue;
        // This reply is formatted by hand with its own server prefix, which is why the message
        // below is given an empty source. The last field is the link's age in seconds times ten:
        // 90 seconds show as 900.
        const std::string line = Format(":%s %i %s %s %i %i %i %i %i :%i", me.c_str(), 211, sender->nick.c_str(),
                                        (link->name + "[*@" + link->peerAddress + "]").c_str(), 0, 0, 0, 0, 0,
                                        static_cast<int>((now - link->linkTime) * 10));
        auto message = MakeMessage<PrefixedMessage>(line, std::string());
        sender->Send(message.get());
      }
      break;
    }
    case kQueryReservedNicks:
      // In other network styles the query lists nothing, and the asker sees just the closing 219.
      if (config.netStyle != 0 && config.netStyle != 2) break;
      for (const auto& reserved : config.reservedNicks)
        SendNumericReply(sender, kRplStatsQLine, 'Q', reserved->comment.empty() ? "<NULL>" : reserved->comment,
                         reserved->GetUserMask(), 0, -1);
      break;
    case kQueryUnlinked:
      if (config.netStyle != 0 && config.netStyle != 2) break;
      for (const auto& link : config.serverLinks)
        if (link->state != kLinkLinked) SendNumericReply(sender, kRplStatsXLine, 'X', link->name, link->port);
      break;
    case kQueryUserload:
      // SendUserload reads the meters through the server pointer without testing it, so the null
      // test has to stay here.
      if (config.netStyle == 1 || server == nullptr) break;
      SendUserload(connection, sender, server);
      break;
    default:
      break;
  }
}

}  // namespace

int IrcConnection::OnStats(std::string& line) {
  // A shared hold is enough as the user table is only read. It lasts until the return, so that
  // sender stays valid through all the replies.
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  IrcUser* sender = FindUser(nick);
  if (sender == nullptr) return 0;
  std::string rest;
  const std::string letters = WithoutColon(SplitWord(line, rest));
  const std::string serverWord = SplitWord(rest, rest);
  if (!serverWord.empty()) {
    // The other server gets the whole line, letters and server word alike, trimmed in a copy. A
    // nonzero result ends the command here without a 219; zero means that this server answers.
    std::string arguments = line;
    StripLeadingBlanks(arguments);
    StripTrailingBlanks(arguments);
    if (ForwardToServer(sender, serverWord, "STATS", arguments, true) != 0) return 0;
  }
  // Each query is answered once, however often its letter comes: a word of
  // hundreds of letters would otherwise repeat whole lists into the
  // sender's queue, and a repeat adds nothing the first answer did not say.
  bool answered[kQueryCount] = {};
  for (char letter : letters) {
    const StatsQuery query = QueryOf(letter);
    // The test for kQueryNone must come first, since -1 would index before the array. For "kKz", k
    // lists the kill lines, K is skipped as the same query and z as unknown.
    if (query == kQueryNone || answered[query]) continue;
    answered[query] = true;
    SendStatsQuery(*this, sender, query);
  }
  // Sent even if no letter was known or given. It names just the first letter, so "kKz" ends with
  // k, and an empty word ends with a blank.
  SendNumericReply(sender, kRplEndOfStats, letters.empty() ? ' ' : letters[0]);
  return 0;
}
