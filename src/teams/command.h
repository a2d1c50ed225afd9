#pragma once
// The window command `team_action`: "preview" answers the bounded scope
// with its digest, "start" creates the run, its first (planning) task and
// that task's approval in one transaction once the user confirmed that
// digest, "cancel" stops a running run and its stage tasks.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"

namespace velmar::teams {

using Json = nlohmann::json;

Result<Json> team_action(const requests::ServicesHandle& services, std::string_view action, const Json& payload);

// Installs the stage driver as a task end hook of the request services.
void install_team_runs(const requests::ServicesHandle& services);

}  // namespace velmar::teams
