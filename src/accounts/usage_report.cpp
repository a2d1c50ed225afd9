/*
 * Builds the usage report by reading the task rows, reducing each payload to a small projection,
 * expanding that into runs and adding the runs to three groupings: detailed rows, automatic kinds,
 * and days per account. Opening a payload is avoided where possible: projections stay in the store
 * object between calls, keyed by task id and checked against a fingerprint of the stored bytes.
 * build_usage_report takes that cache out and puts a new one back, so the workspace lock must be
 * held throughout, which usage_report sees to.
 */
#include "accounts/usage_report.h"

#include "accounts/account_records.h"

#include <atomic>
#include <ctime>
#include <limits>
#include <map>
#include <string>
#include <tuple>
#include <unordered_map>

#include "accounts/token_usage.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::accounts {

using nlohmann::json;

namespace {

// Counts attempts to open a payload, including failed ones. It is atomic because
// usage_report_payloads_opened reads it without a lock.
std::atomic<std::uint64_t> g_opened{0};

// The projection may be reused only while the fingerprint equals the hash of the payload bytes now
// in the row.
struct CachedTask {
  std::size_t fingerprint = 0;
  json projection;
};
using ReportCache = std::unordered_map<std::string, CachedTask>;


// A missing value and one of another type both become "", so callers need a single empty test.
std::string text_or_empty(const json& object, std::string_view key) {
  const json value = member_or_null(object, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

// Later steps see only this projection, so a task field the report starts to use must be added
// here or it will read as missing.
json project(const json& task) {
  json out = json::object();
  if (!task.is_object()) return out;
  for (const char* key : {"id", "accountId", "accountSnapshot", "agentId", "attempts", "createdAt", "model", "status",
                          "subscriptionSnapshot", "usage", "reviewOf"})
    if (const json value = member_or_null(task, key); !value.is_null()) out[key] = value;
  // Only the presence of a summary matters, to class the run as "summaries"; its text is left out
  // of the cache.
  if (member_or_null(task, "memorySummary").is_string()) out["memorySummary"] = "";
  if (const json depth = member_or_null(task, "askDepth"); depth.is_number_unsigned()) out["askDepth"] = depth;
  return out;
}

// Usage with schemaVersion 1 is returned as it is. The two other known shapes are rebuilt as a
// single closing stream event and passed through the accumulator, so they come out in the same
// form. Null means that no usage could be determined.
json normalised_usage(const json& run) {
  const json usage = member_or_null(run, "usage");
  if (member_or_null(usage, "schemaVersion") == json(1)) return usage;
  UsageAccumulator acc;
  std::string method;
  json event;
  if (member_or_null(usage, "promptTokens").is_number()) {
    method = "codex";
    event = {{"type", "turn.completed"},
             {"usage", {{"input_tokens", usage["promptTokens"]}, {"output_tokens", member_or_null(usage, "completionTokens")}}}};
  } else if (member_or_null(usage, "input_tokens").is_number()) {
    // The recorded account method decides which event type the accumulator is given; without one,
    // "codex" is assumed.
    method = text_or_empty(member_or_null(run, "accountSnapshot"), "method");
    if (method.empty()) method = "codex";
    event = {{"type", method == "codex" ? "turn.completed" : "result"}, {"usage", usage}};
  } else {
    return nullptr;
  }
  accumulate_stream_usage(acc, method, event);
  auto snapshot = finish_usage_snapshot(acc, method);
  return snapshot ? to_json(*snapshot) : json(nullptr);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  // Compares before adding, because the unsigned sum would wrap round: the maximum plus 1 stays at
  // the maximum.
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The row's field begins as null and turns into a number only when a run reports one, which keeps
// "not reported" apart from a count of 0.
void add_count(json& row, const char* key, const json& usage) {
  const json value = member_or_null(usage, key);
  if (!value.is_number_unsigned()) return;
  const std::uint64_t before = row[key].is_number_unsigned() ? row[key].get<std::uint64_t>() : 0;
  row[key] = saturating_add(before, value.get<std::uint64_t>());
}

std::string utc_day(std::uint64_t secs) {
  const std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char day[16];
  std::strftime(day, sizeof day, "%Y-%m-%d", &tm);
  return day;
}

constexpr const char* kTokenFields[] = {"inputTokens",      "outputTokens",    "cacheReadTokens",
                                        "cacheWriteTokens", "reasoningTokens", "totalTokens"};

}  // namespace

std::uint64_t usage_report_payloads_opened() { return g_opened; }

Result<json> build_usage_report(store::WorkspaceStore& store, std::uint64_t since) {
  ReportCache taken;
  // The cache is moved out and cleared before the query. If reading fails, no half-used cache is
  // left behind and the next report opens the payloads afresh.
  if (auto* cache = std::any_cast<ReportCache>(&store.usage_report_cache)) taken = std::move(*cache);
  store.usage_report_cache.reset();
  auto statement = store.prepare("SELECT id,payload FROM tasks ORDER BY rowid");
  if (!statement) return fail("Local database operation failed; data was not reset");
  // Filled only from rows met in this pass, so deleted tasks drop out of the cache.
  ReportCache fresh;
  std::vector<json> tasks;
  std::uint64_t unreadable = 0;
  auto read = statement->for_each_row([&] {
    const std::string id = statement->column_text(0);
    const std::string payload = statement->column_blob(1);
    // Hashes the stored bytes, before any decoding, so that an unchanged task costs no opening.
    const std::size_t fingerprint = std::hash<std::string_view>{}(payload);
    json projection;
    if (auto it = taken.find(id); it != taken.end() && it->second.fingerprint == fingerprint) {
      projection = std::move(it->second.projection);
    } else {
      ++g_opened;
      auto opened = store::decode_entity_payload(store, "tasks", id, payload);
      // One unreadable task is left out (and counted) rather than failing
      // every report, and is tried again next time.
      if (!opened) {
        ++unreadable;
        return;
      }
      projection = project(*opened);
    }
    // The cache takes its copy first, since the next line moves the projection away.
    fresh[id] = {fingerprint, projection};
    tasks.push_back(std::move(projection));
  });
  if (!read) return fail("Local database operation failed; data was not reset");
  store.usage_report_cache = std::move(fresh);

  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  // The ordered map also fixes the order of the report: by account, agent, model, identity group
  // and plan.
  std::map<Key, json> rows;
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> automatic;
  std::map<std::pair<std::string, std::string>, std::pair<std::uint64_t, std::uint64_t>> days;
  for (const json& task : tasks) {
    std::vector<json> runs;
    if (const json attempts = member_or_null(task, "attempts"); attempts.is_array())
      for (const json& attempt : attempts) {
        // An attempt becomes a run of its own: a copy of the task with these five fields replaced,
        // keeping the task's creation time, status and agent. With the task itself added after the
        // loop, a task with two attempts counts as three runs.
        json run = task;
        for (const char* key : {"accountId", "model", "usage", "accountSnapshot", "subscriptionSnapshot"})
          run[key] = member_or_null(attempt, key);
        // Without a method or a versioned record, normalised_usage would have to assume how the
        // figures were meant, so the attempt is counted as a run of unknown usage.
        if (!member_or_null(run["accountSnapshot"], "method").is_string() &&
            member_or_null(run["usage"], "schemaVersion") != json(1))
          run["usage"] = nullptr;
        runs.push_back(std::move(run));
      }
    runs.push_back(task);
    for (const json& run : runs) {
      const json created = member_or_null(run, "createdAt");
      // A run without a valid creation time counts as 0, so it appears only when since is 0.
      const std::uint64_t at = created.is_number_unsigned() ? created.get<std::uint64_t>() : 0;
      if (at < since) continue;
      const std::string status = text_or_empty(run, "status");
      if (status == "queued" || status == "rejected" || status == "waiting-approval") continue;
      const json usage = normalised_usage(run);
      const json total = member_or_null(usage, "totalTokens");
      const std::uint64_t total_tokens = total.is_number_unsigned() ? total.get<std::uint64_t>() : 0;
      // The first match wins, so a run counts under one kind at most. Automatic runs are not
      // skipped afterwards; they also enter the rows and days.
      const char* kind = member_or_null(run, "memorySummary").is_string() ? "summaries"
                         : member_or_null(run, "reviewOf").is_string()    ? "reviews"
                         : (member_or_null(run, "askDepth").is_number_integer() && run["askDepth"].get<std::int64_t>() > 0)
                             ? "colleagues"
                             : nullptr;
      if (kind) {
        auto& [count, tokens] = automatic[kind];
        ++count;
        tokens = saturating_add(tokens, total_tokens);
      }
      // The model that was reported as used goes before the one recorded on the run. More than one
      // entry in "models" overrides both, because the run's tokens are added to a single row.
      std::string model = text_or_empty(usage, "actualModel");
      if (model.empty()) model = text_or_empty(run, "model");
      if (model.empty()) model = "CLI default (model not reported)";
      if (const json models = member_or_null(usage, "models"); models.is_object() && models.size() > 1)
        model = "Multiple reported models (see run detail)";
      const json snapshot = member_or_null(run, "subscriptionSnapshot");
      const std::string account = text_or_empty(run, "accountId");
      const Key key{account, text_or_empty(run, "agentId"), model, text_or_empty(snapshot, "identityGroup"),
                    text_or_empty(snapshot, "plan")};
      auto [it, created_row] = rows.try_emplace(key);
      json& row = it->second;
      // Only the first run of a group sets planObservedAt and cacheIncludedInInput; later runs
      // change just the counts.
      if (created_row) {
        const std::string plan = std::get<4>(key);
        row = {{"accountId", std::get<0>(key)}, {"agentId", std::get<1>(key)}, {"model", model},
               {"identityGroup", std::get<3>(key)}, {"plan", plan.empty() ? json(nullptr) : json(plan)},
               {"planObservedAt", member_or_null(snapshot, "observedAt")},
               {"cacheIncludedInInput", usage.is_null() ? json(nullptr) : member_or_null(usage, "cacheIncludedInInput")},
               {"runs", 0}, {"measuredRuns", 0}, {"partialRuns", 0}, {"unknownRuns", 0}};
        for (const char* field : kTokenFields) row[field] = nullptr;
      }
      row["runs"] = row["runs"].get<std::uint64_t>() + 1;
      // Each run is either unknown or measured, so those two add up to runs. partialRuns marks a
      // share of the measured ones and is not a third group.
      if (usage.is_null()) row["unknownRuns"] = row["unknownRuns"].get<std::uint64_t>() + 1;
      else row["measuredRuns"] = row["measuredRuns"].get<std::uint64_t>() + 1;
      if (member_or_null(usage, "coverage") == "partial") row["partialRuns"] = row["partialRuns"].get<std::uint64_t>() + 1;
      for (const char* field : kTokenFields) add_count(row, field, usage);
      auto& [day_runs, day_tokens] = days[{utc_day(at), account}];
      ++day_runs;
      // A run without a token total adds 0 here but still raises the day's run count.
      day_tokens = saturating_add(day_tokens, total_tokens);
    }
  }
  json report = {{"since", since},
                 {"generatedAt", store::unix_now_secs()},
                 {"rows", json::array()},
                 {"automatic", json::array()},
                 {"days", json::array()},
                 {"scope", "Velmar recorded runs only; provider limits include activity outside Velmar."}};
  for (auto& [key, row] : rows) report["rows"].push_back(std::move(row));
  for (const auto& [kind, totals] : automatic)
    report["automatic"].push_back({{"kind", kind}, {"runs", totals.first}, {"totalTokens", totals.second}});
  for (const auto& [key, totals] : days)
    report["days"].push_back({{"day", key.first}, {"accountId", key.second}, {"runs", totals.first}, {"totalTokens", totals.second}});
  // The field is present only when at least one task was left out.
  if (unreadable) report["unreadableTasks"] = unreadable;
  return report;
}

Result<json> usage_report(const AccountServices& services, std::uint64_t since) {
  // The guard lives until the function returns, so the reading and the exchange of the cache
  // happen under one lock.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return build_usage_report(guard->store(), since);
}

}  // namespace velmar::accounts
