#pragma once
// The user's answer to a skill an agent proposed: approved, the skill joins
// the agent's next runs; rejected, it stays only as a record. Each proposal is
// answered once, and an approval never takes the agent past the skill limit.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"

namespace velmar::agents {

// The window command: "approve" or "reject" of payload {id}. Takes the
// workspace lock; answers the updated record.
Result<nlohmann::json> skill_proposal_action(store::SharedWorkspaceStore& shared, std::string_view action,
                                             const nlohmann::json& payload);

}  // namespace velmar::agents
