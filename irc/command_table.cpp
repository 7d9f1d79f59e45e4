/*
 * Builds the command table from the header's row list and searches it from the top, by word or by
 * token.
 */
#include "irc/command_table.h"

#include "irc/irc_connection.h"

namespace {
#define IRC_COMMAND_ROW(word, token, handler, listing, gates) \
  {word, token, {0}, {0}, listing, &IrcConnection::handler, static_cast<std::uint8_t>(gates)},

// Aliases become full rows too, so both parameters get the same macro. The null word stops the
// searches.
CommandInfo table[] = {
    IRC_COMMAND_ROWS(IRC_COMMAND_ROW, IRC_COMMAND_ROW)
    {nullptr, 0, {0}, {0}, kHidden, nullptr, 0},
};

#undef IRC_COMMAND_ROW

static_assert(sizeof table / sizeof table[0] == kCommandCount + 1, "kCommandCount counts the rows");
}  // namespace

CommandInfo* CommandTable() { return table; }

CommandInfo* FindCommand(std::string_view word) {
  for (CommandInfo* row = table; row->word != nullptr; ++row)
    if (word == row->word) return row;
  return nullptr;
}

// With shared tokens the earlier row wins: kTokenPass finds PASS, not PASSWORD.
const CommandInfo* FindCommandByToken(int token) {
  for (const CommandInfo* row = table; row->word != nullptr; ++row)
    if (row->token == token) return row;
  return nullptr;
}
