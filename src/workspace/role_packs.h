#pragma once
// Role packs: a set of approved skills (and, when missing, the agent) given
// to one agent in one transaction. Each application carries an operation id;
// the same request again answers the first answer, a different request under
// a used id is refused.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::imports {

bool is_pack_skill_id(std::string_view id);
bool is_pack_source(std::string_view source);
// A UUID hyphenated, as 32 hex digits, in braces or after "urn:uuid:".
bool is_uuid_in_any_form(std::string_view text);

// {added, agentName}. The caller holds the workspace lock for the call.
Result<nlohmann::json> run_role_pack_operation(store::WorkspaceStore& store, const nlohmann::json& request);

}  // namespace velmar::imports
