// What the command handlers share: finding users and rooms, taking a
// command's parameters apart, the operator predicates and the numerics
// (names, the checked formatter and the senders, from irc/numerics.h). The
// line limit is kMaxIrcLine.
//
// The look-ups read the IRC state tables: the caller holds the IRC state
// lock (a TableLockGuard on UserTable()) for as long as it uses the result.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "irc/numerics.h"

class IrcChannel;
class IrcUser;

// The user record of nick, or null (always for an empty nick).
IrcUser* FindUser(std::string_view nick);
// The room called name, or null (always for an empty name).
IrcChannel* FindChannel(std::string_view name);

// Drops one leading ':' (the mark of a trailing parameter), if there is one.
void StripColon(std::string& text);
std::string WithoutColon(std::string text);
// Drops the blanks at the start, or at the end.
void StripLeadingBlanks(std::string& text);
void StripTrailingBlanks(std::string& text);

// The first blank-delimited word of text (leading blanks skipped); rest gets
// what follows it with its leading blanks removed, or nothing.
std::string SplitWord(const std::string& text, std::string& rest);
// Every run of characters that are not separators, in order: a blank
// separated word list, or with "," a comma list. Empty items are skipped.
std::vector<std::string> SplitWords(const std::string& text, const char* separators = " ");
std::vector<std::string> SplitList(const std::string& list, const char* separators = ",");

// "ERROR :Closing Link: ..." with the user's quit reason: the last line a
// local user is sent, cut to fit a line.
std::string ClosingLinkLine(const IrcUser& user);

// An operator who has taken administrator mode; false for null.
bool IsAdminOperator(const IrcUser* user);
// The same, on this server.
bool IsLocalAdminOperator(const IrcUser* user);
