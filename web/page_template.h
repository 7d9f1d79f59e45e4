// The pieces of the page-template language that the line substitution and
// the row substitutions share.
#pragma once

#include <ctime>
#include <string>

// When rest begins with word (ASCII case ignored over the word's length):
// appends HtmlEscape(value) to output, removes the word from rest and
// returns true; otherwise changes nothing.
bool MatchMacro(const std::string& word, std::string& rest, const std::string& value,
                std::string& output);

// As MatchMacro, appending time formatted with the strftime-style format in
// local time (not escaped); a result longer than 127 characters is empty.
bool MatchTimeMacro(const std::string& word, std::string& rest, const std::string& format,
                    std::string& output, std::time_t time);

// "&", "<", ">" and the double quote as entities; every other byte unchanged.
std::string HtmlEscape(const std::string& text);

// The registry macro "%regkey:...%".
bool MatchRegKeyMacro(std::string& rest, std::string& output);
