/*
 * Records the user's answer in the proposal's settings record. The action and id are checked
 * first; reading, checking and writing then share one workspace lock, so two answers cannot both
 * find the proposal pending.
 */
#include "agents/skill_proposals.h"

#include <string>

#include "organiser/organiser_text.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "tools/learned_skills.h"

namespace velmar::agents {

using nlohmann::json;
using organiser::string_of;

Result<json> skill_proposal_action(store::SharedWorkspaceStore& shared, std::string_view action,
                                   const json& payload) {
  if (action != "approve" && action != "reject") return fail("Unknown proposal action");
  const std::string id = string_of(payload, "id");
  if (!tools::is_skill_proposal_id(id)) return fail("Unknown suggestion");
  VELMAR_TRY(guard, store::lock_workspace(shared));
  store::WorkspaceStore& store = guard->store();
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, id));
  if (!*stored) return fail("The suggestion no longer exists");
  json proposal = std::move(**stored);
  if (string_of(proposal, "status") != "pending") return fail("This suggestion was already answered");
  const std::string agent_id = string_of(proposal, "agentId");
  if (agent_id.empty()) return fail("Unknown suggestion");
  // Only an approval needs the agent and a free skill place; a rejection also works after the
  // agent was deleted.
  if (action == "approve") {
    VELMAR_TRY(agent, store::read_entity(store, store::EntityKind::agents, agent_id));
    if (!*agent) return fail("The agent no longer exists");
    VELMAR_TRY(settings, store::list_entities(store, store::EntityKind::settings));
    // The proposal is not yet counted, so reaching the limit already refuses it. Nothing has been
    // written at this point: the proposal stays pending and can be approved once a skill is
    // removed.
    if (tools::approved_agent_skills(*settings, agent_id).size() >= tools::kMaxAgentSkills)
      return fail("The agent already has " + std::to_string(tools::kMaxAgentSkills) +
                  " skills. Remove one in Settings and try again.");
  }
  proposal["status"] = action == "approve" ? "approved" : "rejected";
  proposal["decidedAt"] = store::unix_now_secs();
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, proposal));
  return proposal;
}

}  // namespace velmar::agents
