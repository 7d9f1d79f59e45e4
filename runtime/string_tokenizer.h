// A small tokenizer over a copy of a string: each call returns the next run
// of characters that are not delimiters, with its own set of delimiters, as
// the settings readers need (the "Ports" value, word lists).
#pragma once

#include <cstddef>
#include <string>

class StringTokenizer {
 public:
  explicit StringTokenizer(const std::string& text) : text(text), cursor(0), end(text.size()) {}

  // Skips the delimiters at the cursor, returns the run of characters up to
  // the next delimiter or the end, and moves the cursor behind it. An empty
  // string once nothing but delimiters is left.
  std::string Next(const char* delimiters);

  // Whether the cursor has reached the end.
  bool AtEnd() const { return cursor >= end; }
  // The text from the cursor on, untouched (for "the rest of the line").
  std::string Rest() const { return cursor < end ? text.substr(cursor) : std::string(); }

 private:
  std::string text;
  std::size_t cursor;
  std::size_t end;
};
