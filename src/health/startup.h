#pragma once
// The start-up database routine of the window application: opens the
// preferences store and the workspace, builds and registers the shared
// service handle, and starts the background work.
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/window_handle.h"

namespace velmar::health {

// In this order: opens `halyx-v1.sqlite3` in the root and registers it as
// store::PreferencesStore (an already registered one is kept); sets
// `recoverable`; opens `workspace.sqlite3`; notes the check in
// last_database_check; builds WorkspaceServices; starts the background work,
// each worker with its own clone of the handle; and registers
// WorkspaceServices as its very last step. Any failure returns its text with
// WorkspaceServices unregistered.
Result<void> prepare_workspace_at_startup(const std::filesystem::path& root, platform::AppHandle& app, bool& recoverable);

// {"status": "ok", "at": <seconds>} once the workspace opened, else nothing.
std::optional<nlohmann::json> last_database_check();

}  // namespace velmar::health
