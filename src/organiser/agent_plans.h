#pragma once
// Plans an agent keeps for the user: settings records
// "agent-plan:<agentId>:<uuid>" with the text, its title and up to ten
// earlier texts. The window and the agents' requests save through
// save_agent_plan; nothing else writes these records. Every function takes
// the open store; the caller holds the workspace lock.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::organiser {

inline constexpr size_t kMaxPlansPerAgent = 12;
inline constexpr size_t kMaxPlanVersions = 10;
inline constexpr size_t kPlanTitleChars = 80;
inline constexpr size_t kPlanTextChars = 40'000;

// A settings record of kind "agent-plan" with an "agent-plan:" id.
bool is_agent_plan_record(const nlohmann::json& record);

Result<std::string> clean_plan_title(std::string_view title);
bool same_plan_title(std::string_view a, std::string_view b);

// The saved record; `updated_by` is "user" or "agent".
Result<nlohmann::json> save_agent_plan(store::WorkspaceStore& store, std::string_view agent_id, std::string_view title,
                                       std::string_view text, std::string_view updated_by);
// The agent's plans, newest first.
Result<std::vector<nlohmann::json>> read_agent_plans(store::WorkspaceStore& store, std::string_view agent_id);
// [{text, title, updatedAt}] for the agent tools folder and the prompt.
Result<nlohmann::json> agent_plans_for_tools(store::WorkspaceStore& store, std::string_view agent_id);
// Every agent's plans without their versions, newest first.
Result<nlohmann::json> list_agent_plans(store::WorkspaceStore& store);
// The prompt paragraph about plans (begins with a line break).
std::string plans_prompt_section(const nlohmann::json& entries);

// The window's plan_action: list, save, delete, restore.
Result<nlohmann::json> plan_action(store::WorkspaceStore& store, std::string_view action, const nlohmann::json& payload);

}  // namespace velmar::organiser
