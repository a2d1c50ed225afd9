#pragma once
// Skills agents learn: "skill-proposal:<id>" settings records. An agent
// proposes one during a run (pending) and the user approves or rejects it;
// role packs write theirs approved. Runs read an agent's approved ones, and
// every place that adds one keeps the agent within the same limit.
#include <cstddef>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::tools {

inline constexpr std::string_view kSkillProposalPrefix = "skill-proposal:";
inline constexpr std::size_t kMaxAgentSkills = 8;

bool is_skill_proposal_id(std::string_view id);

// The records among `settings` that are approved skills of the agent, in
// their order.
std::vector<nlohmann::json> approved_agent_skills(const std::vector<nlohmann::json>& settings,
                                                  std::string_view agent_id);

}  // namespace velmar::tools
