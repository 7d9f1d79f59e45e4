// Small helpers the agent's handlers share: trimming typed texts, and the
// facts of the IRC server they read under its state lock.
#pragma once

#include <string>

class IrcUser;

// Blanks / white space (blank, tab, CR, LF, VT, FF) removed at the end.
std::string TrimTrailingBlanks(std::string text);
std::string TrimTrailingWhite(std::string text);
// This server's name, read under the IRC state lock.
std::string AgentServerName();
// Operator and administrator flags both set, here or behind a link.
bool IsServerAdministrator(const IrcUser* user);
// A SERVICES argument names a room by its first character ("#", "&" or
// "+"); anything else is a nickname.
bool NamesRoom(const std::string& name);
// A line of its own in the log file, without time or level.
void WriteBareLogLine(const std::string& text);
