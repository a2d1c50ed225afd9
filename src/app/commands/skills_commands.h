#pragma once
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"
#include "workfolders/environment_actions.h"

namespace velmar::app {

// The skill-package operations of `environment_action` (preview, apply and
// reuse of an official agent program's skill packages); the command itself
// is bound with the approved programs' commands.
Result<nlohmann::json> skill_environment_operation(store::WorkspaceStore& ws,
                                                   const workfolders::EnvironmentRequest& request);

}  // namespace velmar::app
