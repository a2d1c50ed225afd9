#pragma once
// The task queue: one start pass decides which queued tasks may start now
// (at most 6 active runs; the agent, the chat and, in work mode, the folder
// free; dependencies completed), marks them running, registers run:<id> in
// the task manager and hands each to the run engine.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"

namespace velmar::requests {

inline constexpr size_t kMaxActiveRuns = 6;
inline constexpr std::string_view kTaskProgressEvent = "halyx:task-progress";
inline constexpr std::string_view kDependencyFailed = "A dependency did not complete. Review and request a new run.";

struct StartedRun {
  Json task;  // as written, status "running"
  StopFlag stop;
};

// New stop flag under run:<id>; the record goes to the started list.
void register_started_run(TaskManager::Entries& registry, std::vector<StartedRun>& started, const Json& task);

// The start pass, with the store and the task manager locked by the caller.
// Returns the number started; started tasks are appended to `started`.
Result<size_t> start_ready_tasks(store::WorkspaceStore& store, const std::vector<std::string>& active_run_ids,
                                 TaskManager::Entries& registry, std::vector<StartedRun>& started);

// The queue pump. Callers hold neither the workspace lock nor the task
// manager's. Failures reach the window only as a queue-error event.
void start_queued_tasks(const ServicesHandle& services);

// For the run engine when a run has ended: removes run:<id>, then pumps.
void finish_started_run(const ServicesHandle& services, std::string_view task_id);

}  // namespace velmar::requests
