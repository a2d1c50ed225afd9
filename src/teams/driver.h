#pragma once
// The stage driver of a team run: when a stage task ends, it records what
// the task produced and creates the next stage task (plan, the workers in
// order, the lead's review, at most one hand-back), or completes the run;
// then the outcome goes once into the chat the team was started from.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/neighbours.h"
#include "requests/services.h"
#include "store/workspace_store.h"

namespace velmar::teams {

using Json = nlohmann::json;

inline constexpr uint64_t kMaxExtraRuns = 6;
inline constexpr size_t kMaxTaskChars = 12000;
inline constexpr size_t kMaxFiles = 80;
inline constexpr size_t kMaxPictures = 20;
inline constexpr size_t kMaxErrorChars = 600;
inline constexpr size_t kMaxCheckOutputChars = 1500;
inline constexpr std::string_view kTeamUpdated = "team-updated";

// What the driver needs besides the store: the neighbours for the stage
// tasks and the user's plugin names for a planning retry.
struct DriverContext {
  const requests::RequestNeighbours& neighbours;
  std::string plugins;
};

// A usable plan: the step order and one task text per scope worker.
struct LeadPlan {
  bool solo = false;
  std::vector<size_t> order;
  std::vector<std::string> tasks;
};
Result<LeadPlan> validate_lead_plan(const Json& workers, const Json& plan);

Json default_tool_groups();
Json plan_tool_groups(const Json& item);
Json plan_plugins(const Json& item);
Json assignment_options(const Json& plan, const Json& workers);

// The kept part of a worker's answer and whether it was cut.
std::pair<std::string, bool> keep_worker_output(std::string_view text, const Json& max_bytes);

Result<void> start_worker_step(const DriverContext& context, store::WorkspaceStore& store, Json& run);
Result<void> complete_team_run(store::WorkspaceStore& store, Json& run, std::string_view text);
Result<void> advance_team_run(const DriverContext& context, store::WorkspaceStore& store, Json& run,
                              const Json& task);

std::optional<std::string> unchecked_results_digest(const Json& run);
Result<void> post_team_outcome(store::WorkspaceStore& store, const Json& run, const Json& task);

// The task end hook: moves the task's team run on when the task is the
// run's active stage (takes the lock itself), then starts queued tasks.
void finish_team_stage(const requests::ServicesHandle& services, const Json& task);

}  // namespace velmar::teams
