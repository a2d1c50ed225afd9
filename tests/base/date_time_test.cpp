/*
 * Checks three parsers of dates and times: RFC 3339 stamps, bare calendar days, and minutes on the
 * local clock. Results count from 1970 in milliseconds, seconds or days, and a text that is
 * refused gives an empty optional. The local cases depend on the process-wide time zone, which
 * that test sets and then puts back.
 */
#include "base/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace velmar {
namespace {

TEST(Rfc3339, StampsWithOffsetsFractionsAndLeapSeconds) {
  struct Case {
    const char* text;
    std::optional<int64_t> millis;
  } cases[] = {
      {"2025-03-07T18:30:00Z", 1741372200000},
      {"2025-03-07t18:30:00z", 1741372200000},
      {"2025-03-07 18:30:00Z", 1741372200000},
      {"2025-03-07T19:30:00+01:00", 1741372200000},
      {"2024-05-01T23:30:00-05:00", 1714624200000},
      {"2025-03-07T18:30:00.5Z", 1741372200500},
      {"2025-03-07T18:30:00.123456789Z", 1741372200123},
      {"2016-12-31T23:59:60Z", 1483228800000},
      {"1969-12-31T23:59:59.5Z", -500},
      {"2024-02-29T00:00:00Z", 1709164800000},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-03-07T24:00:00Z", std::nullopt},
      {"2025-03-07T18:30:00", std::nullopt},
      {"2025-03-07T18:30:00.Z", std::nullopt},
      {"2025-03-07T18:30:00+0100", std::nullopt},
      {"2024-05-01T23:30:00-@5:00", std::nullopt},
      {"2024-05-01T23:30:00+1:000", std::nullopt},
      {"2024-05-01T23:30:00 05:00", std::nullopt},
      {"2024-05-01T23:30:00-05:0x", std::nullopt},
      {"2025-3-07T18:30:00Z", std::nullopt},
      {"2025-03-07T18:30Z", std::nullopt},
      {"2025-03-07T18:30:00Z ", std::nullopt},
      {"", std::nullopt},
  };
  // Offsets are subtracted: 19:30 at +01:00 is 18:30 UTC. The leap second 23:59:60 gives the same
  // value as the midnight after it.
  for (const Case& c : cases) EXPECT_EQ(parse_rfc3339_millis(c.text), c.millis) << c.text;
  EXPECT_EQ(parse_rfc3339_seconds("2025-03-07T18:30:00.999Z"), 1741372200);
  EXPECT_EQ(parse_rfc3339_seconds("1969-12-31T23:59:59.5Z"), -1) << "rounded down";
  // Nine fraction digits are accepted in the table above, but 80 are refused.
  EXPECT_FALSE(parse_rfc3339_millis("2025-03-07T18:30:00." + std::string(80, '1') + "Z"));
}

TEST(CalendarDay, RealDaysOnly) {
  EXPECT_EQ(parse_calendar_day("1970-01-01"), 0);
  // 10,957 days lead to 2000-01-01, then 31 and 29 more: 2000 counts as a leap year.
  EXPECT_EQ(parse_calendar_day("2000-03-01"), 11017);
  EXPECT_EQ(parse_calendar_day("2024-02-29"), 19782);
  EXPECT_EQ(parse_calendar_day("1969-12-31"), -1);
  for (const char* bad : {"2025-02-29", "2025-13-01", "2025-00-10", "2025-3-7", "2025-03-07T", "20250307", "", "2025-03-0x"})
    EXPECT_FALSE(parse_calendar_day(bad)) << bad;
  // The false argument lets month and day have one digit. A missing day or an impossible one is
  // still refused.
  EXPECT_EQ(parse_calendar_day("2025-3-7", false), parse_calendar_day("2025-03-07"));
  EXPECT_FALSE(parse_calendar_day("2025-3-", false));
  EXPECT_FALSE(parse_calendar_day("2025-02-30", false));
}

TEST(LocalDateTime, MinutesOfTheLocalClock) {
  const char* saved = std::getenv("TZ");
  // Copied because setenv may invalidate the pointer that getenv returned.
  const std::string before = saved ? saved : "";
  ::setenv("TZ", "Europe/Prague", 1);
  ::tzset();
  // Prague is one hour ahead of UTC in March, so this is 17:30 UTC. The outer spaces are ignored.
  EXPECT_EQ(parse_local_date_time("  2025-03-07 18:30  "), 1741368600);
  EXPECT_FALSE(parse_local_date_time("2025-03-07 18:30:00"));
  EXPECT_FALSE(parse_local_date_time("2025-3-07 18:30"));
  EXPECT_FALSE(parse_local_date_time("2025-02-30 18:30"));
  EXPECT_FALSE(parse_local_date_time("2025-03-30 02:30")) << "the clock jumps over it";
  // 02:30 comes twice that night, at 00:30 and 01:30 UTC, and the value is 00:30.
  EXPECT_EQ(parse_local_date_time("2025-10-26 02:30"), 1761438600) << "the earlier of the two";
  EXPECT_FALSE(parse_local_date_time("1969-12-31 23:59")) << "before 1970";
  // A variable that was not set must be removed, not left empty. The checks above are EXPECTs, so
  // a failed one still reaches this point.
  if (saved) ::setenv("TZ", before.c_str(), 1);
  else ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace velmar
