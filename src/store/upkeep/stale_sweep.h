#pragma once
// The start-up sweep of stale files in the workspace root: temporary folders
// of runs older than two days, set-aside damaged databases older than thirty
// days (the two youngest always stay), repair leftovers older than seven
// days, abandoned program-sandbox policies, browser data of agents that no
// longer exist, and run folders that their records no longer use. Files
// only, but for those last folders: each old one costs one record read under
// the workspace lock, and a read that fails keeps it.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "store/upkeep/folder_scans.h"
#include "store/workspace_lock.h"

namespace velmar::store {

inline constexpr std::chrono::seconds kRunTempAgeLimit{172'800};
inline constexpr std::chrono::seconds kDamagedCopyAgeLimit{2'592'000};
inline constexpr std::chrono::seconds kRepairLeftoverAgeLimit{604'800};
inline constexpr size_t kDamagedCopiesKept = 2;

// One pass at the time `now`. `agent_ids` is absent when the agents could
// not be listed; then no browser data is removed. With `records`, real
// folders older than two days also go when their record says nobody uses
// them: acp-runs/<task id> and run-brokers/<task id> of a task that has
// ended or is gone (the shared acp-runs "check" and "run" folders stay), and
// attachments/team-run-<uuid>, the copies of a team start that was stopped
// before its run was stored.
void sweep_stale_workspace_files(const std::filesystem::path& root,
                                 const std::optional<std::vector<std::string>>& agent_ids, WallClock::time_point now,
                                 const WorkspaceStoreHandle& records = nullptr);

// Runs one pass at the current time on a detached thread; returns at once.
void spawn_workspace_sweep_thread(std::filesystem::path root, std::optional<std::vector<std::string>> agent_ids,
                                  WorkspaceStoreHandle records = nullptr);

}  // namespace velmar::store
