// Nicknames: the syntax rule, the counter of provisional nicks that NICK
// and USER share, the timestamp rule of nick collisions between servers and
// the identification of a registered nickname to the nickname services.
#pragma once

#include <ctime>
#include <string>

class IrcUser;

// A connection's wrong nickname passwords, counted for as long as it is
// open; the last one closes it.
constexpr int kMaxBadNickPasswords = 8;

// Letters, digits and -[\]^_`{|}, not starting with a digit or "-", not this
// server's name nor a linked server's; cuts nick to the length limit in
// place. An empty nick passes (NICK refuses it first).
bool IsValidNick(std::string& nick);

// The next provisional nick (format "%i" or "T%i"), skipping numbers whose
// nick is already in the user table so that two connections never share
// one. REQUIRES the user table held exclusively.
std::string NextProvisionalNick(const char* format);

// What a collision between a nick that a link brings and the user that
// holds it here does, from the nick times of the two (ours = the existing
// user's) and whether their user@host texts are equal.
struct NickCollisionOutcome {
  bool removeExisting = false;
  // 436 to the existing user before it is removed.
  bool tellExisting = false;
  // The incoming user is removed (with a 436), when there is one.
  bool removeIncoming = false;
  // No incoming user to remove: "KILL <nick> :Nickname Collision" goes back
  // down the link instead.
  bool killBack = false;
  // 1: nothing of the incoming nick is applied here; 0: it is.
  int result = 0;
};
NickCollisionOutcome DecideNickCollision(std::time_t ours, std::time_t theirs, bool sameUserHost,
                                         bool hasIncoming);

// Does user own the nick it holds, for what the services agent lets a nick's
// owner do (INFO, DROP, SET, USERMASK, GHOST; nick-only auto-op and owner
// entries)? Yes when the agent marked it identified, or when nickname
// enforcement is on and the user is not in a nickname conflict. REQUIRES
// the IRC state lock.
bool OwnsNick(const IrcUser& user);

// Is user an agent of the services, trusted with challenges and passwords?
// The mark is only ever set on this server's own agent (it signs on over
// the in-process connection); an agent on another server is the nick that
// its server announced as the network's nickname services, sitting on that
// server. REQUIRES the IRC state lock.
bool SpeaksForServices(const IrcUser& user);

// Delivers "PRIVMSG <services nick> :Identify <nick> <password>" from user
// to the nickname services. The password goes only to a user for which
// SpeaksForServices holds: whoever else happens to hold the services nick
// (a client, or a namesake on a server that provides no services) gets
// nothing. REQUIRES the IRC state lock.
void SendIdentifyToServices(IrcUser* user, const std::string& password);
