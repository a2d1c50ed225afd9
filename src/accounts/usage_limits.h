#pragma once
// Usage windows of subscription accounts: what each agent program reports
// turned into {usedPercent, windowDurationMins, resetsAt} windows, and the
// rule that keeps the last good limits when a reading brings none.
#include <cstdint>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar::accounts {

// Codex app-server windows: numbers in range are kept, the rest null; a
// value that is not an object gives null.
nlohmann::json normalize_rate_limit_window(const nlohmann::json& value);

// One window from Claude Code's usage screen text: the first line starting
// with `label`, "<n>% used" and an optional "resets <time> (<zone>)", the
// reset taken only when it lies within the window (plus an hour) from `now`.
nlohmann::json parse_usage_window_text(std::string_view text, std::string_view label, std::int64_t minutes,
                                       std::int64_t now);

// Antigravity usage buckets: the first bucket of the label ("5h", "weekly").
nlohmann::json read_bucket_window(const nlohmann::json& buckets, std::string_view label);
nlohmann::json antigravity_limit_entry(const nlohmann::json& group);

// A non-empty list with at least one window carrying a numeric usedPercent.
bool has_usable_limits(const nlohmann::json& limits);

// Keeps the previous observation's usable limits (with their time) when the
// new reading brought none; sets limitsObservedAt.
void merge_observation_limits(nlohmann::json& observation, const nlohmann::json& previous);

}  // namespace velmar::accounts
