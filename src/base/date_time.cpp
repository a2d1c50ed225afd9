#include "base/date_time.h"

#include <ctime>
#include <sstream>
#include <string>

// The date library's parser leaves a seconds value unset on paths GCC 12
// cannot prove unreachable; its -O2 "may be used uninitialized" is about
// that library's code, not ours.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <date/date.h>
#pragma GCC diagnostic pop

#include "base/utf8.h"

namespace velmar {
namespace {

bool digits_at(std::string_view s, std::initializer_list<size_t> places) {
  for (size_t i : places)
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The fixed-width shape the library's parser is lenient about (it takes
// "2025-3-7"): four-digit year, two-digit fields, the separators in place.
bool has_date_time_shape(std::string_view s, char between) {
  return s.size() >= 16 && digits_at(s, {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15}) && s[4] == '-' && s[7] == '-' &&
         s[10] == between && s[13] == ':';
}

}  // namespace

std::optional<int64_t> parse_rfc3339_millis(std::string_view s) {
  if (s.size() < 20 || s.size() > 64) return std::nullopt;
  std::string text(s);
  if (text[10] == 't' || text[10] == ' ') text[10] = 'T';
  if (!has_date_time_shape(text, 'T') || text[16] != ':' || !digits_at(text, {17, 18})) return std::nullopt;
  // The library reads the fraction only to the clock's precision and no
  // leap second: cut the one to milliseconds and carry the other.
  bool leap = text.compare(17, 2, "60") == 0;
  if (leap) text.replace(17, 2, "59");
  size_t at = 19;
  if (at < text.size() && text[at] == '.') {
    size_t end = at + 1;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    if (end == at + 1) return std::nullopt;
    if (end - at - 1 > 3) text.erase(at + 4, end - at - 4);
    at = std::min(end, at + 4);
  }
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) text.replace(at, 1, "+00:00");
  // A sign followed by anything but digits makes the library negate an
  // offset it never read.
  if (text.size() != at + 6 || (text[at] != '+' && text[at] != '-') || text[at + 3] != ':' ||
      !digits_at(text, {at + 1, at + 2, at + 4, at + 5}))
    return std::nullopt;
  std::istringstream in(text);
  date::sys_time<std::chrono::milliseconds> when;
  in >> date::parse("%FT%T%Ez", when);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  return when.time_since_epoch().count() + (leap ? 1000 : 0);
}

std::optional<int64_t> parse_rfc3339_seconds(std::string_view text) {
  auto millis = parse_rfc3339_millis(text);
  if (!millis) return std::nullopt;
  return *millis / 1000 - (*millis % 1000 < 0 ? 1 : 0);
}

std::optional<int64_t> parse_calendar_day(std::string_view text, bool two_digit_fields) {
  if (text.size() > 10 || text.size() < (two_digit_fields ? 10u : 8u) || !digits_at(text, {0, 1, 2, 3}) || text[4] != '-')
    return std::nullopt;
  if (two_digit_fields && (text[7] != '-' || !digits_at(text, {5, 6, 8, 9}))) return std::nullopt;
  for (char c : text.substr(5))
    if (c != '-' && (c < '0' || c > '9')) return std::nullopt;
  std::istringstream in{std::string(text)};
  date::year_month_day day{};
  in >> date::parse("%Y-%m-%d", day);
  if (in.fail() || in.peek() != std::char_traits<char>::eof() || !day.ok()) return std::nullopt;
  return date::sys_days(day).time_since_epoch().count();
}

std::optional<int64_t> parse_local_date_time(std::string_view raw) {
  const std::string text(trim_unicode(raw));
  if (text.size() != 16 || !has_date_time_shape(text, ' ')) return std::nullopt;
  std::istringstream in(text);
  date::local_time<std::chrono::minutes> when;
  in >> date::parse("%Y-%m-%d %H:%M", when);
  if (in.fail() || in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  const auto day = date::floor<date::days>(when);
  const date::year_month_day ymd(day);
  const date::hh_mm_ss<std::chrono::minutes> clock(when - day);
  // The local zone is the C library's (it follows TZ as the rest of the
  // program does); both readings of the hour are asked for.
  std::optional<std::time_t> best;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = int(ymd.year()) - 1900;
    tm.tm_mon = static_cast<int>(unsigned(ymd.month())) - 1;
    tm.tm_mday = static_cast<int>(unsigned(ymd.day()));
    tm.tm_hour = static_cast<int>(clock.hours().count());
    tm.tm_min = static_cast<int>(clock.minutes().count());
    tm.tm_isdst = dst;
    std::tm asked = tm;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) continue;
    // A normalised answer is a time the local clock never shows.
    if (tm.tm_year != asked.tm_year || tm.tm_mon != asked.tm_mon || tm.tm_mday != asked.tm_mday ||
        tm.tm_hour != asked.tm_hour || tm.tm_min != asked.tm_min)
      continue;
    if (!best || t < *best) best = t;
  }
  if (!best || *best < 0) return std::nullopt;
  return static_cast<int64_t>(*best);
}

}  // namespace velmar
