/*
 * Checks wildcard matching of host masks, and the helpers that complete a mask to nick, user and
 * host or hide part of a host name. A fixed table is run through both HostMask and a slow
 * recursive matcher, which ties the recursive one to known answers before random patterns compare
 * the two. Patterns with dozens of stars go to HostMask alone, since the recursion would not
 * finish them in reasonable time. The recursive matcher lower-cases only the text, so its callers
 * lower the pattern first.
 */
#include "irc/host_mask.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "platform/format.h"

namespace {

// The matcher as first written: at every star it tries each later position
// of the text that holds the next literal and recurses. Exponential, but the
// reference for what every pattern must answer.
bool ReferenceMatch(const std::string& pattern, const std::string& rawText) {
  // An empty pattern accepts every text, not just an empty one, as the first two table rows
  // record.
  if (pattern.empty()) return true;
  const std::string text = ToLower(rawText);
  std::size_t p = 0;
  std::size_t t = 0;
  bool star = false;
  bool textExhausted = false;
  while (p < pattern.size() && t < text.size()) {
    const char c = pattern[p];
    // Outside a star run, "?" uses up exactly one character, so "?b" fails on "b".
    if (c == '?') {
      ++p;
      ++t;
    } else if (c != '*') {
      if (c != text[t]) break;
      ++p;
      ++t;
    } else {
      // The run after a star swallows "?" as well as "*", so these "?" demand no character: "*?b"
      // is handled as "*b" and matches "b".
      star = true;
      while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
      if (p == pattern.size()) break;
      // The rest of the pattern is tried at each place its first literal occurs. For "a*b" on
      // "axbyz" the only try is "b" against "byz", which leaves "yz" over and fails.
      for (std::size_t i = t; i < text.size(); ++i)
        if (text[i] == pattern[p] && ReferenceMatch(pattern.substr(p), text.substr(i))) return true;
      textExhausted = true;
      break;
    }
  }
  if (textExhausted) t = text.size();
  // When the text ends first, only stars may remain. "a*b*" accepts "ab", but "a*?" on "a" stops
  // at the "?" and fails, while on "ab" the star is reached with text left and absorbs it.
  if (p < pattern.size() && pattern[p] == '*' && t == text.size()) {
    while (p < pattern.size() && pattern[p] == '*') ++p;
    star = p == pattern.size();
  }
  // Leftover text is accepted only when the pattern ended in a star: "a*" matches "abc", "a" does
  // not.
  return p == pattern.size() && (t == text.size() || star);
}

struct MatchCase {
  const char* pattern;
  const char* text;
  bool expected;
};

TEST(HostMaskTest, MatchesTheDocumentedCases) {
  const MatchCase cases[] = {
      {"", "anything", true},
      {"", "", true},
      {"*", "", true},
      {"a", "", false},
      {"*.EXAMPLE.net", "Irc.Example.NET", true},
      {"*.EXAMPLE.net", "example.net", false},
      {"a*b", "axbyz", false},
      {"a*b*", "ab", true},
      {"a?c", "ABC", true},
      {"*?b", "b", true},
      {"?b", "b", false},
      {"a*?", "ab", true},
      {"a*?", "a", false},
      {"a*", "a", true},
      {"*a", "ab", false},
      {"*!*@*.example.net", "Nick!user@host.Example.net", true},
      {"*!*@10.0.*", "nick!u@10.0.3.4", true},
      {"*!*@10.0.*", "nick!u@10.1.3.4", false},
      {"n?ck", "nick", true},
      {"n?ck", "nck", false},
      {"**", "x", true},
      {"*a*a*", "aa", true},
      {"*a*a*", "ab", false},
  };
  for (const MatchCase& c : cases) {
    const HostMask mask(c.pattern);
    EXPECT_EQ(mask.Match(c.text), c.expected) << c.pattern << " vs " << c.text;
    // Without ToLower here "*.EXAMPLE.net" would compare "E" with an already lowered "e" and fail.
    EXPECT_EQ(ReferenceMatch(ToLower(c.pattern), c.text), c.expected) << c.pattern << " vs " << c.text;
  }
}

TEST(HostMaskTest, StoresThePatternLowerCased) {
  HostMask mask("*.EXAMPLE.net");
  EXPECT_EQ(mask.GetPattern(), "*.example.net");
  mask.Set("Bob@10.0.*");
  EXPECT_EQ(mask.GetPattern(), "bob@10.0.*");
  EXPECT_FALSE(mask.IsNumeric());
  EXPECT_TRUE(HostMask("10.0.*").IsNumeric());
}

// Random short patterns over a small alphabet hit every quirk of the
// algorithm (absorbed "?", trailing stars, fresh recursion); the table-driven
// matcher must agree with the reference on all of them.
TEST(HostMaskTest, AgreesWithTheReferenceOnRandomInputs) {
  // The fixed seed gives the same inputs on every run, so a reported mismatch can be repeated.
  std::mt19937 random(12345);
  const char patternAlphabet[] = {'a', 'b', 'A', '*', '?', '.'};
  const char textAlphabet[] = {'a', 'b', 'B', '.'};
  for (int round = 0; round < 20000; ++round) {
    std::string pattern;
    std::string text;
    // Patterns have 0 to 9 characters and texts 0 to 11, so empty ones are covered too.
    const int patternLength = int(random() % 10);
    const int textLength = int(random() % 12);
    for (int i = 0; i < patternLength; ++i) pattern += patternAlphabet[random() % 6];
    for (int i = 0; i < textLength; ++i) text += textAlphabet[random() % 4];
    const HostMask mask(pattern);
    ASSERT_EQ(mask.Match(text), ReferenceMatch(ToLower(pattern), text))
        << "pattern '" << pattern << "' text '" << text << "'";
  }
}

// Patterns that make the plain recursion take exponential time: with the
// table they are answered like any other (a regression would exhaust the
// test's time limit rather than fail an assertion).
TEST(HostMaskTest, ManyStarsAgainstALongNameAnswerCorrectly) {
  std::string pattern;
  // Forty "*a" pairs need at least forty "a" characters: 500 are enough, 39 are one short. The
  // first pattern also wants "!" and "@", which the name lacks.
  for (int i = 0; i < 40; ++i) pattern += "*a";
  const std::string hit = pattern + "*";
  pattern += "*!*@*";
  const std::string name(500, 'a');
  EXPECT_FALSE(HostMask(pattern).Match(name));
  EXPECT_TRUE(HostMask(hit).Match(name));
  EXPECT_FALSE(HostMask(hit).Match(std::string(39, 'a')));

  std::string stars(2000, '*');
  stars += 'b';
  EXPECT_FALSE(HostMask(stars).Match(std::string(500, 'a')));
  EXPECT_TRUE(HostMask(stars).Match(std::string(500, 'a') + "b"));
}

// Also used for host names below, where mask holds the host before the change.
struct NormalizeCase {
  const char* mask;
  const char* expected;
};

// A lone word becomes the nick, but one with a dot becomes the host. Empty parts turn into "*", so
// "!@" gives "*!*@*".
TEST(HostMaskTest, NormalizeMaskSplitsIntoNickUserAndHost) {
  const NormalizeCase cases[] = {
      {"fred", "fred!*@*"},
      {"*.example.net", "*!*@*.example.net"},
      {"a!b", "a!b@*"},
      {"", "*!*@*"},
      {"user@host", "*!user@host"},
      {"nick!user@host.example", "nick!user@host.example"},
      {"!@", "*!*@*"},
      {"bob@10.0.*", "*!bob@10.0.*"},
      {"a@b@c", "*!a@b@c"},
  };
  for (const NormalizeCase& c : cases) EXPECT_EQ(NormalizeMask(c.mask, 30), c.expected) << c.mask;
}

TEST(HostMaskTest, NormalizeMaskCutsLongParts) {
  EXPECT_EQ(NormalizeMask("abcdefghijkl", 9), "abcdefghi!*@*");
  EXPECT_EQ(NormalizeMask(std::string(40, 'n'), 30), std::string(30, 'n') + "!*@*");
  // Only characters other than "*" and "?" count towards the user limit.
  EXPECT_EQ(NormalizeMask("x!*a*b*c*d*e*f*@h", 30), "x!*a*b*c*d*e*f*@h");
  // The user part keeps eleven counted characters, "a" to "k"; the row above has only six letters
  // between its stars and is left whole.
  EXPECT_EQ(NormalizeMask("x!abcdefghijklmn@h", 30), "x!abcdefghijk@h");
  const std::string longHost(100, 'h');
  EXPECT_EQ(NormalizeMask("x!y@" + longHost, 30), "x!y@" + std::string(64, 'h'));
  // A 2000-character mask is cut, never trusted whole.
  EXPECT_LE(NormalizeMask(std::string(2000, 'z'), 30).size(), 30u + 4u);
}

TEST(HostMaskTest, HostWildcardsAndMasking) {
  const NormalizeCase wildcards[] = {
      {"10.1.2.3", "10.1.2.*"}, {"a.b.c", "*.b.c"}, {"dial-7.isp.example", "*.isp.example"},
      {"10.20.30", "10.20.30"}, {"example.net", "example.net"}, {"", ""},
      {"a..b.c", "*.b.c"},
  };
  for (const NormalizeCase& c : wildcards) {
    // MakeHostWildcard edits its argument in place, so each case works on a copy and the result is
    // compared with the untouched input.
    std::string host = c.mask;
    const bool changed = MakeHostWildcard(host);
    EXPECT_EQ(host, c.expected) << c.mask;
    EXPECT_EQ(changed, std::string(c.mask) != c.expected) << c.mask;
  }
  // MaskHost replaces the same label that the wildcard would: the first of a name with three or
  // more, the last of a four-part address. Shorter hosts stay readable.
  EXPECT_EQ(MaskHost("dial-7.isp.example"), "XXXXX.isp.example");
  EXPECT_EQ(MaskHost("10.20.30.40"), "10.20.30.999");
  EXPECT_EQ(MaskHost("example.net"), "example.net");
  EXPECT_EQ(MaskHost("10.20.30"), "10.20.30");
}

}  // namespace
