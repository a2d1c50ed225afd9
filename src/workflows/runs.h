#pragma once
// Runs of a workflow: the "workflow-run:<uuid>" record, its start, stop and
// approval, the step advance inside one savepoint, and what happens when a
// step's task ends. Every end of a step task (completed, failed, cancelled,
// rejected, interrupted) moves the run on or fails it, so no run is left
// "running" with nothing behind it.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"
#include "schedules/services.h"
#include "store/workspace_store.h"

namespace velmar::workflows {

using Json = nlohmann::json;

inline constexpr size_t kKeptFinishedRuns = 19;
inline constexpr size_t kMaxOutputChars = 8000;
inline constexpr size_t kMaxNoteChars = 2000;
inline constexpr size_t kMaxInputChars = 8000;
inline constexpr size_t kMaxInputFiles = 20;
inline constexpr size_t kMaxStepMessageChars = 16000;
inline constexpr size_t kMaxNoticeChars = 160;

// The first n characters, with "…" appended when the text was longer.
std::pair<std::string, bool> clip_with_ellipsis(std::string_view text, size_t n);

// Finished runs (not running or waiting) of the workflow, in listing order.
std::vector<const Json*> finished_workflow_runs(const std::vector<Json>& records, std::string_view workflow_id);

// The text an agent step's task gets: its prompt, then the start input (first
// agent step) or the previous agent result quoted as data, then the user's
// latest approval note. Over 16000 characters the quoted text is shortened;
// the note and the closing marker always stay.
Result<std::string> compose_step_message(store::WorkspaceStore& store, const Json& run, const Json& step);

// Moves the run into its `step` (task, wait or end) and writes it, in the
// savepoint "workflow_step": a failure leaves nothing behind.
Result<void> save_workflow_step(const requests::RequestServices& services, store::WorkspaceStore& store, Json& run,
                                uint64_t now);

// The caller holds the workspace lock for these three.
Result<Json> start_workflow_run(const requests::RequestServices& services, store::WorkspaceStore& store,
                                std::string_view workflow_id, bool scheduled, const Json& input, uint64_t now);
Result<Json> stop_workflow_run(requests::TaskManager& tasks, store::WorkspaceStore& store, std::string_view run_id,
                               uint64_t now);
Result<Json> approve_workflow_step(const requests::RequestServices& services, store::WorkspaceStore& store,
                                   std::string_view run_id, std::string_view note, uint64_t now);

// Called when any task ends (takes the lock itself): acts only when the
// task is the active step of a running run. Sends the run's notices.
void finish_workflow_step(schedules::ScheduleServices& services, const Json& task);

// Fails the running runs whose step task has already ended without reaching
// finish_workflow_step (missing, or ended while the app was closed).
// Caller holds the lock; returns how many runs were failed.
Result<size_t> settle_stalled_workflow_runs(store::WorkspaceStore& store, uint64_t now);

// The dispatcher's workflow phase: starts each workflow whose daily time
// has come; true when at least one run was started.
Result<bool> start_due_workflows(schedules::ScheduleServices& services, const schedules::ScheduleClock& clock);

}  // namespace velmar::workflows
