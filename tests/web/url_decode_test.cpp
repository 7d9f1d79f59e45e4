/*
 * Checks the in-place decoding of percent escapes, the digit arithmetic behind it and the base64
 * decoder with its bounded output. Malformed input is not rejected but gives a defined result, and
 * the tables pin that down, so a stricter decoder would fail here.
 */
#include "web/url_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Decoded(std::string text) {
  text.push_back('\0');
  UrlDecode(text.data());
  // Measures up to the first NUL, so text behind a decoded "%00" is dropped.
  return std::string(text.c_str(), std::string(text.c_str()).size());
}

TEST(UrlDecode, Escapes) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a%20b%2Fc", "a b/c"},
      {"100%25", "100%"},
      {"a+b", "a+b"},
      {"%zz", std::string(1, char(83))},  // 35 * 16 + 35, modulo 256
      {"abc%", "abc%"},
      {"%4", std::string(1, char(0x40))},  // one digit only: its value * 16
      {"%%41", std::string(1, char(228)) + "1"},  // "%%4" is one escape
      {"%3F%26%3D", "?&="},
      {"%2e%2e", ".."},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Decoded(c.in), c.out) << c.in;
  // A decoded NUL ends the text, so nothing after it can be seen.
  EXPECT_EQ(Decoded("/INDEX.HTM%00.gif"), "/INDEX.HTM");
  EXPECT_STREQ(UrlDecode(nullptr), "");
}

TEST(UrlDecode, HexDigitValues) {
  EXPECT_EQ(HexDigitValue('0'), 0);
  EXPECT_EQ(HexDigitValue('9'), 9);
  EXPECT_EQ(HexDigitValue('A'), 10);
  EXPECT_EQ(HexDigitValue('F'), 15);
  EXPECT_EQ(HexDigitValue('a'), 10);
  EXPECT_EQ(HexDigitValue('f'), 15);
  EXPECT_EQ(HexDigitValue('z'), 35);
  EXPECT_EQ(HexDigitValue('%'), 37 - 87);
  // As a signed char 0xE9 is -23, so the expected value relies on char being signed.
  EXPECT_EQ(HexDigitValue(char(0xE9)), -23 - 87);
}

TEST(Base64Decode, Groups) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {
      {"YWJj", "abc"}, {"YWI=", "ab"},     {"YQ", "a"},         {" \tYWJj", "abc"},
      {"Y", ""},       {"YWJj YWJj", "abc"}, {"!!!!", ""},       {"QWxhZGRpbjpvcGVuIHNlc2FtZQ==", "Aladdin:open sesame"},
      {"\xff\xfe", ""},
  };
  for (const Case& c : cases) {
    unsigned char out[64];
    const int n = Base64Decode(c.in, out, sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.out) << c.in;
  }
}

TEST(Base64Decode, WritesNoMoreThanSize) {
  std::string text(400, 'Q');
  unsigned char out[200];
  out[197] = 0x5A;
  // The 400 characters hold 300 bytes. The limit of 197 is 65 groups of three and two bytes more,
  // so the output must stop inside a group.
  EXPECT_EQ(Base64Decode(text.c_str(), out, 197), 197);
  EXPECT_EQ(out[197], 0x5A);
  EXPECT_EQ(Base64Decode(text.c_str(), out, 0), 0);
}

}  // namespace
