/*
 * Checks how text is cut into tokens when each call brings its own delimiter set. A tokenizer
 * keeps its position between calls, so the order of calls matters, and an empty token signals that
 * nothing is left.
 */
#include "runtime/string_tokenizer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kPortDelimiters = " ,;\t\n";

// Can stop at the first empty token because runs of delimiters are skipped: "6667 ,, ;" yields no
// empty token between its delimiters.
std::vector<std::string> AllTokens(const std::string& text, const char* delimiters) {
  StringTokenizer tokenizer(text);
  std::vector<std::string> tokens;
  for (std::string t = tokenizer.Next(delimiters); !t.empty(); t = tokenizer.Next(delimiters))
    tokens.push_back(t);
  return tokens;
}

TEST(StringTokenizerTest, SplitsAtAnyRunOfDelimiters) {
  struct Case {
    const char* text;
    std::vector<std::string> tokens;
  };
  const Case cases[] = {
      {"7000,6667", {"7000", "6667"}},
      {"6660-6662;7000", {"6660-6662", "7000"}},
      {"  6667 ,, ;\t7000\n", {"6667", "7000"}},
      {"6667:6669", {"6667:6669"}},
      {"6667", {"6667"}},
      {"", {}},
      {" ,;\t\n", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(AllTokens(c.text, kPortDelimiters), c.tokens) << c.text;
}

TEST(StringTokenizerTest, EachCallTakesItsOwnDelimiters) {
  // A range token is cut again at "-" or ":", as the ports reader does.
  StringTokenizer ports("6660-6662;7000");
  // Works on its own copy of the token "6660-6662", so cutting the range leaves the position in
  // ports alone.
  StringTokenizer range(ports.Next(kPortDelimiters));
  EXPECT_EQ(range.Next("-:"), "6660");
  EXPECT_EQ(range.Next("-:"), "6662");
  EXPECT_EQ(range.Next("-:"), "");
  EXPECT_EQ(ports.Next(kPortDelimiters), "7000");
  EXPECT_TRUE(ports.AtEnd());

  StringTokenizer words("PRIVMSG #room :hello there");
  EXPECT_EQ(words.Next(" "), "PRIVMSG");
  EXPECT_EQ(words.Next(" "), "#room");
  // Next stops in front of the delimiter that ended "#room", so the rest still begins with that
  // blank.
  EXPECT_EQ(words.Rest(), " :hello there");
}

TEST(StringTokenizerTest, StaysEmptyAtTheEnd) {
  StringTokenizer tokenizer("a");
  EXPECT_EQ(tokenizer.Next(","), "a");
  EXPECT_EQ(tokenizer.Next(","), "");
  EXPECT_EQ(tokenizer.Next(","), "");
  // No delimiters at all: the whole text is one token.
  StringTokenizer whole("a b");
  EXPECT_EQ(whole.Next(""), "a b");
  EXPECT_EQ(whole.Next(nullptr), "");
}

}  // namespace
