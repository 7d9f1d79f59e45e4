// PRIVMSG and NOTICE.
#include <string>

#include "irc/irc_connection.h"

int IrcConnection::OnPrivmsg(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnNotice(std::string&) { return AnswerUnknown(); }
