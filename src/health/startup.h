#pragma once
// The start-up database routine of the window application: opens the
// preferences store and the workspace, builds and registers the shared
// service handle, and starts the background work.
#include <filesystem>
#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/window_handle.h"
#include "store/workspace_store.h"

namespace velmar::health {

// Work on the freshly opened store before anything else can reach it. The
// titles of older conversations come from the follow-ups, which sit above
// this library, so the application hands that work in; its failures are
// its own business (it retries at the next start).
using OpenedStoreWork = std::function<void(store::WorkspaceStore&)>;

// In this order: opens `halyx-v1.sqlite3` in the root and registers it as
// store::PreferencesStore (an already registered one is kept); sets
// `recoverable`; opens `workspace.sqlite3`; runs `name_older_conversations`
// (when given) on it; notes the check in last_database_check; builds
// WorkspaceServices; starts the background work, each worker with its own
// clone of the handle; and registers WorkspaceServices as its very last
// step. Any failure returns its text with WorkspaceServices unregistered.
Result<void> prepare_workspace_at_startup(const std::filesystem::path& root, platform::AppHandle& app, bool& recoverable,
                                          const OpenedStoreWork& name_older_conversations = {});

// {"status": "ok", "at": <seconds>} once the workspace opened, else nothing.
std::optional<nlohmann::json> last_database_check();

}  // namespace velmar::health
