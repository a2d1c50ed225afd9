/*
 * Keeps a project's weekly posting slots and turns them into dated entries for the next seven
 * days. save_project_rhythm takes a template or checked slots and stores them under kRhythmPrefix
 * plus the project; read_project_rhythm loads that same record. Both hand the slots to
 * plan_next_week with the time from local_now, which is Unix time shifted by the offset in the
 * local-time settings record. Their own lock is held in an inner block, so that it is released
 * before local_now locks the workspace again.
 */
#include "media/posting_rhythm.h"

#include <algorithm>
#include <array>
#include <chrono>

#include <fmt/format.h>

#include "base/json_members.h"
#include "base/utf8.h"
#include "store/data_key.h"
#include "store/entities.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

constexpr std::array<std::string_view, 7> kDays = {"Monday", "Tuesday", "Wednesday", "Thursday",
                                                   "Friday", "Saturday", "Sunday"};

struct TemplateSlot {
  std::string_view name, day, time, type, network, note;
};

// Rows with the same name form one template: 2 for minimal, 5 for small-business, 7 for intense.
// They do not pass through parse_rhythm_slots, so a new row must itself use a kDays name and an
// HH:MM time.
constexpr std::array<TemplateSlot, 14> kTemplates = {{
    {"minimal", "Tuesday", "18:00", "photo or collage", "instagram", "the best recent work"},
    {"minimal", "Friday", "18:00", "short video", "instagram", "a Reel or making-of"},
    {"small-business", "Monday", "18:00", "tip or lesson", "instagram", "one useful thing, one photo"},
    {"small-business", "Wednesday", "12:00", "before/after or collage", "instagram", "result of a job"},
    {"small-business", "Wednesday", "12:30", "same post", "facebook", "reuse the picture, shorter text"},
    {"small-business", "Friday", "18:00", "Reel / making-of video", "instagram", "process, 15-45 seconds"},
    {"small-business", "Sunday", "19:00", "behind the scenes / story", "instagram", "personal and relaxed"},
    {"intense", "Monday", "11:00", "tip or lesson", "instagram", ""},
    {"intense", "Tuesday", "18:00", "photo or collage", "instagram", ""},
    {"intense", "Wednesday", "12:00", "carousel", "instagram", "3-6 slides"},
    {"intense", "Thursday", "18:00", "Reel", "instagram", ""},
    {"intense", "Friday", "12:00", "before/after", "facebook", ""},
    {"intense", "Saturday", "10:00", "customer reference", "instagram", "only with their consent"},
    {"intense", "Sunday", "19:00", "story", "instagram", ""},
}};

// value is set even when it exceeds most, so use it only after a true return.
bool two_digits(std::string_view text, int most, int& value) {
  if (text.size() != 2 || text[0] < '0' || text[0] > '9' || text[1] < '0' || text[1] > '9') return false;
  value = (text[0] - '0') * 10 + (text[1] - '0');
  return value <= most;
}

// The strict form for slots a caller gives: 9:00 and 24:00 are refused. The length test comes
// first so that time[2] and both substr calls stay in range.
bool is_slot_time(std::string_view time) {
  int hours = 0, minutes = 0;
  return time.size() == 5 && time[2] == ':' && two_digits(time.substr(0, 2), 23, hours) &&
         two_digits(time.substr(3, 2), 59, minutes);
}

// Seconds into the day of a stored time: "H:M" with whole numbers, else noon.
long long slot_seconds(std::string_view time) {
  // Looser than is_slot_time: 9:5 gives 32,700, and 18:00:00 gives noon because its second part
  // holds a colon. The parts are not held to a day, so 25:00 gives 90,000. The six-digit cap keeps
  // the sum far within long long.
  const size_t colon = time.find(':');
  auto whole = [](std::string_view digits, long long& out) {
    if (digits.empty() || digits.size() > 6) return false;
    out = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    return true;
  };
  long long hours = 0, minutes = 0;
  if (colon == std::string_view::npos || !whole(time.substr(0, colon), hours) ||
      !whole(time.substr(colon + 1), minutes))
    return 43'200;
  return hours * 3600 + minutes * 60;
}

// A missing or non-string field becomes an empty text, so type, network and note cannot make a
// slot fail.
std::string cut_text(const Json& slot, std::string_view key, size_t most) {
  const std::string* value = json_string(slot, key);
  return value ? first_chars(*value, most) : std::string();
}

}  // namespace

Result<Json> rhythm_template_slots(std::string_view name) {
  Json slots = Json::array();
  for (const TemplateSlot& slot : kTemplates) {
    if (slot.name != name) continue;
    slots.push_back({{"day", slot.day}, {"time", slot.time}, {"type", slot.type}, {"network", slot.network},
                     {"note", slot.note}});
  }
  // An unknown name shows up here as no row having matched.
  if (slots.empty()) return fail("Choose the template minimal, small-business or intense, or give your own slots");
  return slots;
}

// The first bad slot refuses the whole list. Accepted slots are rebuilt from five fields, so other
// members are dropped; network is shortened but not compared with a list of networks.
Result<Json> parse_rhythm_slots(const Json& slots) {
  if (!slots.is_array()) return fail("Give a list of slots");
  if (slots.empty() || slots.size() > kMaxRhythmSlots) return fail("Use 1-21 slots");
  Json clean = Json::array();
  for (const Json& slot : slots) {
    const std::string* day = json_string(slot, "day");
    if (day == nullptr || std::find(kDays.begin(), kDays.end(), *day) == kDays.end())
      return fail("Each slot needs a weekday in English, like Tuesday");
    const std::string* time = json_string(slot, "time");
    if (time == nullptr || !is_slot_time(*time)) return fail("Each slot needs a time like 18:00");
    clean.push_back({{"day", *day},
                     {"time", *time},
                     {"type", cut_text(slot, "type", 60)},
                     {"network", cut_text(slot, "network", 20)},
                     {"note", cut_text(slot, "note", 120)}});
  }
  return clean;
}

// Entries run day by day, and within a day in the order of slots, not by time. A slot whose day is
// not spelled exactly as in kDays is left out.
Json plan_next_week(const Json& slots, long long local_now) {
  Json plan = Json::array();
  if (!slots.is_array()) return plan;
  // Rounds down, so a local_now of -1 gives day -1 and second 86,399, not day 0 and a negative
  // second.
  const long long days = local_now >= 0 ? local_now / 86400 : -((-local_now + 86399) / 86400);
  const long long second_of_day = local_now - days * 86400;
  for (long long i = 0; i < 7; ++i) {
    const long long day = days + i;
    const std::string_view weekday = kDays[static_cast<size_t>(((day + 3) % 7 + 7) % 7)];
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{day}}};
    const std::string date_text = fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                                              static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
    for (const Json& slot : slots) {
      if (json_text(slot, "day") != weekday) continue;
      const std::string* stored = json_string(slot, "time");
      const std::string time = stored ? *stored : std::string("12:00");
      // Only today can hold past times, and a slot due this very second counts as past. With
      // local_now 64,800 (Thursday 1970-01-01, 18:00), Thursday 18:00 is skipped and does not
      // return a week later, as the loop ends on Wednesday; Friday 12:00 becomes "1970-01-02
      // 12:00".
      if (i == 0 && slot_seconds(time) <= second_of_day) continue;
      plan.push_back({{"at", date_text + " " + time},
                      {"day", json_member_or_null(slot, "day")},
                      {"type", json_member_or_null(slot, "type")},
                      {"network", json_member_or_null(slot, "network")},
                      {"note", json_member_or_null(slot, "note")}});
    }
  }
  return plan;
}

// Reports no errors: a failed read, an absent record and an unusable value all give
// kDefaultUtcOffsetMinutes.
long long local_utc_offset_minutes(store::WorkspaceStore& store) {
  auto record = store::read_entity(store, store::EntityKind::settings, "local-time");
  if (!record || !*record) return kDefaultUtcOffsetMinutes;
  const Json& offset = json_member_or_null(**record, "utcOffsetMinutes");
  // A whole number of minutes within a day either way; anything else is not a zone.
  if (!offset.is_number_integer() || (offset.is_number_unsigned() && offset.get<uint64_t>() > 1440))
    return kDefaultUtcOffsetMinutes;
  // Large unsigned values are turned away before this conversion, because 18446744073709551615
  // would become -1 and pass the range check.
  const int64_t minutes = offset.get<int64_t>();
  return minutes >= -1440 && minutes <= 1440 ? minutes : kDefaultUtcOffsetMinutes;
}

namespace {

// Takes the workspace lock itself, so callers release theirs first.
Result<long long> local_now(const health::WorkspaceServices& services) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return static_cast<long long>(store::unix_now_secs()) + local_utc_offset_minutes(guard->store()) * 60;
}

}  // namespace

Result<Json> read_project_rhythm(const health::WorkspaceServices& services, std::string_view project) {
  std::optional<Json> record;
  {
    // A failed lock or read is returned as an error, while an absent record leads to the notice
    // below. The record is moved out so that it outlives the guard.
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(read, store::read_entity(guard->store(), store::EntityKind::settings,
                                        std::string(kRhythmPrefix) + std::string(project)));
    record = std::move(*read);
  }
  if (!record)
    return Json{{"slots", Json::array()},
                {"upcoming", Json::array()},
                {"notice", "No rhythm saved yet: propose one to the user, then call set_rhythm."}};
  Json slots = json_member_or_null(*record, "slots");
  if (!slots.is_array()) slots = Json::array();
  VELMAR_TRY(now, local_now(services));
  // Worked out before slots is moved into the result.
  Json upcoming = plan_next_week(slots, *now);
  return Json{{"slots", std::move(slots)}, {"upcoming", std::move(upcoming)}, {"notice", ""}};
}

Result<Json> save_project_rhythm(const health::WorkspaceServices& services, std::string_view project,
                                 const Json& template_name, const Json& slots) {
  // A string template_name wins and slots is then ignored, even when the name is unknown. Choosing
  // before the write means that refused input leaves the stored rhythm as it was.
  VELMAR_TRY(chosen, template_name.is_string() ? rhythm_template_slots(template_name.get<std::string>())
                                               : parse_rhythm_slots(slots));
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY_VOID(store::write_entity(guard->store(), store::EntityKind::settings,
                                        Json{{"id", std::string(kRhythmPrefix) + std::string(project)},
                                             {"projectId", project},
                                             {"slots", *chosen}}));
  }
  VELMAR_TRY(now, local_now(services));
  return Json{{"slots", *chosen}, {"upcoming", plan_next_week(*chosen, *now)}};
}

}  // namespace velmar::media
