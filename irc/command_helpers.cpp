/*
 * Finds users and rooms in the state tables and takes command parameters apart. The Strip
 * functions edit the caller's string in place, while the others return new strings and build on
 * them.
 */
#include "irc/command_helpers.h"

#include <algorithm>
#include <utility>

#include "irc/irc_channel.h"
#include "irc/irc_tables.h"
#include "irc/irc_user.h"
#include "runtime/hash_table.h"
#include "runtime/string_tokenizer.h"

IrcUser* FindUser(std::string_view nick) {
  return nick.empty() ? nullptr : static_cast<IrcUser*>(UserTable().Find(nick));
}

IrcChannel* FindChannel(std::string_view name) {
  return name.empty() ? nullptr : static_cast<IrcChannel*>(ChanTable().Find(name));
}

void StripColon(std::string& text) {
  if (!text.empty() && text[0] == ':') text.erase(0, 1);
}

std::string WithoutColon(std::string text) {
  StripColon(text);
  return text;
}

// For text of blanks only the search gives npos, which min turns into the full length, so
// everything is erased.
void StripLeadingBlanks(std::string& text) { text.erase(0, std::min(text.find_first_not_of(' '), text.size())); }

void StripTrailingBlanks(std::string& text) {
  const std::size_t last = text.find_last_not_of(' ');
  // Erasing from 0 empties a text of blanks only.
  text.erase(last == std::string::npos ? 0 : last + 1);
}

std::string SplitWord(const std::string& text, std::string& rest) {
  // Working on a copy lets a caller pass the same string as text and rest. "  a  b c" returns "a"
  // and leaves "b c".
  std::string word = text;
  StripLeadingBlanks(word);
  const std::size_t end = word.find(' ');
  if (end == std::string::npos) {
    rest.clear();
    return word;
  }
  rest = word.substr(end + 1);
  StripLeadingBlanks(rest);
  word.resize(end);
  return word;
}

std::vector<std::string> SplitWords(const std::string& text, const char* separators) {
  std::vector<std::string> words;
  StringTokenizer tokens(text);
  // An empty token marks the end of the text.
  for (std::string word = tokens.Next(separators); !word.empty(); word = tokens.Next(separators))
    words.push_back(std::move(word));
  return words;
}

std::vector<std::string> SplitList(const std::string& list, const char* separators) {
  return SplitWords(list, separators);
}

bool IsAdminOperator(const IrcUser* user) { return user != nullptr && user->isOperator && user->isAdmin; }

bool IsLocalAdminOperator(const IrcUser* user) { return IsAdminOperator(user) && !user->remote; }
