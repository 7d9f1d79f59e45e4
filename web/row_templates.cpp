// The rows of the room and user lists: each row template is filled from one
// record of the IRC state. The list expansion holds the IRC state lock
// while these run, so the records cannot change underneath.
#include <string>
#include <vector>

#include "irc/irc_channel.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "irc/registered_nick.h"
#include "platform/format.h"
#include "web/http_connection.h"
#include "web/page_template.h"

namespace {

struct RowWord {
  const char* word;
  std::string value;
  // A count whose value "1" makes the next "%s%" singular.
  bool count = false;
  // "%s%": "" right after a count of 1, else "s".
  bool plural = false;
};

// Rows know only their own words: no conditions, fields, times or registry.
void SubstituteRow(char* line, const std::vector<RowWord>& words) {
  std::string rest = line;
  std::string output;
  bool singular = false;
  static const std::string kNone;
  static const std::string kPlural = "s";
  for (std::size_t at = rest.find('%'); at != std::string::npos; at = rest.find('%')) {
    output.append(rest, 0, at);
    rest.erase(0, at);
    const bool wasSingular = singular;
    singular = false;
    bool matched = false;
    for (const RowWord& word : words) {
      const std::string& value = word.plural ? (wasSingular ? kNone : kPlural) : word.value;
      if (MatchMacro(word.word, rest, value, output)) {
        singular = word.count && value == "1";
        matched = true;
        break;
      }
    }
    if (!matched) {
      output += '%';
      rest.erase(0, 1);
    }
  }
  output += rest;
  StoreTemplateLine(output, line);
}

std::string UserAuthority(const IrcUser& user) {
  // Administrator rights reach only as far as this server's own users.
  if (user.isOperator && user.isAdmin && !user.remote) return "Administrator";
  return user.isOperator ? "Operator" : "";
}

std::string RegistrationAuthority(const RegisteredNick& record) {
  if (record.admin) return "Administrator";
  return record.ircOp ? "Operator" : "";
}

// The rooms a visitor may see the user in, without their prefixes; at most
// eleven of them.
std::string RoomsList(const IrcUser& user, bool administrator) {
  std::string list;
  int position = 0;
  for (const std::string& name : user.joinedChannels) {
    ++position;
    const auto* channel = static_cast<const IrcChannel*>(ChanTable().Find(name));
    if (name.empty() || channel == nullptr || channel->IsHidden()) continue;
    // WHOIS names neither a secret nor a private room to an outsider, and a
    // web visitor is never inside; only administrators see them.
    if ((channel->secret || channel->privateMode) && !administrator) continue;
    if (!list.empty()) list += ' ';
    list += name.substr(1);
    if (position >= 11) break;
  }
  return list;
}

bool WantsRooms(const char* line) { return std::string(line).find("%rooms%") != std::string::npos; }

std::vector<RowWord> UserWords(const std::string& nick, const std::string& name, const std::string& info,
                               const std::string& email, const std::string& url, const std::string& authority,
                               const std::string& ison, const std::string& laston, const std::string& rooms) {
  return {
      {"%nick%", nick},
      {"%name%", name},
      {"%info%", info},
      {"%email%", SafeMailAddress(email)},
      {"%isemail%", email.empty() ? "No" : "Yes"},
      {"%url%", SafeWebAddress(url)},
      {"%isurl%", url.empty() ? "No" : "Yes"},
      {"%authority%", authority},
      {"%ison%", ison},
      {"%laston%", laston},
      {"%rooms%", rooms},
      {"%regusers%", ""},
      {"%reguser%", ""},
      {"%%", "%"},
      {"%s%", "s"},
  };
}

}  // namespace

int HttpConnection::SubstituteChannelLine(char* line) {
  std::string name;
  std::string topic;
  std::string users = "0";
  if (currentChannel != nullptr) {
    name = currentChannel->GetName();
    topic = currentChannel->topic;
    users = Format("%d", currentChannel->GetVisibleMemberCount());
  }
  SubstituteRow(line, {
                          {"%channel%", name},
                          {"%room%", name.empty() ? name : name.substr(1)},
                          {"%topic%", topic},
                          {"%users%", users, true},
                          {"%channels%", ""},
                          {"%ifchannels%", ""},
                          {"%%", "%"},
                          {"%s%", "", false, true},
                      });
  return 0;
}

int HttpConnection::SubstituteUserLine(char* line) {
  if (currentUser == nullptr) {
    SubstituteRow(line, UserWords("", "", "", "", "", "", "Yes", "", ""));
    return 0;
  }
  const IrcUser& user = *currentUser;
  std::string rooms;
  if (WantsRooms(line) && (!user.invisible || administrator)) rooms = RoomsList(user, administrator);
  SubstituteRow(line, UserWords(user.GetNickRef(), "", user.realName, "", "", UserAuthority(user), "Yes", "", rooms));
  return 0;
}

int HttpConnection::SubstituteRegUserLine(char* line) {
  if (currentRegNick == nullptr) {
    SubstituteRow(line, UserWords("", "", "", "", "", "", "No", "", ""));
    return 0;
  }
  const RegisteredNick& record = *currentRegNick;
  std::string ison = "No";
  std::string authority = RegistrationAuthority(record);
  std::string rooms;
  const auto* user = static_cast<const IrcUser*>(UserTable().Find(record.GetName()));
  // An invisible user is not told to be on, nor where, except to
  // administrators.
  if (user != nullptr && (!user->invisible || administrator)) {
    ison = "Yes";
    authority = UserAuthority(*user);
    if (WantsRooms(line)) rooms = RoomsList(*user, administrator);
  }
  SubstituteRow(line, UserWords(record.GetName(), record.realName, record.info, record.email, record.url, authority,
                                ison, FormatTemplateTime("%m/%d/%y", record.lastUsed), rooms));
  return 0;
}
