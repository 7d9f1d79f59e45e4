/*
 * Checks printf-style formatting of long and empty texts, and the case helpers.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

TEST(Format, FormatsLongTextsWhole) {
  std::string word(2000, 'x');
  EXPECT_EQ(Format("<%s>%d", word.c_str(), 7), "<" + word + ">7");
  EXPECT_EQ(Format("%s", ""), "");
}

TEST(Format, FoldsAsciiCaseOnly) {
  // The last two bytes are one UTF-8 letter, outside ASCII, and stay unchanged.
  EXPECT_EQ(ToLower("AbC[]\\~\xC3\x89"), "abc[]\\~\xC3\x89");
  EXPECT_TRUE(EqualsNoCase("NickServ", "nickserv"));
  EXPECT_FALSE(EqualsNoCase("nick", "nick2"));
  EXPECT_LT(CompareNoCase("abc", "ABD"), 0);
  EXPECT_EQ(CompareNoCase("ABC", "abc"), 0);
}
