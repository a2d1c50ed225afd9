/*
 * Picks one agent's approved skills out of a mixed list of settings records; records of another
 * shape are passed over without an error.
 */
#include "tools/learned_skills.h"

namespace velmar::tools {
namespace {

// A missing key or a value that is not text counts as no match, so the caller needs no checks
// first.
bool has_text(const nlohmann::json& record, const char* key, std::string_view wanted) {
  if (!record.is_object()) return false;
  auto it = record.find(key);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == wanted;
}

}  // namespace

bool is_skill_proposal_id(std::string_view id) { return id.starts_with(kSkillProposalPrefix); }

std::vector<nlohmann::json> approved_agent_skills(const std::vector<nlohmann::json>& settings,
                                                  std::string_view agent_id) {
  std::vector<nlohmann::json> kept;
  for (const nlohmann::json& record : settings) {
    if (!record.is_object()) continue;
    auto id = record.find("id");
    // The type is tested before the prefix, since get_ref throws on an id that is not text.
    if (id == record.end() || !id->is_string() || !is_skill_proposal_id(id->get_ref<const std::string&>())) continue;
    if (has_text(record, "agentId", agent_id) && has_text(record, "status", "approved")) kept.push_back(record);
  }
  return kept;
}

}  // namespace velmar::tools
