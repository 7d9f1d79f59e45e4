// The small decoders of the web server's request parsing: %-escapes of URLs
// and form bodies, and base64 for Basic authorization. Plain bytes in and
// out, no state.
#pragma once

// Decodes the %-escapes of text in place and returns text; an empty text
// for null. "+" is left as it is (the form parser turns it into a blank
// after cutting the fields). A "%" consumes the next two characters
// whatever they are, and one at the very end stays.
char* UrlDecode(char* text);

// "0"-"9" 0-9, "A"-"F" 10-15, any other character c - 87 (so "a"-"f" give
// 10-15 and other characters values outside 0-15, used as they are).
int HexDigitValue(char c);

// Decodes the base64 text (after leading blanks and tabs, up to the first
// character outside the alphabet) into out, writing at most size bytes and
// no terminator; returns the number of bytes written. A last lone
// character carries six bits only and yields nothing.
int Base64Decode(const char* text, unsigned char* out, int size);
