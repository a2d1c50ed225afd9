#pragma once
// The body of the window command `environment_action`: instructions and
// skills taken from an official agent program's own profile, reviewed by the
// user and bound to an account.
#include <functional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"

namespace velmar::workfolders {

// What the called review and skill operations are given: the account, and
// the payload's fields as the action reads them.
struct EnvironmentRequest {
  std::string operation;  // inspect_inventory_item, assign_reviewed_binding, ...
  nlohmann::json account;
  std::string directory, path, digest, agent_id, project_id;
  bool confirmed = false;
  nlohmann::json payload;  // whole, for the reuse operations
  bool apply = false;
};

// Carries out one checked operation; the setup inventory and the skill
// packages live in layers above this one, so the window's command hands
// them in.
using EnvironmentOperation = std::function<Result<nlohmann::json>(store::WorkspaceStore&, const EnvironmentRequest&)>;

// Validates the account and payload, then previews, applies or disables a
// reviewed binding or a native skill package, under the workspace lock.
Result<nlohmann::json> run_environment_action(const store::WorkspaceStoreHandle& handle, std::string_view action,
                                              const nlohmann::json& payload, const EnvironmentOperation& operation);

}  // namespace velmar::workfolders
