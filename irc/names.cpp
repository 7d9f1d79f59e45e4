// NAMES.
#include <string>

#include "irc/irc_connection.h"

int IrcConnection::OnNames(std::string&) { return AnswerUnknown(); }
