#pragma once
// Access tokens of promotion accounts for every request to their services.
// A token about to expire is refreshed under a lock per account that holds
// across the threads of this process (the services' key locks) and across
// every Velmar process of the workspace (a lock file), so one refresh is
// made and the others find its result.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::promotion {

// A usable access token of the account, refreshed when it has 60 seconds or
// less left. Blocks while another thread or process refreshes it.
Result<std::string> get_service_access_token(const health::WorkspaceServices& services, const nlohmann::json& account);
// Which account the token belongs to, as the service tells it.
Result<nlohmann::json> fetch_service_identity(const health::WorkspaceServices& services, const nlohmann::json& account);

}  // namespace velmar::promotion
