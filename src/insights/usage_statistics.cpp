/*
 * Turns stored task records into one JSON answer for the last n local days. stats_action locks the
 * store and reads the clock; build_usage_statistics loads the name maps and the tasks, then walks
 * the tasks twice: first to find the earliest run of a conversation, then to put finished runs
 * into the previous period or the tallies of the current one. Tallies are keyed by text, with the
 * empty key for an unknown name, and are ranked and cut at the end. The offset function is asked
 * for each moment separately, so a clock change inside the period is respected.
 */
#include "insights/usage_statistics.h"

#include <time.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <date/date.h>

#include "base/json_members.h"
#include "base/utf8.h"
#include "prompts/task_text.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/snapshot.h"

namespace velmar::insights {
namespace {

using Json = nlohmann::json;

constexpr int64_t kDaySecs = 86'400;
// Local seconds from 0001-01-01 to the end of 9999-12-31: the dates a
// "%Y-%m-%d" key can name.
constexpr int64_t kFirstLocalSec = -62'135'596'800;
constexpr int64_t kLastLocalSec = 253'402'300'799;

// A moment as the local calendar: days since 1970-01-01 and seconds of the day.
struct LocalMoment {
  int64_t day = 0;
  int64_t second_of_day = 0;
};

// C++ division rounds toward zero, which would put moments before 1970 on the wrong day:
// floor_div(-3600, 86400) is -1, where plain division gives 0.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// An empty offset function means UTC. A moment is refused when it has no offset, an offset of more
// than a day, or a local date outside the nameable range, so later code can rely on a four-digit
// year. With offset -3600, second 0 becomes day -1, second 82,800.
std::optional<LocalMoment> local_moment(uint64_t utc_secs, const UtcOffsetAt& offset_at) {
  if (utc_secs > static_cast<uint64_t>(kLastLocalSec)) return std::nullopt;
  const auto secs = static_cast<int64_t>(utc_secs);
  std::optional<int64_t> offset = offset_at ? offset_at(secs) : std::optional<int64_t>(0);
  if (!offset || *offset < -kDaySecs || *offset > kDaySecs) return std::nullopt;
  const int64_t local = secs + *offset;
  if (local < kFirstLocalSec || local > kLastLocalSec) return std::nullopt;
  LocalMoment out;
  out.day = floor_div(local, kDaySecs);
  out.second_of_day = local - out.day * kDaySecs;
  return out;
}

// Zero-padded, so text order is date order; the day rows rely on that, being read straight from a
// std::map.
std::string day_text(int64_t day) {
  const date::year_month_day ymd{date::sys_days{date::days{day}}};
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                static_cast<unsigned>(ymd.day()));
  return buffer;
}

// Monday 0 to Sunday 6; 1970-01-01 was a Thursday.
size_t weekday_of(int64_t day) { return static_cast<size_t>(((day % 7) + 7 + 3) % 7); }

const Json& usage_of(const Json& task) { return json_member_or_null(task, "usage"); }

std::string text_or_empty(const Json& object, std::string_view key) { return json_text(object, key); }

// The first line of the request that holds more than white space, untrimmed,
// cut to 90 characters.
std::string run_title(const Json& task) {
  const std::string request = prompts::request_prompt_text(task);
  std::string_view rest = request;
  while (true) {
    const size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Removes the carriage return of a CRLF line end, which would otherwise stay in the title.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_blank(line)) return first_chars(line, 90);
    // Tested after the line itself, so a last line without a line feed still counts; a wholly
    // blank request gives an empty title.
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end + 1);
  }
}

// A failed run counts in both runs and failed, so runs - failed is the number done and cannot go
// below zero.
void add_to(UsageTally& tally, bool failed, uint64_t tokens) {
  tally.runs += 1;
  if (failed) tally.failed += 1;
  tally.tokens += tokens;
}

struct LongRun {
  std::string title;
  uint64_t seconds = 0;
  std::string agent;
};

struct SavedTally {
  uint64_t runs = 0;
  uint64_t used = 0;
  uint64_t saved = 0;
};

struct ShareRow {
  std::string_view source;
  enum class Test { contains, ends_with, any } test;
  std::string_view needle;
  std::string_view label;
  // The saved part of what used and saved tokens make together. Must stay below 1, as the estimate
  // divides by 1 - share.
  double share;
};

// Searched from the top and the first hit wins, so within one source the "any" row has to stay
// last; moved up, it would hide the model rows below it.
constexpr std::array<ShareRow, 8> kShares = {{
    {"codex official CLI", ShareRow::Test::contains, "luna", "Codex gpt-6-luna", 0.369},
    {"codex official CLI", ShareRow::Test::contains, "terra", "Codex gpt-6.1-terra", 0.257},
    {"codex official CLI", ShareRow::Test::ends_with, "sol", "Codex gpt-6.1-sol", 0.284},
    {"codex official CLI", ShareRow::Test::any, "", "Codex", 0.257},
    {"claude-code official CLI", ShareRow::Test::contains, "opus", "Claude Opus", 0.619},
    {"claude-code official CLI", ShareRow::Test::contains, "sonnet", "Claude Sonnet", 0.613},
    {"claude-code official CLI", ShareRow::Test::contains, "haiku", "Claude Haiku", 0.585},
    {"claude-code official CLI", ShareRow::Test::any, "", "Claude", 0.585},
}};

}  // namespace

// tm_gmtoff is positive east of UTC, so callers add it: 3,600 is one hour ahead. The range test
// matters where time_t is narrower than 64 bits.
std::optional<int64_t> system_utc_offset(int64_t utc_secs) {
  if (utc_secs < std::numeric_limits<time_t>::min() || utc_secs > std::numeric_limits<time_t>::max()) return std::nullopt;
  const time_t t = static_cast<time_t>(utc_secs);
  struct tm local {};
  if (localtime_r(&t, &local) == nullptr) return std::nullopt;
  return static_cast<int64_t>(local.tm_gmtoff);
}

// The first form present wins, even with a total of 0, and the two spellings are not mixed. A
// missing output count is taken as 0, but an output count without its input count is ignored.
uint64_t run_token_count(const Json& task) {
  const Json& usage = usage_of(task);
  if (!usage.is_object()) return 0;
  if (auto total = json_whole(usage, "totalTokens")) return *total;
  if (auto input = json_whole(usage, "inputTokens")) return *input + json_whole(usage, "outputTokens").value_or(0);
  if (auto input = json_whole(usage, "input_tokens")) return *input + json_whole(usage, "output_tokens").value_or(0);
  return 0;
}

std::optional<SavedTokenEstimate> estimate_saved_tokens(const Json& task, bool follow_up) {
  const uint64_t tokens = run_token_count(task);
  if (json_text(task, "status") != "completed" || tokens == 0) return std::nullopt;
  const Json& usage = usage_of(task);
  // actualModel goes first, and the task's own model steps in when it is empty. The text is
  // lowered because the needles are lower case.
  std::string model = json_text(usage, "actualModel");
  if (model.empty()) model = json_text(task, "model");
  model = unicode_lower(model);
  const std::string source = json_text(usage, "source");
  for (const ShareRow& row : kShares) {
    if (row.source != source) continue;
    const std::string_view m = model;
    const bool hit = row.test == ShareRow::Test::any || (row.test == ShareRow::Test::contains && m.find(row.needle) != std::string_view::npos) ||
                     (row.test == ShareRow::Test::ends_with && m.ends_with(row.needle));
    if (!hit) continue;
    double share = row.share;
    // A follow-up reuses the conversation's context, so Claude saves less.
    if (follow_up && row.label.starts_with("Claude")) share = std::min(share, 0.2);
    // Solves saved / (saved + tokens) = share. 1,000 tokens at 0.619 give 1,625 saved; a Claude
    // follow-up, capped at 0.2, gives 250.
    const double saved = std::round(share * static_cast<double>(tokens) / (1.0 - share));
    SavedTokenEstimate out;
    out.label = std::string(row.label);
    // Casting a double that does not fit the integer is undefined. The bound is the largest double
    // below 2^64, and from there on the result is held at the maximum.
    out.saved = saved >= 18'446'744'073'709'549'568.0 ? std::numeric_limits<uint64_t>::max() : static_cast<uint64_t>(saved);
    return out;
  }
  return std::nullopt;
}

// Sorts pointers into the map, which must not change meanwhile. The stable sort keeps the map's
// name order for full ties, and the cut to limit follows the sort. The empty key is left out, so
// the rows can add up to less than the totals.
Json ranked_usage_rows(const UsageTallyMap& tally, size_t limit) {
  std::vector<std::pair<const std::string*, const UsageTally*>> rows;
  for (const auto& [key, value] : tally)
    if (!key.empty()) rows.emplace_back(&key, &value);
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    if (a.second->runs != b.second->runs) return a.second->runs > b.second->runs;
    return a.second->tokens > b.second->tokens;
  });
  if (rows.size() > limit) rows.resize(limit);
  Json out = Json::array();
  for (const auto& [key, value] : rows)
    out.push_back({{"name", *key}, {"runs", value->runs}, {"failed", value->failed}, {"tokens", value->tokens}});
  return out;
}

Result<std::unordered_map<std::string, std::string>> load_label_map(store::WorkspaceStore& store, store::EntityKind kind,
                                                                     std::string_view label_field) {
  VELMAR_TRY(records, store::list_entities(store, kind));
  std::unordered_map<std::string, std::string> labels;
  for (const Json& record : *records) labels[json_text(record, "id")] = json_text(record, label_field);
  return labels;
}

std::string cached_conversation_project_id(std::unordered_map<std::string, std::string>& cache,
                                           store::WorkspaceStore& store, const std::string& conversation_id) {
  if (auto hit = cache.find(conversation_id); hit != cache.end()) return hit->second;
  std::string project;
  if (auto organisation = store::read_conversation_organization(store, conversation_id))
    project = json_text(*organisation, "projectId");
  // A failed read is cached as an empty string too, so an unreadable conversation is not read
  // again for its next run.
  cache.emplace(conversation_id, project);
  return project;
}

Result<Json> build_usage_statistics(store::WorkspaceStore& store, uint64_t days, uint64_t now_secs,
                                    const UtcOffsetAt& offset_at) {
  // 0 days counts as 1 and more than 365 as 365, which also bounds the number of day rows.
  const int64_t n = days == 0 ? 1 : static_cast<int64_t>(std::min<uint64_t>(days, 365));
  auto now = local_moment(now_secs, offset_at);
  if (!now) return fail("Invalid time");
  const int64_t today = now->day;
  // Today is one of the n days. With n = 7 and today = 100, the current period is 94 to 100 and
  // the previous one 87 to 93.
  const int64_t current_start = today - (n - 1);
  const int64_t previous_start = current_start - n;

  VELMAR_TRY(agents, load_label_map(store, store::EntityKind::agents, "name"));
  VELMAR_TRY(projects, load_label_map(store, store::EntityKind::projects, "name"));
  VELMAR_TRY(accounts, load_label_map(store, store::EntityKind::accounts, "alias"));
  // An id without a record gives the empty name, which the ranked rows skip; its runs still count
  // in the totals.
  auto label = [](const std::unordered_map<std::string, std::string>& map, const std::string& id) -> std::string {
    auto it = map.find(id);
    return it == map.end() ? std::string() : it->second;
  };

  UsageTallyMap day_tally, agent_tally, project_tally, model_tally, account_tally;
  // operator[] creates an empty tally for each day, so days without runs still get a row.
  for (int64_t day = current_start; day <= today; ++day) day_tally[day_text(day)];

  VELMAR_TRY(tasks, store::load_task_summaries(store));
  // The store lists them oldest first; statistics walk newest first, which
  // decides the order of long runs of equal length.
  std::reverse(tasks->begin(), tasks->end());

  // Covers tasks of any status and date, so a conversation begun before the period still makes its
  // later runs follow-ups.
  std::unordered_map<std::string, uint64_t> earliest;
  for (const Json& task : *tasks) {
    if (!task.is_object()) continue;
    const std::string conversation = json_text(task, "conversationId");
    auto created = json_whole(task, "createdAt");
    if (conversation.empty() || !created) continue;
    auto [it, inserted] = earliest.emplace(conversation, *created);
    if (!inserted) it->second = std::min(it->second, *created);
  }

  std::unordered_map<std::string, std::string> project_cache;
  std::map<std::string, SavedTally> saved_by_label;
  std::map<std::string, uint64_t> saved_by_day;
  std::vector<LongRun> long_runs;
  std::array<uint64_t, 24> hours{};
  std::array<uint64_t, 7> weekdays{};
  UsageTally current, previous;
  uint64_t uncounted = 0, duration_sum = 0, timed_runs = 0;

  for (const Json& task : *tasks) {
    if (!task.is_object()) continue;
    const std::string status = json_text(task, "status");
    if (status != "completed" && status != "failed") continue;
    // These runs count in no tally or total, though they did take part in the search for the
    // earliest run above.
    if (json_string(task, "memorySummary") || json_string(task, "reviewOf")) continue;
    const auto finished = json_whole(task, "finishedAt");
    const auto created = json_whole(task, "createdAt");
    // A run belongs to the day it finished, so one that crosses midnight counts on the later day.
    // The creation time stands in when there is no finish time.
    const std::optional<uint64_t> at = finished ? finished : created;
    if (!at) continue;
    auto moment = local_moment(*at, offset_at);
    if (!moment) continue;
    const bool failed = status == "failed";
    if (moment->day >= previous_start && moment->day < current_start) {
      add_to(previous, failed, run_token_count(task));
      continue;
    }
    // Shuts out older runs and those dated after today; without it, day_tally[date] would add rows
    // outside the period.
    if (moment->day < current_start || moment->day > today) continue;

    const uint64_t tokens = run_token_count(task);
    const std::string date = day_text(moment->day);
    add_to(day_tally[date], failed, tokens);
    const std::string agent = label(*agents, text_or_empty(task, "agentId"));
    add_to(agent_tally[agent], failed, tokens);
    const std::string conversation = text_or_empty(task, "conversationId");
    const std::string project = label(*projects, cached_conversation_project_id(project_cache, store, conversation));
    add_to(project_tally[project], failed, tokens);
    add_to(model_tally[text_or_empty(task, "model")], failed, tokens);
    add_to(account_tally[label(*accounts, text_or_empty(task, "accountId"))], failed, tokens);
    // second_of_day is 0 to 86,399, so the index stays within 0 to 23.
    hours[static_cast<size_t>(moment->second_of_day / 3600)] += 1;
    weekdays[weekday_of(moment->day)] += 1;

    // The order of the tests matters: the subtraction is unsigned and would wrap if the finish
    // came before the creation. Runs of a day or more, or with a time missing, stay out of the
    // average and the longest list but keep their place in the tallies.
    if (created && finished && *finished >= *created && *finished - *created < static_cast<uint64_t>(kDaySecs)) {
      const uint64_t seconds = *finished - *created;
      long_runs.push_back({run_title(task), seconds, agent});
      duration_sum += seconds;
      timed_runs += 1;
    }

    bool follow_up = false;
    if (json_string(task, "conversationId") != nullptr && created) {
      auto first = earliest.find(conversation);
      // Strictly later than the first: of runs created at 100 and 200, the second is a follow-up.
      // Runs that share the earliest second all count as first.
      follow_up = first != earliest.end() && *created > first->second;
    }
    if (auto estimate = estimate_saved_tokens(task, follow_up)) {
      SavedTally& tally = saved_by_label[estimate->label];
      tally.runs += 1;
      tally.used += tokens;
      tally.saved += estimate->saved;
      saved_by_day[date] += estimate->saved;
    } else if (!failed && tokens > 0) {
      // A completed run with tokens but no matching share row. Failed runs and runs without tokens
      // are neither estimated nor uncounted.
      uncounted += 1;
    }
    add_to(current, failed, tokens);
  }

  uint64_t active_days = 0;
  for (const auto& [key, tally] : day_tally)
    if (tally.runs > 0) active_days += 1;
  // Whole seconds, rounded down, over the timed runs alone; the test avoids dividing by zero.
  const uint64_t average = timed_runs == 0 ? 0 : duration_sum / timed_runs;

  // Stable, so runs of equal length keep the order in which the loop above added them.
  std::stable_sort(long_runs.begin(), long_runs.end(), [](const LongRun& a, const LongRun& b) { return a.seconds > b.seconds; });
  if (long_runs.size() > 5) long_runs.resize(5);

  // Copied out because a map cannot be reordered by value; equal savings stay in label order.
  std::vector<std::pair<std::string, SavedTally>> labels(saved_by_label.begin(), saved_by_label.end());
  std::stable_sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return a.second.saved > b.second.saved; });

  Json day_rows = Json::array();
  for (const auto& [key, tally] : day_tally) {
    // saved_by_day has entries just for days with an estimate, hence the lookup with 0 as the
    // fallback.
    auto saved = saved_by_day.find(key);
    day_rows.push_back({{"day", key},
                        {"done", tally.runs - tally.failed},
                        {"failed", tally.failed},
                        {"tokens", tally.tokens},
                        {"saved", saved == saved_by_day.end() ? 0 : saved->second}});
  }
  Json longest = Json::array();
  for (const LongRun& run : long_runs) longest.push_back({{"seconds", run.seconds}, {"title", run.title}, {"agent", run.agent}});
  Json saving_rows = Json::array();
  uint64_t saved_total = 0, saved_runs = 0, saved_used = 0;
  for (const auto& [name, tally] : labels) {
    saving_rows.push_back({{"name", name}, {"runs", tally.runs}, {"used", tally.used}, {"saved", tally.saved}});
    saved_total += tally.saved;
    saved_runs += tally.runs;
    saved_used += tally.used;
  }

  Json answer;
  answer["days"] = std::move(day_rows);
  answer["agents"] = ranked_usage_rows(agent_tally, 10);
  answer["projects"] = ranked_usage_rows(project_tally, 10);
  answer["models"] = ranked_usage_rows(model_tally, 8);
  answer["accounts"] = ranked_usage_rows(account_tally, 8);
  answer["hours"] = hours;
  answer["weekdays"] = weekdays;
  // Taken from current, not summed from the ranked rows, which lack unnamed entries and are cut at
  // 10 or 8.
  answer["totals"] = {{"runs", current.runs},
                      {"failed", current.failed},
                      {"tokens", current.tokens},
                      {"activeDays", active_days},
                      {"avgSeconds", average}};
  answer["previous"] = {{"runs", previous.runs}, {"failed", previous.failed}, {"tokens", previous.tokens}};
  answer["longest"] = std::move(longest);
  answer["savings"] = {{"tokens", saved_total},
                       {"runs", saved_runs},
                       {"used", saved_used},
                       {"uncounted", uncounted},
                       {"models", std::move(saving_rows)}};
  return answer;
}

Result<Json> stats_action(health::WorkspaceServices& services, uint64_t days) {
  // The guard stays alive until the answer is built, because the build reads the store throughout,
  // conversations included.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return build_usage_statistics(guard->store(), days, store::unix_now_secs());
}

}  // namespace velmar::insights
