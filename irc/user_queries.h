// What the user queries (WHOIS, WHO, PROFILE, TOUR) may show one user about
// another. The rules in one place, as functions of the records alone, so
// that every query applies the same ones:
//  - hidden ("~") rooms are never named;
//  - private and secret rooms only to their members and to local
//    administrator-operators;
//  - invisible users (WHO) only to those who share a room with them, to
//    themselves and to local administrator-operators;
//  - audience users and service agents are never listed by WHO.
// Callers hold the IRC state lock (shared is enough); nothing here takes it.
#pragma once

#include <string>
#include <vector>

class IrcChannel;
class IrcUser;

// May viewer be told that somebody is on channel? False for a null or "~"
// channel; for a private or secret one only when viewer is a member or a
// local administrator-operator.
bool ChannelShownTo(const IrcChannel* channel, const IrcUser* viewer);

// Does viewer share with user a room that exists and is not hidden, with
// asOperator as that room's operator?
bool UsersShareChannel(const IrcUser* viewer, const IrcUser* user, bool asOperator);

// The texts of the 319 lines WHOIS sends viewer about target ("@" before the
// rooms target operates), packed by the reply-length rule: a text is sent,
// with its final blank, before the name whose length with the viewer's
// prefix length, 5 and the gathered text reaches kMaxIrcLine. Empty when
// no room may be named.
std::vector<std::string> WhoisChannelTexts(const IrcUser* viewer, const IrcUser* target);

// Does WHO list user to requester (channel: the room being listed, or
// null)?
bool WhoListsUser(const IrcUser* user, const IrcUser* requester, const IrcChannel* channel);
// The room a WHO line without a room names: the newest of user's rooms that
// requester may be told of, or "*".
std::string WhoChannelField(const IrcUser* user, const IrcUser* requester);
// "H" or "G", "*" for an IRC operator, then with a room "@" for its
// operator or "+" for one who may speak in a moderated room.
std::string WhoFlags(const IrcUser* user, const IrcChannel* channel);
// The host requester is shown of user by WHO: the real host for a local
// administrator-operator, the displayed one for everybody else.
const std::string& WhoHostFor(const IrcUser* user, const IrcUser* requester);
// The host WHOIS and PROFILE show: the real one to operators and to the
// user itself.
const std::string& WhoisHostFor(const IrcUser* target, const IrcUser* viewer);
