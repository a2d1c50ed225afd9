#pragma once
// The reviewed connection snapshots of a request's account, agent and
// project, as the request's context block and grants.
#include <string_view>

#include "requests/neighbours.h"

namespace velmar::requests {
Result<ContextBlock> collect_connection_context_block(store::WorkspaceStore& store, const Json& account,
                                                      std::string_view agent_id, std::string_view project_id);
}  // namespace velmar::requests
