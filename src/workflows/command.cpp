/*
 * Carries out the window's workflow actions by name and ties workflows into the schedule services.
 * Export and import each have their own path, because a file dialog may stay open for long; the
 * other actions share one locked block that fills a single outcome. Once that block has ended and
 * the outcome is a success, queued tasks are started where a run may have moved on, and the window
 * is told. The installed hooks let the scheduler start due workflows and hand each ended task to
 * the step completion.
 */
#include "workflows/command.h"

#include "requests/task_queue.h"
#include "schedules/json_read.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "workflows/records.h"
#include "workflows/runs.h"

namespace velmar::workflows {
namespace {

using schedules::member;
using schedules::text;
using schedules::text_equals;

// Workflows and their runs are both settings entities, so the kind is checked too: a run's id gets
// the same answer as an unknown one.
Result<Json> read_workflow(store::WorkspaceStore& store, const std::string& id) {
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, id));
  if (!*stored || !text_equals(**stored, "kind", "workflow")) return fail("Workflow not found");
  return std::move(**stored);
}

// The record is read before the removal and returned after it, so the caller can still name the
// deleted workflow in its event.
Result<Json> delete_workflow(store::WorkspaceStore& store, const std::string& id) {
  auto workflow = read_workflow(store, id);
  if (!workflow) return workflow;
  VELMAR_TRY(records, store::list_entities(store, store::EntityKind::settings));
  for (const Json& r : *records)
    if (text_equals(r, "kind", "workflow-run") && text_equals(r, "workflowId", id) &&
        (text_equals(r, "status", "running") || text_equals(r, "status", "waiting")))
      return fail("Stop the running workflow first");
  // The runs and the workflow go together, or none of them.
  auto removed = store::with_savepoint(store, "workflow_delete", [&]() -> Result<void> {
    for (const Json& r : *records)
      if (text_equals(r, "kind", "workflow-run") && text_equals(r, "workflowId", id))
        if (auto d = store::delete_setting(store, text(r, "id")); !d) return d;
    return store::delete_setting(store, id);
  });
  if (!removed) return std::unexpected(removed.error());
  return workflow;
}

// Turns an exception from the job into a failed result with the given text. An error the job
// returns itself passes through with its own message.
template <typename F>
Result<Json> guarded_job(std::string_view failure, F&& job) {
  try {
    return job();
  } catch (...) {
    return fail(std::string(failure));
  }
}

}  // namespace

Result<Json> workflow_action(schedules::ScheduleServices& services, const WorkflowDialogs& dialogs,
                             std::string_view action, const Json& given) {
  const Json payload = given.is_object() ? given : Json::object();
  const std::string id = text(payload, "id");
  const auto& requests = services.requests;

  if (action == "export") {
    // Declared outside the locked block so that the built file outlives the guard and the save
    // dialog opens after the lock is gone.
    Json file;
    {
      VELMAR_TRY(guard, store::lock_workspace(requests->store));
      auto workflow = read_workflow(guard->store(), id);
      if (!workflow) return workflow;
      auto built = build_workflow_file(guard->store(), *workflow);
      if (!built) return built;
      file = std::move(*built);
    }
    if (!dialogs.save) return fail("Export failed");
    return guarded_job("Export failed", [&] { return export_workflow_file(dialogs.save, file); });
  }
  if (action == "import") {
    if (!dialogs.open) return fail("Import failed");
    return guarded_job("Import failed", [&]() -> Result<Json> {
      VELMAR_TRY(picked, pick_workflow_file(dialogs.open));
      // A cancelled dialog is a success with null. Import and export return directly, so neither
      // reaches the progress event at the end.
      if (!*picked) return Json(nullptr);
      VELMAR_TRY(guard, store::lock_workspace(requests->store));
      return read_workflow_file(guard->store(), **picked);
    });
  }

  // Starts as the refusal: an action that matches no branch below leaves it in place and changes
  // no record.
  Result<Json> outcome = fail("Unknown workflow action");
  {
    VELMAR_TRY(guard, store::lock_workspace(requests->store));
    store::WorkspaceStore& store = guard->store();
    const uint64_t now = services.now();
    if (action == "save") {
      const Json* confirmed = member(payload, "confirmed");
      // Only a real boolean true confirms; the text "true" or the number 1 does not.
      outcome = save_workflow(store, json_member_or_null(payload, "value"),
                              confirmed && confirmed->is_boolean() && confirmed->get<bool>(), now);
    } else if (action == "start") {
      // A run whose step task ended on another road is closed first, so it
      // does not block this start.
      VELMAR_TRY_VOID(settle_stalled_workflow_runs(store, now));
      outcome = start_workflow_run(*requests, store, id, false, json_member_or_null(payload, "input"), now);
    } else if (action == "stop") {
      outcome = stop_workflow_run(*requests->tasks, store, id, now);
    } else if (action == "approve") {
      outcome = approve_workflow_step(*requests, store, id, text(payload, "note"), now);
    } else if (action == "delete") {
      outcome = delete_workflow(store, id);
    }
  }
  if (!outcome) return outcome;
  // Done after the guarded block, so the workspace lock taken there is no longer held.
  if (action == "start" || action == "approve") requests::start_queued_tasks(requests);
  requests->emit_event("halyx:task-progress",
                       {{"id", json_member_or_null(*outcome, "id")}, {"status", std::string(kWorkflowUpdated)}});
  return outcome;
}

void install_workflows(const schedules::ScheduleHandle& services) {
  // A strong handle captured in the hook would keep the services alive for as long as the hook
  // list exists. With the weak one, the hook does nothing once they are gone.
  std::weak_ptr<schedules::ScheduleServices> weak = services;
  services->workflow_phase = [](schedules::ScheduleServices& s, const schedules::ScheduleClock& clock) {
    return start_due_workflows(s, clock);
  };
  // Hooks are appended, while the phase above is overwritten: installing twice would run the step
  // completion twice for each task.
  services->requests->task_end_hooks.push_back([weak](const Json& task) {
    if (auto s = weak.lock()) finish_workflow_step(*s, task);
  });
}

}  // namespace velmar::workflows
