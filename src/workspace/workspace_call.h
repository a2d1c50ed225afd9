#pragma once
// The window's general-purpose command: one operation name and a JSON
// payload, run on the caller's (blocking) thread with the workspace lock
// taken around the operation.
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "requests/services.h"

namespace velmar::imports {

inline constexpr std::string_view kUnsupportedOperation = "Unsupported workspace operation";
inline constexpr std::string_view kWorkspaceOperationFailed = "Workspace operation failed";

// The command: account deletions first take that account's lock (so a
// running refresh of it finishes first), then the worker runs. A worker that
// ends without a result answers "Workspace operation failed".
// `tasks` is the registry of live work; a restore refuses to run while it
// holds a key (and without it).
Result<nlohmann::json> workspace_call(health::WorkspaceServices& services, std::string_view action,
                                      const nlohmann::json& payload, std::string_view app_version,
                                      requests::TaskManager* tasks = nullptr);

// The worker; operation names are compared exactly.
Result<nlohmann::json> run_workspace_call(health::WorkspaceServices& services, std::string_view operation,
                                          const nlohmann::json& payload, std::string_view app_version,
                                          requests::TaskManager* tasks = nullptr);

// A project's linked `folder`, when non-empty text, must be an existing directory.
Result<void> check_project_folder_choice(const nlohmann::json& project);

}  // namespace velmar::imports
