/*
 * Turns a time into local-time text through a C locale object that is made once, on the first
 * call, and kept.
 */
#include "platform/local_time.h"

#include <locale.h>
#include <time.h>

namespace platform {

std::string FormatLocalTime(std::time_t when, const char* format) {
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  std::tm local{};
  localtime_r(&when, &local);
  char text[64];
  const std::size_t n = cLocale ? strftime_l(text, sizeof text, format, &local, cLocale)
                                : std::strftime(text, sizeof text, format, &local);
  return std::string(text, n);
}

}  // namespace platform
