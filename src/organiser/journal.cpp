/*
 * Turns the store's task summaries and the saved notes into journal answers. journal_action picks
 * the operation: `days` merges the days that have runs or notes into an index, `day_view` builds
 * one page, and saving writes the note record that both of them read back. is_counted decides for
 * both views which tasks belong to which day, so the index and the pages agree on their run
 * counts. Nothing is kept between calls; runs are counted afresh from the store each time.
 */
#include "organiser/journal.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

#include "organiser/organiser_text.h"
#include "organiser/todos.h"
#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/snapshot.h"

namespace velmar::organiser {
namespace {

using Json = nlohmann::json;

// Accepts whole, non-negative seconds that fit int64_t; a fraction, a string or a negative number
// gives nullopt. JSON keeps unsigned and signed integers as separate types, so the unsigned case
// is tested first and checked for range before the cast.
std::optional<int64_t> whole_secs(const Json& v) {
  if (v.is_number_unsigned()) {
    uint64_t u = v.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (v.is_number_integer() && v.get<int64_t>() >= 0) return v.get<int64_t>();
  return std::nullopt;
}

// The finish time decides the day, so a run created before midnight and finished after it belongs
// to the later day. The creation time stands in when there is no usable finish time.
std::optional<int64_t> task_time(const Json& task) {
  if (auto finished = whole_secs(member_of(task, "finishedAt"))) return finished;
  return whole_secs(member_of(task, "createdAt"));
}

// Finished or failed user runs (no summaries, no reviews) with a day.
bool is_counted(const Json& task, std::string& day) {
  // `day` has a meaning for the caller only when the result is true.
  std::string status = string_of(task, "status");
  if (status != "completed" && status != "failed") return false;
  if (has_string(task, "memorySummary") || has_string(task, "reviewOf")) return false;
  auto at = task_time(task);
  if (!at) return false;
  day = local_day_of(*at);
  return !day.empty();
}

std::string run_title(const Json& task) {
  const std::string request = request_prompt_text(task);
  std::string_view text = trim_text(request);
  size_t start = 0;
  // With `<=` the last line is looked at even without a line feed after it; `start` then becomes
  // size + 1 and the loop ends. Text with no visible line gives an empty title.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim_text(text.substr(start, end - start));
    if (!line.empty()) {
      std::string out = first_chars_of(line, 140);
      // Comparing bytes is enough here: `out` is a prefix of `line`, so it is shorter only when
      // characters were cut off.
      if (out.size() < line.size()) out += "\u2026";
      return out;
    }
    start = end + 1;
  }
  return {};
}

// Reverses the order in which the store lists the tasks. The plans on a day page are gathered in
// this order, and items with equal times keep it.
Result<std::vector<Json>> tasks_newest_first(store::WorkspaceStore& store) {
  VELMAR_TRY(tasks, store::load_task_summaries(store));
  std::reverse(tasks->begin(), tasks->end());
  return std::move(*tasks);
}

Result<std::unordered_map<std::string, std::string>> names_of(store::WorkspaceStore& store, store::EntityKind kind) {
  VELMAR_TRY(records, store::list_entities(store, kind));
  std::unordered_map<std::string, std::string> names;
  // emplace keeps the first name if an id occurs twice.
  for (const Json& r : *records) names.emplace(string_of(r, "id"), string_of(r, "name"));
  return names;
}

Json counts_sorted(const std::map<std::string, int64_t>& counts) {
  std::vector<std::pair<std::string, int64_t>> list(counts.begin(), counts.end());
  // The map hands over the names in alphabetical order and the stable sort keeps it among equal
  // counts: A=2, B=5, C=2 becomes B, A, C.
  std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::array();
  for (const auto& [name, runs] : list) out.push_back({{"name", name}, {"runs", runs}});
  return out;
}

Result<Json> days(store::WorkspaceStore& store) {
  VELMAR_TRY(tasks, tasks_newest_first(store));
  std::map<std::string, int64_t> runs;
  for (const Json& task : *tasks) {
    std::string day;
    if (is_counted(task, day)) ++runs[day];
  }
  VELMAR_TRY(settings, store::list_entities(store, store::EntityKind::settings));
  std::set<std::string> note_days;
  for (const Json& r : *settings) {
    std::string id = string_of(r, "id");
    // A note saved as blank leaves its record in the store, so the text is checked too; otherwise
    // a cleared note would still mark its day.
    if (id.rfind("journal:", 0) != 0 || !has_string(r, "note") || trim_text(string_of(r, "note")).empty()) continue;
    // 8 is the length of "journal:", which leaves the day itself.
    note_days.insert(id.substr(8));
  }
  std::set<std::string> all(note_days);
  for (const auto& [day, n] : runs) all.insert(day);
  // Today is listed even with no runs and no note, so that its page can be opened.
  all.insert(journal_today());
  Json out = Json::array();
  // Dates written as year-month-day sort as text in time order, so walking the set backwards gives
  // the latest day first. The list stops at 60 days, counting days that have a note or runs, not
  // calendar days.
  for (auto it = all.rbegin(); it != all.rend() && out.size() < 60; ++it) {
    auto count = runs.find(*it);
    out.push_back({{"day", *it}, {"runs", count == runs.end() ? 0 : count->second}, {"note", note_days.contains(*it)}});
  }
  return out;
}

// Makes one pass over all tasks and gathers totals, plans and items together. The day is checked
// first because it also becomes part of the note's record id.
Result<Json> day_view(store::WorkspaceStore& store, const std::string& day) {
  if (!is_calendar_day(day)) return std::unexpected(Error("Choose a day"));
  VELMAR_TRY(agents, names_of(store, store::EntityKind::agents));
  VELMAR_TRY(projects, names_of(store, store::EntityKind::projects));
  VELMAR_TRY(tasks, tasks_newest_first(store));

  std::unordered_map<std::string, std::string> project_of_conversation;
  std::map<std::string, int64_t> agent_runs, project_runs;
  Json plans = Json::array(), items = Json::array();
  int64_t done = 0, failed = 0;
  std::vector<std::pair<int64_t, Json>> dated;
  for (const Json& task : *tasks) {
    std::string task_day;
    if (!is_counted(task, task_day) || task_day != day) continue;
    std::string status = string_of(task, "status");
    (status == "completed" ? done : failed) += 1;
    // A run whose agent no longer exists still counts as done or failed and is listed with an
    // empty agent name, but is left out of the agent counts. The counts per agent can therefore
    // add up to less than the total.
    auto agent = agents->find(string_of(task, "agentId"));
    std::string agent_name = agent == agents->end() ? "" : agent->second;
    std::string conversation = string_of(task, "conversationId");
    std::string project_name;
    if (!conversation.empty()) {
      auto cached = project_of_conversation.find(conversation);
      if (cached == project_of_conversation.end()) {
        // The answer is remembered per conversation, an empty one included, so a conversation with
        // many runs is looked up once. A failed read is treated as no project and does not fail
        // the page.
        auto org = store::read_conversation_organization(store, conversation);
        std::string project_id = org ? string_of(*org, "projectId") : "";
        cached = project_of_conversation.emplace(conversation, project_id).first;
      }
      auto project = projects->find(cached->second);
      if (!cached->second.empty() && project != projects->end()) project_name = project->second;
    }
    if (!agent_name.empty()) ++agent_runs[agent_name];
    if (!project_name.empty()) ++project_runs[project_name];
    const Json& touched = member_of(task, "plansUpdated");
    if (touched.is_array()) {
      for (const Json& plan : touched) {
        // A plan touched by several runs is listed once, where it first appeared.
        if (plan.is_string() && std::find(plans.begin(), plans.end(), plan) == plans.end()) plans.push_back(plan);
      }
    }
    // is_counted has already required a time, so the 0 is not reached for these tasks.
    int64_t at = task_time(task).value_or(0);
    dated.emplace_back(at, Json{{"at", at},
                                {"status", status},
                                {"agent", agent_name},
                                {"agentId", member_of(task, "agentId")},
                                {"project", project_name},
                                {"title", run_title(task)},
                                {"conversationId", member_of(task, "conversationId")}});
  }
  // The page reads from the earliest run to the latest.
  std::stable_sort(dated.begin(), dated.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (auto& [at, item] : dated) items.push_back(std::move(item));

  VELMAR_TRY(note, store::read_entity(store, store::EntityKind::settings, "journal:" + day));
  return Json{{"day", day},
              {"done", done},
              {"failed", failed},
              {"agents", counts_sorted(agent_runs)},
              {"projects", counts_sorted(project_runs)},
              {"plans", plans},
              {"items", items},
              {"note", note->has_value() ? string_of(**note, "note") : ""}};
}

}  // namespace

// The result depends on the system time zone, so the same second can fall on different days on two
// machines. Years above 9999 are refused, which keeps the year from growing past four digits.
std::string local_day_of(int64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char buffer[32];
  if (tm.tm_year + 1900 > 9999 || std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm) == 0) return {};
  return buffer;
}

std::string journal_today() { return local_day_of(static_cast<int64_t>(store::unix_now_secs())); }

// For example "[Continuation] Original request: Sort mail What the previous run reported: done"
// gives "Sort mail". A continuation without the first marker is returned whole; without the
// second, everything after the first is kept.
std::string request_prompt_text(const Json& task) {
  std::string text = has_string(task, "chatPrompt") ? string_of(task, "chatPrompt") : string_of(task, "prompt");
  if (text.rfind("[Continuation", 0) != 0) return text;
  constexpr std::string_view kOriginal = "Original request:";
  constexpr std::string_view kReported = "What the previous run reported:";
  size_t start = text.find(kOriginal);
  if (start == std::string::npos) return text;
  start += kOriginal.size();
  // The search begins after the first marker, so an earlier mention of the second cannot make the
  // length negative.
  size_t end = text.find(kReported, start);
  return std::string(trim_text(std::string_view(text).substr(start, end == std::string::npos ? std::string::npos : end - start)));
}

Result<Json> journal_action(store::WorkspaceStore& store, std::string_view action, const Json& payload) {
  if (action == "days") return days(store);
  if (action == "day") {
    const Json& day = member_of(payload, "day");
    // Viewing falls back to today when no day is given, while saving below insists on a valid one.
    return day_view(store, day.is_string() ? day.get<std::string>() : journal_today());
  }
  if (action == "save") {
    std::string day = string_of(payload, "day");
    if (!is_calendar_day(day)) return std::unexpected(Error("Choose a day"));
    // The id is built from the day, so `day_view` finds the note by key and `days` by prefix. A
    // missing note is stored as an empty one.
    Json record = {{"id", "journal:" + day},
                   {"kind", "journal"},
                   {"day", day},
                   {"note", first_chars_of(string_of(payload, "note"), kJournalNoteChars)},
                   {"at", store::unix_now_secs()}};
    VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, record));
    return Json(true);
  }
  return std::unexpected(Error("Unknown journal action"));
}

}  // namespace velmar::organiser
