#pragma once
// The database health command: `status` (the last start-up check),
// `repair` (build_repair_copy), `restoreLatest` (a recovery copy of the
// newest verified backup) and `restart`. Neither repair nor restoreLatest
// touches workspace.sqlite3: the start-up gate installs their copy.
#include <filesystem>
#include <functional>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::health {

// `restart` is called for the restart action; it normally does not return.
Result<nlohmann::json> db_health(std::string_view action, const std::filesystem::path& root, bool workspace_running,
                                 const std::function<void()>& restart);

// Re-executes /proc/self/exe with the same arguments.
void restart_app();

}  // namespace velmar::health
