// MODE.
#include <string>

#include "irc/irc_connection.h"

int IrcConnection::OnMode(std::string&) { return AnswerUnknown(); }
