// JOIN, PART, TOPIC, LIST and CHANINFO.
#include <string>

#include "irc/irc_connection.h"

int IrcConnection::OnJoin(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnPart(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnTopic(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnList(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnChanInfo(std::string&) { return AnswerUnknown(); }
