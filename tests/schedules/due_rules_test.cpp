/*
 * Checks the rules that decide when a schedule fires, from reading clock times to comparing the
 * scope a user approved. The DueRules tests go through is_due, which hands one schedule, a local
 * clock, the known tasks and a Unix time to select_due_schedules and asks whether anything came
 * back. The local clock settles dates, weekdays and minutes, while the Unix time settles end times
 * and watch intervals, so the two are set separately and need not name the same day. A ready-made
 * daily schedule is the base, and a case overrides the fields it is about.
 */
#include <gtest/gtest.h>

#include "schedules/due_rules.h"
#include "schedules/records.h"

namespace velmar::schedules {
namespace {

constexpr uint64_t kNow = 1'750'000'000;

// Due from 07:00 on all seven days unless extra says otherwise. Keys in extra replace the
// defaults, so a case can also put in a wrong type on purpose.
Json daily(Json extra = Json::object()) {
  Json s = {{"id", "schedule:a"}, {"kind", "schedule"}, {"enabled", true}, {"time", "07:00"},
            {"days", {1, 2, 3, 4, 5, 6, 7}}};
  s.update(extra);
  return s;
}

bool is_due(const Json& schedule, ScheduleClock clock, std::vector<Json> tasks = {}, uint64_t now = kNow) {
  return !select_due_schedules({schedule}, tasks, clock, now).empty();
}

TEST(ClockTime, Parsing) {
  // The text must be five characters long, but the numbers inside are read loosely: "+7:30" and
  // "7:030" both give 7 * 60 + 30 = 450, while "7:30" is too short. A minus sign or a leading
  // blank is refused.
  EXPECT_EQ(parse_clock_time("07:30"), 450u);
  EXPECT_EQ(parse_clock_time("+7:30"), 450u);
  EXPECT_EQ(parse_clock_time("7:030"), 450u);
  EXPECT_EQ(parse_clock_time("23:59"), 1439u);
  for (const char* bad : {"7:30", "07:3", "24:00", "0730", "-7:30", " 7:30", "07:60", "", "ab:cd"})
    EXPECT_FALSE(parse_clock_time(bad)) << bad;
  // Both fields are merged, sorted and freed of duplicates: 19:00 appears twice but gives a single
  // 1140, and the number and the unreadable text are dropped without failing the rest.
  EXPECT_EQ(schedule_times_of_day(Json{{"time", "19:00"}, {"moreTimes", {"07:00", "19:00", 5, "bad"}}}),
            (std::vector<uint32_t>{420, 1140}));
}

TEST(DueRules, DailyTimesMidnightAndMissedSlots) {
  // The last field counts minutes since midnight: 419, 420 and 900 here, so the first two clocks
  // sit on either side of 07:00.
  const ScheduleClock early{"2025-03-07", 5, 6 * 60 + 59}, at7{"2025-03-07", 5, 7 * 60}, late{"2025-03-07", 5, 15 * 60};
  EXPECT_FALSE(is_due(daily(), early));
  EXPECT_TRUE(is_due(daily(), at7));
  EXPECT_TRUE(is_due(daily(), late));  // a missed time of today still fires
  EXPECT_FALSE(is_due(daily({{"lastDate", "2025-03-07"}}), late));
  // Midnight: a new date makes 00:00 due whatever happened the day before.
  EXPECT_TRUE(is_due(daily({{"time", "00:00"}, {"lastDate", "2025-03-07"}}), {"2025-03-08", 6, 0}));

  Json three = daily({{"moreTimes", {"12:00", "19:00"}}});
  // The slot is the latest time of the day already reached. At 15:00 that is 12:00, since 19:00 is
  // still ahead.
  EXPECT_EQ(current_schedule_slot(three, "2025-03-07", 15 * 60), "2025-03-07 12:00");
  EXPECT_TRUE(is_due(three, late));
  // With several times a day, lastSlot does the work that lastDate does for a single one: the noon
  // slot is spent at 15:00, and 19:00 opens a new one.
  EXPECT_FALSE(is_due(daily({{"moreTimes", {"12:00", "19:00"}}, {"lastSlot", "2025-03-07 12:00"}}), late));
  EXPECT_TRUE(is_due(daily({{"moreTimes", {"12:00", "19:00"}}, {"lastSlot", "2025-03-07 12:00"}}),
                     {"2025-03-07", 5, 19 * 60}));
  // moreTimes equal to time: one time a day.
  EXPECT_FALSE(is_due(daily({{"moreTimes", {"07:00"}}, {"lastDate", "2025-03-07"}}), late));
}

TEST(DueRules, BusyInterruptedDaysAndEnd) {
  const ScheduleClock wed{"2025-03-05", 3, 9 * 60};
  Json ran = daily({{"lastDate", "2025-03-05"}, {"lastTaskId", "t1"}});
  // A queued last task holds the schedule back even though no run is recorded for today.
  EXPECT_FALSE(is_due(daily({{"lastTaskId", "t1"}}), wed, {{{"id", "t1"}, {"status", "queued"}}}));
  // An interrupted run opens the day again despite lastDate. The retryDate set below limits this
  // to one retry a day.
  EXPECT_TRUE(is_due(ran, wed, {{{"id", "t1"}, {"status", "interrupted"}}}));
  Json retried = ran;
  retried["retryDate"] = "2025-03-05";
  EXPECT_FALSE(is_due(retried, wed, {{{"id", "t1"}, {"status", "interrupted"}}}));
  EXPECT_FALSE(is_due(ran, wed, {{{"id", "t1"}, {"status", "completed"}}}));

  EXPECT_TRUE(is_due(daily({{"days", {1, 1, 3}}}), wed));
  // Weekdays and the enabled flag must have the right JSON type; the texts "3" and "true" do not
  // count.
  EXPECT_FALSE(is_due(daily({{"days", {"3"}}}), wed));
  EXPECT_FALSE(is_due(daily({{"enabled", "true"}}), wed));
  EXPECT_FALSE(is_due(daily({{"time", "7:00"}}), wed));
  // The end is exclusive: at the very second of endAt the schedule is over.
  EXPECT_FALSE(is_due(daily({{"endAt", kNow}}), wed));
  // Neither 5.5 nor -1 is taken as an end time. Both lie far before kNow, yet the schedule stays
  // due.
  EXPECT_TRUE(is_due(daily({{"endAt", 5.5}}), wed));
  EXPECT_TRUE(is_due(daily({{"endAt", -1}}), wed));
  EXPECT_FALSE(is_due(Json{{"id", "other"}, {"enabled", true}, {"time", "07:00"}, {"days", {3}}}, wed));
}

TEST(DueRules, WatchWindowAndInterval) {
  Json watch = daily({{"watch", true}, {"time", "08:00"}, {"until", "18:00"}, {"everyMinutes", 30}});
  const ScheduleClock day{"2025-03-05", 3, 0};
  auto at = [&](int minute) { return ScheduleClock{day.date, 3, minute}; };
  EXPECT_FALSE(is_due(watch, at(7 * 60 + 59)));
  // The window includes its opening minute and excludes its closing one.
  EXPECT_FALSE(is_due(watch, at(18 * 60)));
  EXPECT_TRUE(is_due(watch, at(8 * 60)));
  Json checked = watch;
  checked["lastRunAt"] = kNow;
  checked["lastDate"] = day.date;  // plays no part for watch schedules
  // The interval runs on Unix time: 29 * 60 + 59 = 1799 seconds is one short of the 1800 that 30
  // minutes need.
  EXPECT_FALSE(is_due(checked, at(8 * 60 + 20), {}, kNow + 29 * 60 + 59));
  EXPECT_TRUE(is_due(checked, at(8 * 60 + 30), {}, kNow + 30 * 60));
  Json hourly = watch;
  // Without everyMinutes the interval is an hour: 3540 seconds are too few and 3600 are enough.
  hourly.erase("everyMinutes");
  hourly["lastRunAt"] = kNow;
  EXPECT_FALSE(is_due(hourly, at(10 * 60), {}, kNow + 59 * 60));
  EXPECT_TRUE(is_due(hourly, at(10 * 60), {}, kNow + 60 * 60));
  watch["everyMinutes"] = 10;
  // This schedule has never run, so no interval is pending; the 10 minutes alone keep it from
  // firing.
  EXPECT_FALSE(is_due(watch, at(9 * 60)));
  // A window across midnight is never due.
  EXPECT_FALSE(is_due(daily({{"watch", true}, {"time", "22:00"}, {"until", "02:00"}}), at(23 * 60)));
}

TEST(Scope, OrderOfCommandsAndLaterProjectsDoNotMatter) {
  Json a = {{"permission", "work"}, {"allowedCommands", {"ls", "git"}}, {"projects", {"p1"}}};
  Json b = {{"permission", "work"}, {"allowedCommands", {"git", "ls"}}, {"projects", {"p1", "p2"}}};
  // Commands compare as a set. Of the projects the first one counts, so adding p2 behind p1
  // changes nothing, but putting p2 in front does.
  EXPECT_EQ(approved_scope(a), approved_scope(b));
  b["projects"] = {"p2", "p1"};
  EXPECT_NE(approved_scope(a), approved_scope(b));
  EXPECT_EQ(approved_scope(nullptr)["permission"], "read-only");
}

}  // namespace
}  // namespace velmar::schedules
