#pragma once
// Token usage of an agent-program run, accumulated from the program's JSON
// stream events (Codex, Claude Code, Gemini CLI).
//
// Codex reports totals for its whole session; for a resumed session the run
// engine takes the stored counters off each "turn.completed" event first
// (codex_usage_totals, subtract_codex_baseline) and keeps the new totals for
// the next run.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar::accounts {

using nlohmann::json;

// A run's token counts; every count is unsigned 64-bit or absent (null).
struct TokenUsage {
  std::optional<std::uint64_t> input_tokens, output_tokens, cache_read_tokens, cache_write_tokens,
      reasoning_tokens, total_tokens;
  bool cache_included_in_input = false;
  int schema_version = 1;
  std::string source;    // "<method> official CLI"
  std::string coverage;  // "complete" or "partial"
  std::optional<std::string> actual_model;
  json models = nullptr;  // Claude Code per-model counts, or null
};

// The stored JSON shape (camelCase keys).
json to_json(const TokenUsage& usage);
// A stored usage object is trusted only with schemaVersion 1.
std::optional<TokenUsage> token_usage_from_json(const json& value);

// Per-run state behind a TokenUsage; never stored.
struct UsageAccumulator {
  std::optional<std::string> actual_model;
  json models = nullptr;
  std::optional<json> reported_usage;
  std::map<std::string, json> message_usage;
};

// Feeds one parsed output line; true when the counts changed. Allocates
// nothing for events that carry no usage.
bool accumulate_stream_usage(UsageAccumulator& acc, std::string_view method, const json& event);
// The current record, or none before anything was reported.
std::optional<TokenUsage> finish_usage_snapshot(const UsageAccumulator& acc, std::string_view method);

// The non-negative integer that fits 64 bits, else null.
json unsigned_or_null(const json& value);
// A snake_case usage object of Codex or Claude Code as the seven count fields
// (camelCase, `inputTokens` .. `cacheIncludedInInput`).
json usage_object_to_token_usage(std::string_view method, const json& usage);

// The counters of a Codex "turn.completed" event ({input_tokens, ...}).
json codex_usage_totals(const json& event);
// The event with the baseline's counters taken off (0 when the baseline is larger).
json subtract_codex_baseline(const json& event, const json& baseline);

}  // namespace velmar::accounts
