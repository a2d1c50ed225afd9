/*
 * Turns iCalendar text into a sorted, bounded list of JSON events whose start day lies within a
 * window. read_icalendar_events rejects oversized or oddly shaped text before libical parses it,
 * collects the events, notes which instances were edited, and then adds single events directly and
 * walks the recurrence rules. Times travel as fixed-width text, so comparing strings compares
 * dates; format_calendar_time makes them readable only when an event is built. A Budget shared by
 * all rules limits the steps and time spent. calendar_window produces window bounds in the same
 * form.
 */
#include "organiser/calendar.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <libical/ical.h>

#include "base/text.h"

namespace velmar::organiser {

using Json = nlohmann::json;

namespace {

// True for an empty text as well, so callers check the length first.
bool all_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects digits only and has no overflow check; the callers pass at most four digits.
int number(std::string_view digits) {
  int n = 0;
  for (char c : digits) n = n * 10 + (c - '0');
  return n;
}

bool real_date(int year, int month, int day) {
  if (month < 1 || month > 12 || day < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// A time as the calendar writes it: "YYYYMMDD" or "YYYYMMDDTHHMMSS[Z]".
std::string value_text(const icaltimetype& t) {
  // The fixed width matters: the first eight characters are the day, and a plain string comparison
  // gives time order. A whole-day value is a prefix of the timed values of its day, so it sorts
  // before them.
  if (t.is_date) return fmt::format("{:04}{:02}{:02}", t.year, t.month, t.day);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{}", t.year, t.month, t.day, t.hour, t.minute, t.second,
                     icaltime_is_utc(t) ? "Z" : "");
}

// The year range keeps the year at four digits in value_text, on which the substrings and
// comparisons of days rely.
bool usable_time(const icaltimetype& t) {
  return !icaltime_is_null_time(t) && icaltime_is_valid_time(t) && t.year >= 1 && t.year <= 9999 &&
         real_date(t.year, t.month, t.day);
}

std::string zone_of(icalproperty* property) {
  icalparameter* tzid = property ? icalproperty_get_first_parameter(property, ICAL_TZID_PARAMETER) : nullptr;
  const char* name = tzid ? icalparameter_get_tzid(tzid) : nullptr;
  if (!name) return {};
  std::string_view zone(name);
  while (!zone.empty() && zone.front() == '"') zone.remove_prefix(1);
  while (!zone.empty() && zone.back() == '"') zone.remove_suffix(1);
  // The cut is made in bytes and may split a character, so the UTF-8 repair has to come after it.
  return utf8_lossy(zone.substr(0, 200));
}

std::string text_of(icalcomponent* event, icalproperty_kind kind) {
  icalproperty* property = icalcomponent_get_first_property(event, kind);
  icalvalue* parsed = property ? icalproperty_get_value(property) : nullptr;
  // A value that is not of type TEXT is taken in its written form instead, because
  // icalvalue_get_text applies to text values.
  const char* value = !parsed                                   ? nullptr
                      : icalvalue_isa(parsed) == ICAL_TEXT_VALUE ? icalvalue_get_text(parsed)
                                                                 : icalproperty_get_value_as_string(property);
  if (!value) return {};
  // Escaped line breaks keep titles and places on one line.
  std::string out;
  for (const char* c = value; *c; ++c) out += (*c == '\n' || *c == '\r') ? ' ' : *c;
  // The limit may fall inside a character, and libical's unescaping can
  // split one too (an unknown escape before a non-ASCII character takes
  // the character's first byte).
  return utf8_lossy(std::string_view(out).substr(0, 2000));
}

// BEGIN inside BEGIN past the limit, or more events than allowed.
bool within_shape(std::string_view text, const CalendarLimits& limits) {
  // Scans lines without parsing, so that deep nesting or too many events are refused before
  // libical builds a tree from them. Letter case is ignored by upper-casing the line, which means
  // the words passed to starts must be upper case. An END without an open BEGIN is skipped, so the
  // unsigned depth cannot wrap below zero.
  size_t depth = 0, events = 0, pos = 0;
  auto starts = [](std::string_view line, std::string_view word) {
    if (line.size() < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(line[i])) != word[i]) return false;
    return true;
  };
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (starts(line, "BEGIN:")) {
      if (++depth > limits.max_nesting) return false;
      if (starts(line, "BEGIN:VEVENT") && ++events > limits.max_events) return false;
    } else if (starts(line, "END:") && depth > 0) {
      --depth;
    }
  }
  return true;
}

// libical drops a rule it cannot read and leaves an error note in its place;
// such an event has no occurrences rather than one.
bool has_unreadable_rule(icalcomponent* event) {
  for (icalproperty* p = icalcomponent_get_first_property(event, ICAL_XLICERROR_PROPERTY); p;
       p = icalcomponent_get_next_property(event, ICAL_XLICERROR_PROPERTY)) {
    const char* note = icalproperty_get_xlicerror(p);
    if (note && std::string_view(note).find("RRULE") != std::string_view::npos) return true;
  }
  return false;
}

// Rules libical would walk through second by second, or search for weeks
// of years that may never come, can take one step for minutes; calendars
// repeat by day, week, month or year, and only those are expanded.
bool expandable(const icalrecurrencetype& rule, const char* text) {
  if (rule.freq != ICAL_DAILY_RECURRENCE && rule.freq != ICAL_WEEKLY_RECURRENCE &&
      rule.freq != ICAL_MONTHLY_RECURRENCE && rule.freq != ICAL_YEARLY_RECURRENCE)
    return false;
  if (!text) return false;
  const std::string_view written(text);
  return written.find("BYSETPOS") == std::string_view::npos && written.find("BYWEEKNO") == std::string_view::npos;
}

struct Occurrence {
  std::string key;  // the start as written, for the order
  Json event;
};

// libical can be built to abort the program on an error; this makes it carry on. The setting is
// global to the process, so it is made once, and before the first parse.
void silence_libical() {
  static std::once_flag once;
  std::call_once(once, [] { icalerror_set_errors_are_fatal(0); });
}

struct ComponentFree {
  void operator()(icalcomponent* c) const { icalcomponent_free(c); }
};

// Descends only from the parser's outer root into calendars, so the recursion goes one level deep
// and a calendar nested in a calendar is not searched. The pointers collected belong to the root
// and are valid only as long as it lives.
void collect_events(icalcomponent* root, std::vector<icalcomponent*>& out) {
  if (icalcomponent_isa(root) == ICAL_VEVENT_COMPONENT) {
    out.push_back(root);
    return;
  }
  // A file holds calendars (or a root of several), calendars hold events.
  for (icalcomponent* c = icalcomponent_get_first_component(root, ICAL_ANY_COMPONENT); c;
       c = icalcomponent_get_next_component(root, ICAL_ANY_COMPONENT)) {
    const auto kind = icalcomponent_isa(c);
    if (kind == ICAL_VEVENT_COMPONENT) out.push_back(c);
    else if (kind == ICAL_VCALENDAR_COMPONENT && icalcomponent_isa(root) == ICAL_XROOT_COMPONENT)
      collect_events(c, out);
  }
}

// One instance covers a whole read, so many small rules share the same allowance as one large
// rule. It keeps a reference to the limits, which must outlive it.
class Budget {
 public:
  explicit Budget(const CalendarLimits& limits)
      : limits_(limits), deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.max_milliseconds)) {}
  // One more recurrence step; false when the reader must stop.
  bool step() {
    if (++steps_ > limits_.max_total_steps) return false;
    // The clock is read on every 64th step only (64, 128 and so on), which keeps single steps
    // cheap. Once set, expired_ stays set.
    if ((steps_ & 63) == 0 && std::chrono::steady_clock::now() > deadline_) expired_ = true;
    return !expired_;
  }
  // Reads the clock on each call, for use between events, where step may not have run at all.
  bool expired() {
    if (!expired_ && std::chrono::steady_clock::now() > deadline_) expired_ = true;
    return expired_;
  }

 private:
  const CalendarLimits& limits_;
  std::chrono::steady_clock::time_point deadline_;
  size_t steps_ = 0;
  bool expired_ = false;
};

// start_value is passed separately because a recurring event is built once for each occurrence,
// with that occurrence's start in place of DTSTART.
Json make_event(icalcomponent* event, const std::string& start_value, const std::string& zone, bool utc,
                const Json& end, const Json& repeats) {
  Json out;
  out["title"] = text_of(event, ICAL_SUMMARY_PROPERTY);
  std::string start = format_calendar_time(start_value);
  // A UTC start already ends in " UTC" from format_calendar_time, so the zone is added only to
  // local times.
  if (!utc && !zone.empty()) start += " (" + zone + ")";
  out["start"] = start;
  // Null means that the calendar names no zone.
  out["timeZone"] = utc ? Json("UTC") : zone.empty() ? Json(nullptr) : Json(zone);
  out["end"] = end;
  out["place"] = icalcomponent_get_first_property(event, ICAL_LOCATION_PROPERTY)
                     ? Json(text_of(event, ICAL_LOCATION_PROPERTY))
                     : Json(nullptr);
  out["repeats"] = repeats;
  return out;
}

}  // namespace

// Accepts exactly the two forms that value_text writes: "20240229" passes and "20230229" does not.
// Lengths are checked before any position is read.
bool is_icalendar_date_value(std::string_view v) {
  if (v.size() == 8) return all_digits(v) && real_date(number(v.substr(0, 4)), number(v.substr(4, 2)), number(v.substr(6, 2)));
  // Without the Z both timed forms are 15 characters long and share the checks below.
  if (v.size() == 16 && v.back() == 'Z') v.remove_suffix(1);
  if (v.size() != 15 || v[8] != 'T' || !all_digits(v.substr(0, 8)) || !all_digits(v.substr(9))) return false;
  // Second 60 is allowed, for leap seconds.
  return real_date(number(v.substr(0, 4)), number(v.substr(4, 2)), number(v.substr(6, 2))) &&
         number(v.substr(9, 2)) < 24 && number(v.substr(11, 2)) < 60 && number(v.substr(13, 2)) < 61;
}

// "20240305T143000Z" becomes "2024-03-05 14:30 UTC"; the seconds are left out. A value in another
// form is returned unchanged.
std::string format_calendar_time(std::string_view v) {
  if (!is_icalendar_date_value(v)) return std::string(v);
  std::string out = fmt::format("{}-{}-{}", v.substr(0, 4), v.substr(4, 2), v.substr(6, 2));
  if (v.size() == 8) return out;
  out += fmt::format(" {}:{}", v.substr(9, 2), v.substr(11, 2));
  if (v.back() == 'Z') out += " UTC";
  return out;
}

// Works in UTC days: 86400 seconds with days = 1 gives "19700102" and "19700103". A negative time
// counts as 0, and days is held between 1 and 60.
std::pair<std::string, std::string> calendar_window(long long now_secs, long long days) {
  days = std::clamp(days, 1LL, 60LL);
  using namespace std::chrono;
  const sys_days today{floor<std::chrono::days>(seconds(std::max(0LL, now_secs)))};
  auto text = [](sys_days d) {
    const year_month_day ymd{d};
    return fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                       static_cast<unsigned>(ymd.day()));
  };
  return {text(today), text(today + std::chrono::days(days))};
}

std::vector<Json> read_icalendar_events(std::string_view text, std::string_view window_start,
                                        std::string_view window_end, const CalendarLimits& limits) {
  std::vector<Json> result;
  if (window_start.size() < 8 || window_end.size() < 8) return result;
  // Only the day part of the bounds is used, and both days are included, so a window from
  // calendar_window with days = 7 covers eight dates.
  const std::string first(window_start.substr(0, 8)), last(window_end.substr(0, 8));
  if (!is_icalendar_date_value(first) || !is_icalendar_date_value(last)) return result;
  // The size and substring tests are the cheapest, so they run before the line scan and the parse.
  if (text.size() > limits.max_bytes || text.find("BEGIN:VEVENT") == std::string_view::npos) return result;
  if (!within_shape(text, limits)) return result;
  silence_libical();
  // Subscriptions may send any bytes; what the reader hands on is shown and
  // stored as text, so it is made valid UTF-8 before libical sees it.
  std::unique_ptr<icalcomponent, ComponentFree> root(icalparser_parse_string(utf8_lossy(text).c_str()));
  if (!root) return result;
  std::vector<icalcomponent*> events;
  collect_events(root.get(), events);

  // Edited instances of recurring events, by UID and date.
  std::set<std::pair<std::string, std::string>> overrides;
  // This pass runs over all events first, since an edited instance may stand before or after its
  // series in the text. It includes cancelled instances, so a cancelled one still removes its day
  // from the series although it is not listed itself.
  for (icalcomponent* event : events) {
    icalproperty* rid = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY);
    const char* uid = icalcomponent_get_uid(event);
    if (!rid || !uid) continue;
    const icaltimetype t = icalproperty_get_recurrenceid(rid);
    if (usable_time(t)) overrides.emplace(uid, value_text(t).substr(0, 8));
  }

  Budget budget(limits);
  std::vector<Occurrence> found;
  for (icalcomponent* event : events) {
    // Ends the whole read when time is up and keeps what was found. When only the step total is
    // spent, single events are still added, while each further rule stops at its first step.
    if (budget.expired()) break;
    icalproperty* dtstart_property = icalcomponent_get_first_property(event, ICAL_DTSTART_PROPERTY);
    if (!dtstart_property) continue;
    const icaltimetype dtstart = icalproperty_get_dtstart(dtstart_property);
    if (!usable_time(dtstart)) continue;
    if (icalcomponent_get_status(event) == ICAL_STATUS_CANCELLED) continue;
    const std::string zone = zone_of(dtstart_property);
    const bool utc = !dtstart.is_date && icaltime_is_utc(dtstart);
    const std::string start_value = value_text(dtstart);
    icalproperty* rule = icalcomponent_get_first_property(event, ICAL_RRULE_PROPERTY);
    const bool edited = icalcomponent_get_first_property(event, ICAL_RECURRENCEID_PROPERTY) != nullptr;

    if (!rule && has_unreadable_rule(event)) continue;
    // An edited instance counts as a single event on its own start, even if it carries a rule.
    if (!rule || edited) {
      const std::string day = start_value.substr(0, 8);
      // The start day alone decides, so an event that began before the window is left out even if
      // it lasts into it.
      if (day < first || day > last) continue;
      Json end = nullptr;
      if (icalproperty* dtend = icalcomponent_get_first_property(event, ICAL_DTEND_PROPERTY)) {
        const icaltimetype t = icalproperty_get_dtend(dtend);
        if (usable_time(t)) end = format_calendar_time(value_text(t));
      }
      found.push_back({start_value, make_event(event, start_value, zone, utc, end, nullptr)});
      continue;
    }

    struct icalrecurrencetype recurrence = icalproperty_get_rrule(rule);
    const char* rule_text = icalproperty_get_value_as_string(rule);
    if (!expandable(recurrence, rule_text)) continue;
    const Json repeats = rule_text ? Json(utf8_lossy(std::string_view(rule_text).substr(0, 500))) : Json(nullptr);
    // Exceptions are kept by day, as overrides are, so one excluded date removes all occurrences
    // of that day.
    std::set<std::string> excluded;
    for (icalproperty* ex = icalcomponent_get_first_property(event, ICAL_EXDATE_PROPERTY); ex;
         ex = icalcomponent_get_next_property(event, ICAL_EXDATE_PROPERTY)) {
      const icaltimetype t = icalproperty_get_exdate(ex);
      if (usable_time(t)) excluded.insert(value_text(t).substr(0, 8));
    }
    const char* uid_text = icalcomponent_get_uid(event);
    const std::string uid = uid_text ? uid_text : "";

    icalrecur_iterator* walk = icalrecur_iterator_new(recurrence, dtstart);
    if (!walk) continue;
    // Without a count the walk may begin at the window: a rule that started
    // decades ago costs nothing more than one that started yesterday.
    if (recurrence.count == 0 && start_value.substr(0, 8) < first) {
      icaltimetype from = dtstart;
      from.year = number(std::string_view(first).substr(0, 4));
      from.month = number(std::string_view(first).substr(4, 2));
      from.day = number(std::string_view(first).substr(6, 2));
      // Starting at midnight keeps an occurrence early on the first day from falling before the
      // starting point.
      if (!dtstart.is_date) from.hour = from.minute = from.second = 0;
      icalrecur_iterator_set_start(walk, from);
    }
    size_t listed = 0;
    // Steps are counted apart from listed, since skipped occurrences cost work too. No rule needs
    // more than kMaxCalendarEvents entries, because the final list holds no more than that.
    for (size_t steps = 0; steps < limits.max_steps_per_rule && listed < kMaxCalendarEvents; ++steps) {
      if (!budget.step()) break;
      const icaltimetype at = icalrecur_iterator_next(walk);
      // A null time marks the end of the rule.
      if (icaltime_is_null_time(at) || !usable_time(at)) break;
      const std::string value = value_text(at);
      const std::string day = value.substr(0, 8);
      // Occurrences come in ascending order, so the first one past the window ends the walk.
      if (day > last) break;
      if (day < first || excluded.count(day) || overrides.count({uid, day})) continue;
      // Occurrences carry no end time; repeats holds the rule text instead.
      found.push_back({value, make_event(event, value, zone, utc, nullptr, repeats)});
      ++listed;
    }
    // Each break above leads here. A return added inside the loop would leak the iterator.
    icalrecur_iterator_free(walk);
  }

  // Keys compare as written, without converting zones, so 09:00 in two zones ranks the same and
  // the stable sort keeps such events in the order they were found.
  std::stable_sort(found.begin(), found.end(), [](const Occurrence& a, const Occurrence& b) { return a.key < b.key; });
  // The cut comes after the sort so that the earliest events are the ones kept.
  for (size_t i = 0; i < found.size() && i < kMaxCalendarEvents; ++i) result.push_back(std::move(found[i].event));
  return result;
}

}  // namespace velmar::organiser
