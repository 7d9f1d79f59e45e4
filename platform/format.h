// Small string helpers shared by every layer: the texts of this system are
// printf formats, and all case folding is ASCII.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

using DWORD = std::uint32_t;
using WORD = std::uint16_t;
using BYTE = std::uint8_t;

// printf into a std::string of any length.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatV(const char* format, va_list args);

inline char ToLowerChar(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
inline char ToUpperChar(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
std::string ToLower(std::string_view text);
std::string ToUpper(std::string_view text);
bool EqualsNoCase(std::string_view a, std::string_view b);
// <0, 0, >0 as strcmp, folding ASCII case.
int CompareNoCase(std::string_view a, std::string_view b);
