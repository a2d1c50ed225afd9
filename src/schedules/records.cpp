/*
 * Reads and checks schedule records, with clock times held as minutes of the day.
 * validate_schedule is the strict side: it stops at the first problem and returns a message for
 * the user, using parse_clock_time for start, extra and end times. schedule_times_of_day reads the
 * same time fields leniently and skips what it can't parse. approved_scope reduces an agent to a
 * normalized JSON object, and the remaining functions are small tests and formatting on single
 * values. Nothing here writes to the store.
 */
#include "schedules/records.h"

#include <algorithm>

#include <fmt/format.h>

#include "requests/unicode_text.h"
#include "schedules/json_read.h"
#include "schedules/watch_pages.h"
#include "store/conversations.h"
#include "store/entities.h"

namespace velmar::schedules {
namespace {

// Accepts digits with an optional leading "+"; an empty part or a lone "+" gives nothing.
std::optional<uint32_t> parse_unsigned_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Stopping above 100000 keeps the next multiplication by ten well inside 32 bits, however long
    // the input is.
    if (value > 100000) return std::nullopt;
  }
  return value;
}

// True means the field must be refused, which includes a missing or non-string value. Length is
// counted in characters after trimming, so surrounding white space doesn't use up the limit.
bool blank_or_too_long(const Json& schedule, std::string_view key, size_t limit) {
  const Json* v = member(schedule, key);
  if (!v || !v->is_string()) return true;
  const auto& s = v->get_ref<const std::string&>();
  return requests::is_blank(s) || requests::char_count(requests::trim_unicode(s)) > limit;
}

// The news settings of a news schedule.
Result<void> validate_news_settings(const Json& schedule) {
  if (!flag(schedule, "news")) return {};
  std::vector<std::string> feeds;
  if (const Json* list = member(schedule, "newsFeeds"); list && list->is_array())
    for (const Json& entry : *list)
      if (entry.is_string() && !requests::is_blank(entry.get_ref<const std::string&>()))
        feeds.emplace_back(requests::trim_unicode(entry.get_ref<const std::string&>()));
  // Blank and non-string entries were left out above, so they neither count toward the 20 nor
  // satisfy the minimum of one.
  if (feeds.empty() || feeds.size() > 20) return fail("Choose 1 to 20 news sources (RSS addresses)");
  for (const auto& feed : feeds) {
    auto parsed = web::parse_web_address(feed);
    if (!parsed) return fail("Not a web address: " + feed);
    // The 500 limit is in bytes of the trimmed address, not characters.
    if ((parsed->scheme != "http" && parsed->scheme != "https") || feed.size() > 500)
      return fail("Use a web address starting with https:// (" + feed + ")");
  }
  // Only a whole number out of range is refused; any other value means the
  // default window when the schedule runs.
  const Json* hours = member(schedule, "newsHours");
  if (hours && hours->is_number_unsigned() && (hours->get<uint64_t>() == 0 || hours->get<uint64_t>() > 72))
    return fail("Take news from the last 1 to 72 hours");
  return {};
}

}  // namespace

// The length check refuses "7:00", while "07:00" gives 7 * 60 = 420 and "22:30" gives 1350.
// "24:00" fails on the hour, so results stay within 0 to 1439.
std::optional<uint32_t> parse_clock_time(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto hour = parse_unsigned_part(text.substr(0, colon));
  auto minute = parse_unsigned_part(text.substr(colon + 1));
  if (!hour || !minute || text.size() != 5 || *hour > 23 || *minute > 59) return std::nullopt;
  return *hour * 60 + *minute;
}

std::vector<uint32_t> schedule_times_of_day(const Json& schedule) {
  std::vector<uint32_t> minutes;
  if (auto first = parse_clock_time(text(schedule, "time"))) minutes.push_back(*first);
  if (const Json* more = member(schedule, "moreTimes"); more && more->is_array()) {
    size_t taken = 0;
    for (const Json& entry : *more) {
      // The limit counts entries looked at, not times accepted, so an unreadable entry still uses
      // one of the 11 places.
      if (taken++ == kMaxMoreTimes) break;
      if (!entry.is_string()) continue;
      if (auto m = parse_clock_time(entry.get_ref<const std::string&>())) minutes.push_back(*m);
    }
  }
  // Sorting must come first because std::unique removes only neighbouring duplicates. "09:00" with
  // more times "07:00" and "09:00" gives 420, 540.
  std::sort(minutes.begin(), minutes.end());
  minutes.erase(std::unique(minutes.begin(), minutes.end()), minutes.end());
  return minutes;
}

// Without the kind, an id of "schedule:" plus a suffix is enough. Proposal ids don't match, since
// "schedule-proposal:" has a "-" where the colon must be.
bool is_schedule_record(const Json& value) {
  if (text_equals(value, "kind", "schedule")) return true;
  const Json* id = member(value, "id");
  if (!id || !id->is_string()) return false;
  const auto& s = id->get_ref<const std::string&>();
  return s.size() > 8 && s.starts_with("schedule:");
}

// The end instant itself counts as reached. A missing or unusable `endAt` means the schedule never
// ends.
bool schedule_end_reached(const Json& schedule, uint64_t now) {
  auto end = whole_number(member(schedule, "endAt"));
  return end && now >= *end;
}

// Missing or mistyped fields get fixed defaults and lists are sorted, so agents that differ only
// in list order or in leaving out a default give equal objects. A field added here changes the
// scope of every agent, and with it any comparison against a scope stored earlier.
Json approved_scope(const Json& agent) {
  Json scope = Json::object();
  const Json* permission = member(agent, "permission");
  scope["permission"] = permission && permission->is_string() ? *permission : Json("read-only");
  // Only the first project counts; no projects, or a first entry that isn't a string, gives an
  // empty string.
  std::string project;
  if (const Json* projects = member(agent, "projects");
      projects && projects->is_array() && !projects->empty() && (*projects)[0].is_string())
    project = (*projects)[0].get<std::string>();
  scope["projects"] = project;
  std::vector<std::string> commands;
  if (const Json* list = member(agent, "allowedCommands"); list && list->is_array())
    for (const Json& entry : *list)
      if (entry.is_string()) commands.push_back(entry.get<std::string>());
  std::sort(commands.begin(), commands.end());
  scope["allowedCommands"] = commands;
  const Json* personal = member(agent, "personalSetup");
  scope["personalSetup"] = personal && personal->is_boolean() ? personal->get<bool>() : true;
  std::vector<std::string> plugins;
  // Plugin entries may be of any JSON type, so each is turned into its serialized text, which can
  // be sorted and compared.
  if (const Json* list = member(agent, "plugins"); list && list->is_array())
    for (const Json& entry : *list) plugins.push_back(entry.dump());
  std::sort(plugins.begin(), plugins.end());
  scope["plugins"] = plugins;
  const Json* isolated = member(agent, "isolated");
  scope["isolated"] = isolated && isolated->is_boolean() ? isolated->get<bool>() : false;
  return scope;
}

// Minute 425 becomes "07:05" after the date. The zero padding gives slots of one date the same
// text order as time order.
std::string slot_key(std::string_view date, uint32_t minute) {
  return fmt::format("{} {:02}:{:02}", date, minute / 60, minute % 60);
}

Result<void> validate_schedule(store::WorkspaceStore& store, const Json& schedule, uint64_t now) {
  if (blank_or_too_long(schedule, "name", kMaxNameChars)) return fail("Give the schedule a name up to 120 characters");
  if (blank_or_too_long(schedule, "prompt", kMaxPromptChars)) return fail("The task needs 1\u20138000 characters");
  if (!parse_clock_time(text(schedule, "time"))) return fail("Use a time like 07:00");
  if (!store::is_valid_effort(json_member_or_null(schedule, "effort")))
    return fail("Effort must be low, medium, high, xhigh or max");
  // A `moreTimes` that isn't an array, such as null, is passed over. In an array one bad entry
  // refuses the whole schedule, and the 11 entries allowed plus `time` make the 12 in the message.
  if (const Json* more = member(schedule, "moreTimes"); more && more->is_array()) {
    bool ok = more->size() <= kMaxMoreTimes;
    for (const Json& entry : *more)
      if (!entry.is_string() || !parse_clock_time(entry.get_ref<const std::string&>())) ok = false;
    if (!ok) return fail("Use up to 12 times a day, each like 07:00");
  }
  {
    const Json* days = member(schedule, "days");
    bool ok = days && days->is_array() && !days->empty() && days->size() <= 7;
    if (ok)
      for (const Json& day : *days) {
        auto d = whole_number(&day);
        if (!d || *d < 1 || *d > 7) ok = false;
      }
    if (!ok) return fail("Choose at least one day");
  }
  VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, text(schedule, "agentId")));
  if (!*agent) return fail("Choose an existing agent");
  // The schedule's own account wins and the agent's is the fallback. "auto" is refused from either
  // source, so a schedule always resolves to one named account.
  std::string account_id = text(schedule, "accountId");
  if (account_id.empty()) account_id = text(**agent, "accountId");
  if (account_id.empty() || account_id == "auto")
    return fail("Choose an account for this schedule or set the agent's preferred account");
  VELMAR_TRY(account, store::read_entity(store, store::EntityKind::accounts, account_id));
  if (!*account) return fail("Choose an existing account");
  // Runs whether or not `watch` is set, unlike the interval and end time checks further down.
  if (auto watched = parse_watch_urls(schedule); !watched) return watched;
  if (auto news = validate_news_settings(schedule); !news) return news;
  if (const Json* end = member(schedule, "endAt"); end && !end->is_null()) {
    auto at = whole_number(end);
    const Json* enabled = member(schedule, "enabled");
    // Only an explicit false counts as switched off; a missing `enabled` is treated as on. This
    // lets a switched-off schedule be saved although its end has passed.
    bool switched_off = enabled && enabled->is_boolean() && !enabled->get<bool>();
    // An end equal to `now` is refused, matching schedule_end_reached, which would already report
    // it as over.
    if (!at || (*at <= now && !switched_off)) return fail("The end has already passed; choose a later end or none");
  }
  if (flag(schedule, "watch")) {
    auto every = whole_number(member(schedule, "everyMinutes"));
    if (!every || *every < 15 || *every > 1440) return fail("Check every 15 to 1440 minutes");
    auto until = parse_clock_time(text(schedule, "until"));
    if (!until) return fail("Use an end time like 22:00");
    // The dereference relies on the check of `time` near the top, so that check must stay ahead of
    // this one. The window can't cross midnight: 22:00 to 06:00 compares 360 with 1320 and is
    // refused.
    if (*until <= *parse_clock_time(text(schedule, "time"))) return fail("The end time must be after the start time");
  }
  return {};
}

}  // namespace velmar::schedules
