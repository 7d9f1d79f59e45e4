/*
 * Both decoders make one forward pass and allocate nothing: UrlDecode overwrites its argument,
 * which works because writing never overtakes reading, while Base64Decode fills the caller's
 * buffer.
 */
#include "web/url_decode.h"

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Signed, as a char is on the machines the values were first seen on:
  // the result for other bytes is the same everywhere.
  return static_cast<signed char>(c) - 87;
}

char* UrlDecode(char* text) {
  static char empty[1] = {'\0'};
  if (text == nullptr) {
    // The returned buffer is writable and shared, so an earlier caller may have overwritten the
    // terminator.
    empty[0] = '\0';
    return empty;
  }
  const char* in = text;
  char* out = text;
  while (*in != '\0') {
    if (*in != '%' || in[1] == '\0') {
      *out++ = *in++;
      continue;
    }
    ++in;
    // "%4A" gives 4 * 16 + 10 = 74, "J"; a cut-off "%4" gives 64, "@".
    int value = HexDigitValue(*in++) * 16;
    if (*in != '\0') value += HexDigitValue(*in++);
    *out++ = static_cast<char>(static_cast<unsigned>(value) & 0xFF);
  }
  *out = '\0';
  return text;
}

namespace {

int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int Base64Decode(const char* text, unsigned char* out, int size) {
  if (text == nullptr || out == nullptr || size <= 0) return 0;
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
  while (*in == ' ' || *in == '\t') ++in;
  int written = 0;
  unsigned bits = 0;
  int bitCount = 0;
  for (; written < size; ++in) {
    const int value = Base64Value(*in);
    // The terminator and "=" also map to -1, which ends the scan.
    if (value < 0) break;
    // At most 12 bits are pending, so older ones may shift out: "TW" gives 19 * 64 + 22 = 1238,
    // then 1238 >> 4 = 77, "M".
    bits = (bits << 6) | static_cast<unsigned>(value);
    bitCount += 6;
    if (bitCount >= 8) {
      bitCount -= 8;
      out[written++] = static_cast<unsigned char>((bits >> bitCount) & 0xFF);
    }
  }
  return written;
}
