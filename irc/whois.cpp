// WHOIS, WHO, PROFILE and TOUR.
#include <string>

#include "irc/irc_connection.h"

int IrcConnection::OnWhois(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnWho(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnProfile(std::string&) { return AnswerUnknown(); }
int IrcConnection::OnTour(std::string&) { return AnswerUnknown(); }
