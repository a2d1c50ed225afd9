#pragma once
// Reading dates and times written by others (RFC 3339 stamps in stored and
// imported records and in service answers) and typed by agents (a local
// "YYYY-MM-DD HH:MM"). The calendar arithmetic is the date library's.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmar {

// "2025-03-07T18:30:00Z", "2025-03-07T18:30:00.250+01:00" ("t" or a space may
// stand between date and time, "z" for "Z"; the fraction may have any number
// of digits, a leap second counts as the next second) as milliseconds since
// 1970-01-01 UTC. None for every other form and for dates that do not exist.
std::optional<int64_t> parse_rfc3339_millis(std::string_view text);
// The same in whole seconds (rounded down).
std::optional<int64_t> parse_rfc3339_seconds(std::string_view text);

// "YYYY-MM-DD" as days since 1970-01-01, when it names a real day. With
// `two_digit_fields` false, "2025-3-7" is read too.
std::optional<int64_t> parse_calendar_day(std::string_view text, bool two_digit_fields = true);

// "YYYY-MM-DD HH:MM" (white space around it allowed) in the local time zone
// as seconds since 1970. Of the two readings of a repeated hour the earlier
// wins; a time the local clock skips, and a moment before 1970, give none.
std::optional<int64_t> parse_local_date_time(std::string_view text);

}  // namespace velmar
