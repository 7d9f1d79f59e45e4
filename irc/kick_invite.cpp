// KICK, INVITE, KNOCK and AWAY.
#include <string>

#include "irc/irc_connection.h"

int IrcConnection::OnKick(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnInvite(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnKnock(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnAway(std::string&) { return AnswerUnknown(); }
