#pragma once
// The iCalendar reader: the events of a date window from a calendar's text,
// as short JSON objects (`CalendarEvent`: title, start, timeZone, end, place,
// repeats). Parsing, line unfolding and recurrence rules are libical's; the
// reader adds the window, the edited and excluded instances, the order and
// hard limits on what outside text can make it do (bytes, nesting, events,
// recurrence steps, time). Pure: no I/O, no clock other than its own time
// budget, no shared state.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::organiser {

// What the reader looks at. Beyond them it stops and answers what it has.
struct CalendarLimits {
  size_t max_bytes = 16 * 1024 * 1024;
  size_t max_nesting = 8;             // BEGIN inside BEGIN
  size_t max_events = 200'000;        // VEVENT components read
  size_t max_steps_per_rule = 20'000; // recurrence instances looked at per event
  size_t max_total_steps = 4'000'000;
  long max_milliseconds = 3'000;
};

inline constexpr size_t kMaxCalendarEvents = 80;

// Events whose start date lies in the window (both ends "YYYYMMDD…", both
// inclusive), the earliest first, at most 80. Unreadable input gives fewer
// events or none, never an error.
std::vector<nlohmann::json> read_icalendar_events(std::string_view text, std::string_view window_start,
                                                  std::string_view window_end, const CalendarLimits& limits = {});

// "YYYYMMDD" or "YYYYMMDDTHHMMSS" with an optional "Z", a real date and time.
bool is_icalendar_date_value(std::string_view value);
// "YYYY-MM-DD", "YYYY-MM-DD HH:MM" (+ " UTC" for a "Z" value); other text unchanged.
std::string format_calendar_time(std::string_view value);

// The window of `days` (clamped to 1..60) from the UTC date of `now_secs`:
// {"YYYYMMDD" today, "YYYYMMDD" today + days}.
std::pair<std::string, std::string> calendar_window(long long now_secs, long long days);

}  // namespace velmar::organiser
