#pragma once
// `promotion_account_action`, the window's command for promotion accounts:
// the catalogue, the list, saving, signing in and out, the sign-in's
// session, the account check and the publishing channel of an account.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::promotion {

Result<nlohmann::json> promotion_account_action(const health::WorkspaceServices& services, const std::string& action,
                                                const nlohmann::json& payload);

}  // namespace velmar::promotion
