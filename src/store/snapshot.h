#pragma once
// The window's workspace snapshot with cached task summaries, task deltas
// (epoch and generation) and the digest of the six other lists.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::store {

// The window's task state; exists only with an epoch and an unsigned generation.
struct ClientTaskState {
  std::string epoch;
  uint64_t generation = 0;
};
// From a payload with `taskEpoch` (string) and `taskGeneration` (unsigned integer).
std::optional<ClientTaskState> client_task_state_from(const nlohmann::json& payload);

// Every task summary (trim_run_snapshot), oldest first, through the caches.
// The shared form hands out the cached summaries themselves (never null, never
// changed afterwards); the other gives each caller its own copy.
Result<std::vector<SharedTaskSummary>> load_shared_task_summaries(WorkspaceStore& store);
Result<std::vector<nlohmann::json>> load_task_summaries(WorkspaceStore& store);
// {tasks, taskIds, taskEpoch, taskGeneration, tasksDelta}.
Result<nlohmann::json> load_task_changes(WorkspaceStore& store, const std::optional<ClientTaskState>& client);
// The whole snapshot (see load_task_changes plus accounts, projects, agents,
// imports, memory, settings).
Result<nlohmann::json> load_workspace_snapshot(WorkspaceStore& store, const std::optional<ClientTaskState>& client);
// Adds restDigest, and restSame / taskIdsSame where the client is current.
void diff_workspace_snapshot(nlohmann::json& snapshot, const std::optional<ClientTaskState>& client,
                             const std::optional<std::string>& client_rest_digest);
// The settings records the window receives (some left out, some redacted).
std::vector<nlohmann::json> filter_snapshot_settings(std::vector<nlohmann::json> records);

}  // namespace velmar::store
