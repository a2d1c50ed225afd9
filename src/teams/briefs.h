#pragma once
// The prompt texts of a team run's stages: the lead's planning brief (the
// JSON contract of its plan and one line per worker), the retry, solo and
// review briefs, the worker brief, and the returns block by which the
// lead's first review hands work back.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::teams {

using Json = nlohmann::json;

inline constexpr std::string_view kReturnsFence = "```velmar-returns";
inline constexpr size_t kMaxReturnNoteChars = 6000;

std::string team_context_block(const Json& scope);
// The user's enabled plugins by name, joined with ", ".
std::string enabled_plugins_text(const std::vector<std::string>& plugin_ids);
std::string describe_team_worker(const Json& worker);
std::string team_planning_brief(const Json& scope, std::string_view plugins);

std::string first_planning_brief(const Json& scope, std::string_view plugins);
std::string planning_retry_brief(const Json& scope, std::string_view plugins, std::string_view reason);
std::string solo_lead_brief(const Json& scope);
std::string review_brief(const Json& run, bool files_changed, bool first_review);

// (worker index, note) for each worker the returns block names, in order.
std::vector<std::pair<size_t, std::string>> parse_hand_back(std::string_view answer, const Json& workers);
std::string strip_returns_block(std::string_view answer);

// The colleagues of a worker as "Name (role)".
std::vector<std::string> colleague_lines(const Json& workers, const Json& current);
// The brief of the current step's worker; `groups_empty` chooses the
// instruction together with the worker's permission.
std::string worker_brief(const Json& run, const Json& scope, const Json& worker, size_t worker_index,
                         bool groups_empty);

// One JSON value read from the text at `from` (text after it ignored), or
// a discarded value; nesting is limited.
Json read_leading_json(std::string_view text, size_t from);

}  // namespace velmar::teams
