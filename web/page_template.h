// The page-template language: the line substitution lives on the web
// connection; the matching, escaping and formatting here are shared with the
// row substitutions of the room and user lists.
//
// Template data is UTF-8, and every text a word inserts is escaped byte by
// byte: the four characters HtmlEscape replaces are ASCII, and no byte of a
// multi-byte UTF-8 sequence can be taken for one of them.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

// A substituted line keeps at most this many bytes; the caller's buffer
// holds them and a NUL.
inline constexpr std::size_t kTemplateLineLimit = 1024;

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

// The registry macro "%regkey:<key path>\<value name>%": a value below this
// instance's configuration root, escaped. Values whose name holds "pass" (any
// case) render empty, and a key path that tries to leave the root names no
// key. False when rest does not begin with "%regkey:".
bool MatchRegKeyMacro(std::string& rest, std::string& output);

// time as local time through the strftime-style format, in the C locale, in
// 128 bytes: empty when the result would not fit or the time cannot be
// converted.
std::string FormatTemplateTime(const std::string& format, std::time_t time);

// Copies the first kTemplateLineLimit bytes of output into line with a NUL.
// A cut never splits a UTF-8 sequence: the partial character is left out
// rather than sent as a broken byte.
void StoreTemplateLine(const std::string& output, char* line);

// Link targets a registered user stored through the services agent. Shown as
// stored when they cannot start active content (a web address, a mail
// address without a scheme); anything else is made into an inert link by a
// leading "http://" or "mailto:". Bytes that would end an unquoted or
// single-quoted attribute are %-encoded. Not escaped yet.
std::string SafeWebAddress(const std::string& url);
std::string SafeMailAddress(const std::string& email);
