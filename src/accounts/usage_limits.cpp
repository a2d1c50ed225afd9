/*
 * Turns usage readings in three shapes, JSON windows, screen text and bucket lists, into JSON
 * windows whose unusable fields are null. For screen text, parse_usage_window_text finds the line,
 * percent_of reads the figure and reset_instant works out the reset moment with clock_seconds and
 * the time zone database. merge_observation_limits works one level higher, on whole observations,
 * and uses has_usable_limits to decide whether earlier limits are carried over. Nothing here keeps
 * state, and the current time is passed in by the caller.
 */
#include "accounts/usage_limits.h"

#include "base/date_time.h"
#include "accounts/account_records.h"

#include <charconv>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <date/date.h>
#include <date/tz.h>

namespace velmar::accounts {

using nlohmann::json;

namespace {


// The JSON library keeps signed and unsigned integers as separate kinds, so both are tested. A
// floating value such as 300.0 is not an integer here and gives null.
json non_negative_integer(const json& value) {
  if (value.is_number_unsigned()) return value;
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return value;
  return nullptr;
}

// Only the view shrinks, so the result still points into the caller's text.
std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

std::optional<double> percent_of(std::string_view text) {
  text = trim_ascii(text);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The number must fill the whole text: "45.5" passes, "45 x" does not. from_chars also accepts
  // "inf" and "nan", which the finite check turns away.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0 || value > 100)
    return std::nullopt;
  return value;
}

// Decimal digits, optionally after one "+".
std::optional<int> small_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // Four digits at most keep the value within 9999, so the sum below cannot overflow; the callers
  // check the real range.
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Seconds since midnight of "3pm" or "9:30am".
std::optional<int> clock_seconds(std::string_view clock) {
  if (clock.size() < 2) return std::nullopt;
  const std::string_view suffix = clock.substr(clock.size() - 2);
  if (suffix != "am" && suffix != "pm") return std::nullopt;
  clock.remove_suffix(2);
  std::string_view hour_text = clock, minute_text;
  if (const size_t colon = clock.find(':'); colon != std::string_view::npos) {
    hour_text = clock.substr(0, colon);
    minute_text = clock.substr(colon + 1);
  }
  const auto hour = small_number(hour_text);
  if (!hour || *hour < 1 || *hour > 12) return std::nullopt;
  int minute = 0;
  // The second test catches a colon with nothing after it: "9:pm" fails in small_number instead of
  // passing as 9pm.
  if (!minute_text.empty() || clock.find(':') != std::string_view::npos) {
    const auto m = small_number(minute_text);
    if (!m || *m > 59) return std::nullopt;
    minute = *m;
  }
  // The remainder turns 12 into 0 before the afternoon is added, so 12am is hour 0 and 12pm hour
  // 12. "9:30am" gives 9 * 3600 + 30 * 60 = 34200.
  const int h24 = *hour % 12 + (suffix == "pm" ? 12 : 0);
  return h24 * 3600 + minute * 60;
}

// Reads "<time> (<zone>)" or "<month> <day>, <time> (<zone>)". The text names no year and perhaps
// no day, so each possible day is tried and the first instant between now and the latest allowed
// moment is returned.
std::optional<std::int64_t> reset_instant(std::string_view rest, std::int64_t minutes, std::int64_t now) {
  if (now < 0 || rest.empty() || rest.back() != ')') return std::nullopt;
  const size_t open = rest.rfind(" (");
  if (open == std::string_view::npos) return std::nullopt;
  // Skips the " (" and drops the final ")", three characters in all: "3pm (UTC)" has 9 characters
  // with the opening at 3, which leaves 9 - 3 - 3 = 3 for "UTC".
  const std::string zone_name(rest.substr(open + 2, rest.size() - open - 3));
  const std::string_view time_text = rest.substr(0, open);
  const date::time_zone* zone = nullptr;
  // locate_zone throws on an unknown name. Catching it here costs only the reset time, and the
  // caller still returns the percentage.
  try {
    zone = date::locate_zone(zone_name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::string_view date_text, clock_text = time_text;
  if (const size_t comma = time_text.rfind(", "); comma != std::string_view::npos) {
    date_text = time_text.substr(0, comma);
    clock_text = time_text.substr(comma + 2);
  }
  const auto clock = clock_seconds(clock_text);
  if (!clock) return std::nullopt;

  using namespace std::chrono;
  const date::sys_seconds now_sys{seconds(now)};
  date::local_days today;
  try {
    // The day is taken in the named zone, because around midnight it can differ from the UTC day.
    today = date::floor<date::days>(zone->to_local(now_sys));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  std::vector<date::local_days> candidates;
  if (!date_text.empty()) {
    const size_t space = date_text.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string_view month_text = date_text.substr(0, space);
    unsigned month = 0;
    for (unsigned i = 0; i < 12; ++i)
      if (kMonths[i] == month_text) month = i + 1;
    const std::string_view day_text = date_text.substr(space + 1);
    if (month == 0 || day_text.empty() || day_text.size() > 2) return std::nullopt;
    unsigned day = 0;
    for (char c : day_text) {
      if (c < '0' || c > '9') return std::nullopt;
      day = day * 10 + static_cast<unsigned>(c - '0');
    }
    const date::year this_year = date::year_month_day(today).year();
    // Next year is needed around New Year: on 30 December, "Jan 2" of this year is long past and
    // fails the range check below, while next year's can match. The ok() test drops dates that do
    // not exist, such as 29 February in a common year.
    for (const date::year y : {this_year, this_year + date::years(1)}) {
      const date::year_month_day ymd{y, date::month(month), date::day(day)};
      if (ymd.ok()) candidates.push_back(date::local_days(ymd));
    }
  } else {
    // Without a date, a time earlier than the present clock means tomorrow: "1am" read at 11pm.
    candidates = {today, today + date::days(1)};
  }
  // For a window of 300 minutes this is now + 18000 + 3600 seconds.
  const std::int64_t latest = now + minutes * 60 + 3600;
  for (const date::local_days day : candidates) {
    const date::local_seconds local = day + seconds(*clock);
    // When clocks change, a local time can occur twice or not at all. A repeated time gives two
    // instants, tried in order, and a skipped time gives none, so that day yields nothing.
    const date::local_info info = zone->get_info(local);
    std::vector<std::int64_t> instants;
    if (info.result == date::local_info::unique) {
      instants.push_back((local - info.first.offset).time_since_epoch().count());
    } else if (info.result == date::local_info::ambiguous) {
      instants.push_back((local - info.first.offset).time_since_epoch().count());
      instants.push_back((local - info.second.offset).time_since_epoch().count());
    }
    for (const std::int64_t t : instants)
      if (t >= now && t <= latest) return t;
  }
  return std::nullopt;
}

}  // namespace

// A bad field becomes null by itself and leaves the other two intact; only a value that is no
// object loses the whole window.
json normalize_rate_limit_window(const json& value) {
  if (!value.is_object()) return nullptr;
  json used = nullptr;
  if (const json raw = member_or_null(value, "usedPercent"); raw.is_number()) {
    const double d = raw.get<double>();
    if (std::isfinite(d) && d >= 0 && d <= 100) used = d;
  }
  return json{{"usedPercent", used},
              {"windowDurationMins", non_negative_integer(member_or_null(value, "windowDurationMins"))},
              {"resetsAt", non_negative_integer(member_or_null(value, "resetsAt"))}};
}

// Null means no percentage could be read, while a window with a null resetsAt means only the reset
// was missing or unusable. The first line with the label decides; later ones are not tried if it
// fails.
json parse_usage_window_text(std::string_view text, std::string_view label, std::int64_t minutes, std::int64_t now) {
  std::string_view line;
  bool found = false;
  // The bound includes text.size() so that a last line without a line break is still examined;
  // after it, start becomes size + 1 and the loop ends.
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view candidate = text.substr(start, end - start);
    if (!candidate.empty() && candidate.back() == '\r') candidate.remove_suffix(1);
    if (candidate.starts_with(label)) {
      line = candidate;
      found = true;
      break;
    }
    start = end + 1;
  }
  if (!found) return nullptr;
  const std::string_view rest = trim_ascii(line.substr(label.size()));
  // With "45% used, resets 3pm (UTC)" the marker is found at 2, percent_of gets "45", and
  // reset_instant later gets "3pm (UTC)".
  const size_t used_at = rest.find("% used");
  if (used_at == std::string_view::npos) return nullptr;
  const auto used = percent_of(rest.substr(0, used_at));
  if (!used) return nullptr;
  json window = {{"usedPercent", *used}, {"resetsAt", nullptr}, {"windowDurationMins", minutes}};
  const std::string_view after = rest.substr(used_at + 6);
  const size_t resets = after.find("resets ");
  if (resets == std::string_view::npos) return window;
  if (const auto at = reset_instant(trim_ascii(after.substr(resets + 7)), minutes, now)) window["resetsAt"] = *at;
  return window;
}

// The first bucket with the label settles the result: if its fraction is missing or outside 0 to
// 1, null is returned without looking further.
json read_bucket_window(const json& buckets, std::string_view label) {
  if (!buckets.is_array()) return nullptr;
  for (const json& bucket : buckets) {
    if (!bucket.is_object()) continue;
    const json window = member_or_null(bucket, "window");
    if (!window.is_string() || window.get_ref<const std::string&>() != label) continue;
    const json fraction = member_or_null(bucket, "remaining_fraction");
    if (!fraction.is_number()) return nullptr;
    const double f = fraction.get<double>();
    if (!std::isfinite(f) || f < 0 || f > 1) return nullptr;
    json resets = nullptr;
    const json reset_time = member_or_null(bucket, "reset_time");
    if (const auto at = reset_time.is_string() ? parse_rfc3339_seconds(reset_time.get_ref<const std::string&>()) : std::nullopt; at && *at > 0) resets = *at;
    // The bucket tells what remains, so it is inverted and rounded to a tenth of a percent: 0.873
    // left gives 12.7 used.
    return json{{"usedPercent", std::round((1.0 - f) * 1000.0) / 10.0},
                {"windowDurationMins", label == "5h" ? 300 : 10080},
                {"resetsAt", resets}};
  }
  return nullptr;
}

json antigravity_limit_entry(const json& group) {
  json name = member_or_null(group, "name");
  // The limit counts bytes. A rejected name leaves both id and name null, but the windows are
  // still read.
  if (!name.is_string() || name.get_ref<const std::string&>().size() > 180) name = nullptr;
  const json buckets = member_or_null(group, "buckets");
  return json{{"id", name},
              {"name", name},
              {"plan", nullptr},
              {"primary", read_bucket_window(buckets, "5h")},
              {"secondary", read_bucket_window(buckets, "weekly")},
              {"reached", nullptr}};
}

bool has_usable_limits(const json& limits) {
  if (!limits.is_array() || limits.empty()) return false;
  for (const json& entry : limits)
    for (const char* key : {"primary", "secondary"})
      if (member_or_null(member_or_null(entry, key), "usedPercent").is_number()) return true;
  return false;
}

// Changes the observation in place. Earlier limits are brought in only for a "reported"
// observation without usable limits of its own, and they keep their earlier time so that their age
// stays visible.
void merge_observation_limits(json& observation, const json& previous) {
  if (member_or_null(observation, "status") == "reported") {
    if (member_or_null(observation, "limitsStatus") == "reported" &&
        has_usable_limits(member_or_null(observation, "limits"))) {
      observation["limitsObservedAt"] = member_or_null(observation, "observedAt");
      return;
    }
    if (previous.is_object() && has_usable_limits(member_or_null(previous, "limits"))) {
      observation["limits"] = previous["limits"];
      json at = member_or_null(previous, "limitsObservedAt");
      // A previous observation without a separate limits time is dated by its own observedAt.
      if (at.is_null()) at = member_or_null(previous, "observedAt");
      observation["limitsObservedAt"] = at;
    }
  }
  // Also reached when the status is not "reported": a time must not remain beside limits that
  // carry no percentage.
  if (!has_usable_limits(member_or_null(observation, "limits"))) observation["limitsObservedAt"] = nullptr;
}

}  // namespace velmar::accounts
