#pragma once
// Usage statistics over the last N days, computed on demand from the stored
// task records (nothing is stored): finished runs by local day, agent,
// project, model and account, busy hours and weekdays, the longest runs, the
// period before, and the estimate of tokens the official agent programs saved.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "store/entities.h"
#include "store/workspace_store.h"

namespace velmar::insights {

// The local time zone's offset from UTC in seconds in force at a moment
// (Unix seconds), or none when the moment cannot be converted. Passed in, so
// that tests pick a zone without touching the process-wide TZ.
using UtcOffsetAt = std::function<std::optional<int64_t>(int64_t utc_secs)>;
// The computer's own zone (localtime_r).
std::optional<int64_t> system_utc_offset(int64_t utc_secs);

struct UsageTally {
  uint64_t runs = 0;
  uint64_t failed = 0;
  uint64_t tokens = 0;
};
using UsageTallyMap = std::map<std::string, UsageTally>;

struct SavedTokenEstimate {
  std::string label;
  uint64_t saved = 0;
};

// `usage.totalTokens`, else inputTokens + outputTokens, else input_tokens +
// output_tokens (whole numbers only); 0 otherwise.
uint64_t run_token_count(const nlohmann::json& task);
// The estimate for a completed run of Codex or Claude Code with tokens; none
// for every other run.
std::optional<SavedTokenEstimate> estimate_saved_tokens(const nlohmann::json& task, bool follow_up);
// The tally's named rows, most runs first, then most tokens, then by name.
nlohmann::json ranked_usage_rows(const UsageTallyMap& tally, size_t limit);
// Record id -> the text of `label_field`, for one kind (later rows win).
Result<std::unordered_map<std::string, std::string>> load_label_map(store::WorkspaceStore& store, store::EntityKind kind,
                                                                     std::string_view label_field);
// The conversation's project id ("" for none or an unreadable record),
// read at most once per cache.
std::string cached_conversation_project_id(std::unordered_map<std::string, std::string>& cache,
                                           store::WorkspaceStore& store, const std::string& conversation_id);

// The answer of stats_action; the caller holds the workspace lock.
Result<nlohmann::json> build_usage_statistics(store::WorkspaceStore& store, uint64_t days, uint64_t now_secs,
                                              const UtcOffsetAt& offset_at = system_utc_offset);

// The window command: locks the store, reads the clock, builds the answer.
Result<nlohmann::json> stats_action(health::WorkspaceServices& services, uint64_t days);

}  // namespace velmar::insights
