// The publisher's rules on their own: the daily window on the 12-hour
// clock, and how the directory's status line and headers are read.
#include <gtest/gtest.h>

#include <climits>
#include <ctime>
#include <string>

#include "directory/admin_connection.h"
#include "directory/admin_server.h"
#include "support/temp_dir.h"

namespace {

// A local time today at h:m:s.
std::time_t Today(int h, int m, int s) {
  // The result depends on the zone in force, so a test that needs a fixed clock must set TZ before
  // calling this.
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_hour = h;
  local.tm_min = m;
  local.tm_sec = s;
  // With -1, mktime works out from the zone's rules whether daylight saving applies at h:m:s. The
  // flag that localtime_r filled in belongs to the present moment and could shift the result by an
  // hour.
  local.tm_isdst = -1;
  return std::mktime(&local);
}

// The rows fix how hour and half-day combine: 12 gives 0 in AM and 12 in PM, 1 to 11 gain 12 under
// PM, and an hour below 1 gains nothing. 11:59 PM is thus 82800 + 3540 = 86340. The stored hours
// are unsigned but count as signed, so DWORD(-1) gives -1 * 3600. INT_MAX hours would overflow the
// multiplication, so the result stops at INT_MAX.
TEST(PublishWindow, TwelveHourClockToSecondsAfterMidnight) {
  struct Case {
    DWORD hours, minutes, pm;
    int seconds;
  } const cases[] = {
      {12, 0, 0, 0},                // 12 AM is midnight
      {12, 30, 0, 1800},            // 12:30 AM
      {12, 0, 1, 12 * 3600},        // 12 PM is noon
      {1, 0, 1, 13 * 3600},         // 1 PM
      {5, 0, 0, 5 * 3600},          // the editor's start
      {10, 0, 1, 22 * 3600},        // the editor's end
      {11, 59, 1, 23 * 3600 + 59 * 60},
      {0, 0, 1, 0},                 // no hour: PM adds nothing
      {DWORD(-1), 0, 1, -3600},     // a stored -1 stays below 1
      {0, 0, 0, 0},
      {DWORD(INT_MAX), 0, 0, INT_MAX},  // nonsense is kept outside the day, not wrapped into it
  };
  for (const Case& c : cases)
    EXPECT_EQ(AdminServer::WindowSeconds(c.hours, c.minutes, c.pm), c.seconds)
        << c.hours << ":" << c.minutes << (c.pm ? " PM" : " AM");
}

// Both ends are exclusive. With a start of 18000 (5 AM), 5:00:00 equals it and is outside, while
// 5:00:01 is 18001 and inside. 21:59:59 is 79199, the last second before the end at 79200. Equal
// start and end leave no second inside.
TEST(PublishWindow, InsideOnlyStrictlyBetweenStartAndEnd) {
  ScopedEnv tz("TZ", "UTC");
  // The C library may keep the zone it read earlier, so a changed TZ counts only after tzset. UTC
  // has no daylight saving, so no h:m:s below is skipped or repeated.
  tzset();
  const int fiveAm = AdminServer::WindowSeconds(5, 0, 0);
  const int tenPm = AdminServer::WindowSeconds(10, 0, 1);
  const int midnight = AdminServer::WindowSeconds(12, 0, 0);
  const int noon = AdminServer::WindowSeconds(12, 0, 1);
  const int twoAm = AdminServer::WindowSeconds(2, 0, 0);
  struct Case {
    int start, end;
    int h, m, s;
    bool inside;
  } const cases[] = {
      {fiveAm, tenPm, 5, 0, 0, false},  {fiveAm, tenPm, 5, 0, 1, true},   {fiveAm, tenPm, 21, 59, 59, true},
      {fiveAm, tenPm, 22, 0, 0, false}, {fiveAm, tenPm, 23, 0, 0, false}, {fiveAm, tenPm, 3, 0, 0, false},
      {midnight, noon, 0, 0, 0, false}, {midnight, noon, 0, 0, 1, true},  {midnight, noon, 11, 59, 59, true},
      {midnight, noon, 12, 0, 0, false},
      // Across midnight the end is not after the start: never inside.
      {tenPm, twoAm, 23, 0, 0, false},  {tenPm, twoAm, 1, 0, 0, false},   {tenPm, twoAm, 12, 0, 0, false},
      {fiveAm, fiveAm, 5, 0, 0, false},
  };
  // The date plays no part in the expected results, so today's serves as well as another.
  for (const Case& c : cases)
    EXPECT_EQ(AdminServer::InsideWindow(Today(c.h, c.m, c.s), c.start, c.end), c.inside)
        << c.start << "-" << c.end << " at " << c.h << ":" << c.m << ":" << c.s;
}

TEST(PublishWindow, FollowsTheLocalDayOfTheTimeZone) {
  // 03:00 UTC is 22:00 the day before five hours west: inside a 5 AM to
  // 11 PM window there, outside it in UTC.
  const int fiveAm = AdminServer::WindowSeconds(5, 0, 0);
  const int elevenPm = AdminServer::WindowSeconds(11, 0, 1);
  // Whole days of 86400 seconds since the epoch end at midnight UTC, so this is 03:00 UTC on day
  // 20000, whatever the date of the run.
  const std::time_t threeUtc = 3 * 3600 + 20000 * 86400LL;
  {
    ScopedEnv tz("TZ", "UTC");
    tzset();
    EXPECT_FALSE(AdminServer::InsideWindow(threeUtc, fiveAm, elevenPm));
  }
  {
    // In a POSIX TZ string a positive offset lies west of UTC, so local time is UTC minus five
    // hours. The same instant reads 22:00, or 79200, which lies between 18000 and 82800.
    ScopedEnv tz("TZ", "XST+05:00");
    tzset();
    EXPECT_TRUE(AdminServer::InsideWindow(threeUtc, fiveAm, elevenPm));
  }
  // Called outside both scopes, so that the library reads TZ again and the tests that follow don't
  // inherit the five-hour offset.
  tzset();
}

// The result is in seconds, and 0 stands for no usable interval, which zero and negative minutes
// both give.
TEST(PublishInterval, MinutesAreCheckedAndCapped) {
  EXPECT_EQ(AdminServer::IntervalFromMinutes(15), 900);
  EXPECT_EQ(AdminServer::IntervalFromMinutes(1), 60);
  EXPECT_EQ(AdminServer::IntervalFromMinutes(0), 0);
  EXPECT_EQ(AdminServer::IntervalFromMinutes(-1), 0);
  // One more than a 32-bit int holds: narrowed before the cap, it would turn negative and come out
  // as 0. LLONG_MAX times 60 would overflow too, so the cap has to come before the conversion to
  // seconds.
  EXPECT_EQ(AdminServer::IntervalFromMinutes(2147483648LL), AdminServer::kMaxIntervalMinutes * 60);
  EXPECT_EQ(AdminServer::IntervalFromMinutes(LLONG_MAX), AdminServer::kMaxIntervalMinutes * 60);
}

// Blanks and tabs separate words, and leading ones are skipped. The first word isn't checked, but
// the second must be the number: in "HTTP/1.0 OK 200" the later 200 is not searched for. A
// missing, non-numeric or overflowing second word gives 0.
TEST(DirectoryReply, StatusIsTheSecondWord) {
  struct Case {
    const char* line;
    int status;
  } const cases[] = {
      {"HTTP/1.0 200 OK", 200}, {"HTTP/1.1 500 Server Error", 500}, {"HTTP/1.0\t200", 200},
      {"  HTTP/1.0   404  ", 404}, {"HTTP/1.0", 0}, {"", 0}, {"HTTP/1.0 OK 200", 0},
      {"HTTP/1.0 99999999999999999999", 0}, {"\x01\xff\xfe 200", 200},
  };
  for (const Case& c : cases) EXPECT_EQ(AdminConnection::StatusCode(c.line), c.status) << c.line;
}

// Colons before the name are skipped, the name runs to the next colon, and the value is what lies
// between that one and a further colon or the end, with its blanks trimmed. "host:8080" therefore
// loses its port. Without a colon the whole line is the name.
TEST(DirectoryReply, HeaderNameAndValue) {
  struct Case {
    const char* line;
    const char* name;
    const char* value;
  } const cases[] = {
      {"x-loquorium-directory_host:  dir.example.org  ", "x-loquorium-directory_host", "dir.example.org"},
      {"x-loquorium-directory_host: host:8080", "x-loquorium-directory_host", "host"},  // cut at a second ":"
      {"::x-loquorium-filename: welcome", "x-loquorium-filename", "welcome"},
      {"x-loquorium-filename :welcome", "x-loquorium-filename ", "welcome"},  // the name is not trimmed
      {"no colon here", "no colon here", ""},
      {"empty:", "empty", ""},
      {":", "", ""},
  };
  for (const Case& c : cases) {
    // New strings for each row, so that no row can pass on what the one before it left behind.
    std::string name, value;
    AdminConnection::SplitHeader(c.line, name, value);
    EXPECT_EQ(name, c.name) << c.line;
    EXPECT_EQ(value, c.value) << c.line;
  }
}

// Reading stops at the first character that isn't a digit, so "12abc" gives 12. The return value
// tells whether there was a digit at all, not whether the whole text was a number.
TEST(DirectoryReply, NumbersSaturateInsteadOfWrapping) {
  long long n = 7;
  EXPECT_TRUE(AdminConnection::ReadNumber("15", &n));
  EXPECT_EQ(n, 15);
  EXPECT_TRUE(AdminConnection::ReadNumber("-1", &n));
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(AdminConnection::ReadNumber("2147483648", &n));
  EXPECT_EQ(n, 2147483648LL);
  EXPECT_TRUE(AdminConnection::ReadNumber("99999999999999999999999", &n));
  EXPECT_EQ(n, LLONG_MAX);
  EXPECT_TRUE(AdminConnection::ReadNumber("12abc", &n));
  EXPECT_EQ(n, 12);
  // None of the three inputs could yield 7, so finding it afterwards shows that a failed read
  // leaves the caller's value alone.
  n = 7;
  EXPECT_FALSE(AdminConnection::ReadNumber("abc", &n));
  EXPECT_FALSE(AdminConnection::ReadNumber("", &n));
  EXPECT_FALSE(AdminConnection::ReadNumber("-", &n));
  EXPECT_EQ(n, 7);
}

TEST(DirectoryReply, OnlyPlainNamesAndHostNames) {
  for (const char* good : {"welcome", "admin", "News_2024-05", "with space"})
    EXPECT_TRUE(AdminConnection::IsMessageName(good)) << good;
  // These are std::string because of the embedded NUL: built with length 3, "a\0b" keeps all its
  // bytes, while a plain C string would end at "a". Dots are refused even without a separator, as
  // in "welcome.txt".
  for (const std::string& bad : {std::string(""), std::string("a/b"), std::string("..\\x"), std::string("a\\b"),
                                std::string("/etc/passwd"), std::string("a\x01"), std::string("a\0b", 3),
                                std::string("welcome.txt"), std::string("..")})
    EXPECT_FALSE(AdminConnection::IsMessageName(bad)) << bad;

  // Unlike a message name, a host name may hold dots and may be empty.
  for (const char* good : {"dir.example.org", "127.0.0.2", "a-b.c", ""})
    EXPECT_TRUE(AdminConnection::IsHostName(good)) << good;
  for (const std::string& bad : {std::string("evil/host"), std::string("a b"), std::string("host\xff"),
                                std::string("a\0b", 3), std::string(300, 'a')})
    EXPECT_FALSE(AdminConnection::IsHostName(bad)) << bad;
}

}  // namespace
