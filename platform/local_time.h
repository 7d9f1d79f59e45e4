// Wall-clock times as text in the C locale, whatever the process's locale
// says, so that log and trace lines read the same on every machine.
#pragma once

#include <ctime>
#include <string>

namespace platform {

// strftime of when, as local time, in the C locale (the process's own locale
// should the C locale be unavailable); empty when the text would not fit in
// 63 characters.
std::string FormatLocalTime(std::time_t when, const char* format);

}  // namespace platform
