// OPER, SETOPER, ADMINOPER, WALLOPS, GLOBOPS and GNOTICE.
#include <string>

#include "irc/irc_connection.h"

int IrcConnection::OnOper(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnSetOper(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnAdminOper(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnWallops(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnGlobops(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnGnotice(std::string&) { return AnswerUnknown(); }
