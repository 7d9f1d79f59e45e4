#include "platform/local_time.h"

#include <gtest/gtest.h>
#include <time.h>

#include <string>

#include "support/temp_dir.h"

namespace {

// The log's "%c" and the traces' "%X" have one form whatever the locale.
TEST(LocalTimeTest, FormatsInTheCLocaleAndGivesNothingForATooLongText) {
  ScopedEnv utc("TZ", "UTC");
  tzset();
  const std::time_t when = 86400 * 365 + 3723;  // 1971-01-01 01:02:03 UTC, a Friday
  EXPECT_EQ(platform::FormatLocalTime(when, "%c"), "Fri Jan  1 01:02:03 1971");
  EXPECT_EQ(platform::FormatLocalTime(when, "%X"), "01:02:03");
  EXPECT_EQ(platform::FormatLocalTime(when, std::string(64, 'x').c_str()), "");
}

}  // namespace
