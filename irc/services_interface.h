// The server side of the commands that exist for the service agents, for
// the servers that carry registered-nickname checks between them and for
// the web chat clients: CHALLENGE, DELIVERREPLY, SERVICES, GUEST,
// CLEANDEAD, SETNICKSERV and KILLGHOSTS (irc/services_interface.cpp).
// What the handlers decide without the IRC state is here, so that it can be
// checked on its own.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

// A CHALLENGE line's parameters: "<nick> <password> [<text>]", one blank
// between fields. Double quotes around the password are dropped, so the
// field `""` is an empty password; the text is the rest of the line.
struct ChallengeFields {
  std::string nick;
  std::string password;
  std::string text;
};
ChallengeFields SplitChallenge(const std::string& parameters);

// GUEST draws its candidates "Guest<n>" below this bound: the first 1001
// below ten times the user count (ten for an empty table), the next 999
// below twice that. 0 for a candidate beyond the 2000th: GUEST gives up.
// candidate counts from 1.
std::int64_t GuestDrawRange(std::int64_t userCount, int candidate);

// Has a room whose last service agent left at agentLeftTime (0: one is
// present, or it never had one) been without one for hours whole hours
// by now?
bool IsDeadChannel(std::time_t agentLeftTime, std::time_t now, int hours);
