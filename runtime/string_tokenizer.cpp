/*
 * Cuts tokens out of the text behind a cursor that only moves forward.
 */
#include "runtime/string_tokenizer.h"

#include <cstring>

std::string StringTokenizer::Next(const char* delimiters) {
  if (!delimiters) delimiters = "";
  // strchr also finds the terminator, so NUL is ruled out first.
  auto isDelimiter = [delimiters](char c) { return c != '\0' && std::strchr(delimiters, c) != nullptr; };
  while (cursor < end && isDelimiter(text[cursor])) ++cursor;
  std::size_t start = cursor;
  while (cursor < end && !isDelimiter(text[cursor])) ++cursor;
  return text.substr(start, cursor - start);
}
