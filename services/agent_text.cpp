/*
 * Trims trailing characters from typed text and answers small questions about names, users and the
 * server. Nothing here keeps state of its own.
 */
#include "services/agent_text.h"

#include "irc/irc_config.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "runtime/hash_table.h"
#include "runtime/locks.h"
#include "runtime/log.h"

std::string TrimTrailingBlanks(std::string text) {
  const std::size_t end = text.find_last_not_of(' ');
  // Text of blanks alone, or none, gives npos and becomes empty; "ab  " ends at index 1 and is cut
  // to 2.
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string TrimTrailingWhite(std::string text) {
  const std::size_t end = text.find_last_not_of(" \t\r\n\v\f");
  text.resize(end == std::string::npos ? 0 : end + 1);
  return text;
}

std::string AgentServerName() {
  TableLockGuard guard(&UserTable(), kLockShared);
  guard.Acquire();
  // The returned string is built before the guard's destructor runs, so the name is copied while
  // the lock is held.
  return theIrcConfig().GetServerName();
}

bool IsServerAdministrator(const IrcUser* user) { return user != nullptr && user->isOperator && user->isAdmin; }

bool NamesRoom(const std::string& name) {
  return !name.empty() && (name[0] == '#' || name[0] == '&' || name[0] == '+');
}

void WriteBareLogLine(const std::string& text) { WriteLogText(text + "\n"); }
