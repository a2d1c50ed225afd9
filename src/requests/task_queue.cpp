/*
 * Decides which queued tasks start and hands them to the run engine. start_queued_tasks takes the
 * store lock, then the registry lock, and runs one pass; the pass marks each chosen task running
 * in the store and registers its stop flag. Events and engine work follow only after both locks
 * are released. finish_started_run frees the ended run's key and pumps again, which keeps the
 * queue moving.
 */
#include "requests/task_queue.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <set>

#include "accounts/agent_command.h"
#include "base/json_members.h"
#include "requests/json_fields.h"
#include "requests/task_record.h"
#include "requests/task_records.h"
#include "store/entities.h"
#include "store/snapshot.h"
#include "store/workspace_lock.h"

namespace velmar::requests {
namespace {

// A task without a numeric creation time gets 0 and so sorts ahead of those with a positive one.
double created_at_key(const TaskRecord& task) {
  return task.created_at && task.created_at->is_number() ? task.created_at->get<double>() : 0.0;
}

enum class DependencyState { done, pending, failed };

// A dependency that was deleted, is no text, or ended without completing can
// never be satisfied: the task is blocked rather than left waiting for ever.
Result<DependencyState> dependencies_of(store::WorkspaceStore& store, const TaskRecord& task) {
  // No list means nothing to wait for.
  const Json& depends = or_null(task.depends_on);
  if (!depends.is_array()) return DependencyState::done;
  bool pending = false, failed = false;
  for (const Json& item : depends) {
    // A non-text item becomes an empty id and goes through the same lookup as the others.
    std::string id = item.is_string() ? item.get<std::string>() : std::string();
    VELMAR_TRY(record, store::read_entity(store, "tasks", id));
    if (!*record) {
      failed = true;
      continue;
    }
    const std::string status = TaskRecord::from_json(**record).status;
    if (status == task_status::kCompleted) continue;
    if (is_final_status(status)) {
      failed = true;
    } else {
      pending = true;
    }
  }
  // Failure outweighs waiting: for completed, queued and failed dependencies the answer is failed,
  // since the queued one can no longer change the outcome.
  if (failed) return DependencyState::failed;
  return pending ? DependencyState::pending : DependencyState::done;
}

// The task record and its "running" event go in under one savepoint, so neither is kept without
// the other.
Result<void> write_started(store::WorkspaceStore& store, const Json& task, std::string_view task_id) {
  if (!store::begin_savepoint(store, "queue_start")) return fail("Cannot start queued task");
  auto body = [&]() -> Result<void> {
    if (auto written = store::write_entity(store, "tasks", task); !written) return written;
    return store::write_entity(store, "task_events", make_task_event(task_id, task_status::kRunning));
  }();
  if (!body) {
    if (!store::rollback_savepoint(store, "queue_start")) return fail("Cannot roll back failed queue start");
    // After a clean rollback the caller gets the write's own error; only a failed rollback
    // replaces it.
    return body;
  }
  if (!store::release_savepoint(store, "queue_start")) {
    (void)store::rollback_savepoint(store, "queue_start");
    return fail("Cannot finish queue start");
  }
  return {};
}

}  // namespace

void register_started_run(TaskManager::Entries& registry, std::vector<StartedRun>& started, const Json& task) {
  // Registry and started list share one flag, so a stop set through the registry reaches the run,
  // and the run keeps the flag after its key is removed.
  StopFlag flag = std::make_shared<prompts::RunStopFlag>();
  registry[run_key(task_id_of(task))] = flag;
  started.push_back({task, flag});
}

// First collects what the live runs hold, then walks the queued tasks oldest first. An error ends
// the pass at once, but tasks started before it stay running, registered and in `started`, so the
// caller must hand them on even then.
Result<size_t> start_ready_tasks(store::WorkspaceStore& store, const std::vector<std::string>& active_run_ids,
                                 TaskManager::Entries& registry, std::vector<StartedRun>& started) {
  VELMAR_TRY(summaries, store::load_shared_task_summaries(store));

  std::set<std::string, std::less<>> active(active_run_ids.begin(), active_run_ids.end());
  std::set<std::string, std::less<>> held_agents, held_conversations, held_folders;
  size_t running = 0;
  std::vector<TaskRecord> queued;
  for (const store::SharedTaskSummary& shared : *summaries) {
    // Most tasks are finished: only running and queued ones are read whole.
    const std::string* status = json_string(*shared, "status");
    if (status == nullptr || (*status != task_status::kRunning && *status != task_status::kQueued)) continue;
    TaskRecord summary = TaskRecord::from_json(*shared);
    if (summary.status == task_status::kRunning) {
      // A record that says running but has no live key takes no slot and holds no agent, chat or
      // folder.
      if (summary.id.empty() || !active.contains(summary.id)) continue;
      ++running;
      if (summary.agent_id && !summary.agent_id->empty()) held_agents.insert(*summary.agent_id);
      if (summary.conversation_id && !summary.conversation_id->empty()) held_conversations.insert(*summary.conversation_id);
      if (summary.execution_mode == execution_mode::kWork && summary.working_folder_canonical) {
        held_folders.insert(*summary.working_folder_canonical);
      }
    } else if (summary.status == task_status::kQueued) {
      queued.push_back(std::move(summary));
    }
  }
  // strong_order ranks every double, NaN included, which the sort needs for a consistent order.
  // Tasks with equal times keep the order of the summaries.
  std::stable_sort(queued.begin(), queued.end(), [](const TaskRecord& a, const TaskRecord& b) {
    return std::strong_order(created_at_key(a), created_at_key(b)) < 0;
  });

  size_t count = 0;
  for (const TaskRecord& summary : queued) {
    // With 4 live runs, two starts make 4 + 2 = 6 and the pass stops. Tasks it blocks or cancels
    // are not counted and use up no slot.
    if (running + count >= kMaxActiveRuns) break;
    const std::string agent = summary.agent_id.value_or("");
    const std::string chat = summary.conversation_id.value_or("");
    // Only a task that starts holds its agent and chat, so one waiting on
    // its dependencies never holds back newer work of the same agent.
    if (!agent.empty() && held_agents.contains(agent)) continue;
    if (!chat.empty() && held_conversations.contains(chat)) continue;
    std::optional<std::string> folder;
    // Only work mode claims a folder; in other modes tasks may share one, and `folder` stays
    // empty.
    if (summary.execution_mode == execution_mode::kWork) folder = summary.working_folder_canonical;
    if (folder && held_folders.contains(*folder)) continue;

    // Read from the store at each turn, so a status written earlier in this pass counts: if A is
    // blocked first, a later B that depends on A can be blocked in the same pass.
    VELMAR_TRY(dependencies, dependencies_of(store, summary));
    if (*dependencies == DependencyState::pending) continue;

    const std::string& id = summary.id;
    // The summary only selects candidates. The change is made on the full record, which must exist
    // and still be queued.
    VELMAR_TRY(stored, store::read_entity(store, "tasks", id));
    if (!*stored) continue;
    Json task = std::move(**stored);
    TaskRecord record = TaskRecord::from_json(task);
    if (record.status != task_status::kQueued) continue;

    // A stage of a team run that no longer runs never starts (a cancel that
    // could not reach it leaves it queued).
    if (record.team_run_id) {
      VELMAR_TRY(run, store::read_entity(store, "settings", *record.team_run_id));
      // A deleted team run counts as one that no longer runs. This comes before the dependency
      // verdict, so such a stage ends cancelled even when a dependency failed too.
      if (!*run || !text_equals(**run, "status", "running")) {
        record.status = task_status::kCancelled;
        record.write_to(task);
        VELMAR_TRY_VOID(store::write_entity(store, "tasks", task));
        continue;
      }
    }

    if (*dependencies == DependencyState::failed) {
      record.status = task_status::kBlocked;
      record.error = std::string(kDependencyFailed);
      record.write_to(task);
      VELMAR_TRY_VOID(store::write_entity(store, "tasks", task));
      continue;
    }

    record.status = task_status::kRunning;
    record.write_to(task);
    // Looked up after write_to, because the pointer must refer to the object as it will be stored.
    Json* logs = task.contains(task_member::kLogs) ? &task[task_member::kLogs] : nullptr;
    if (logs == nullptr || !logs->is_array()) return fail("Invalid task log");
    logs->push_back("Provider started");
    // The store comes first: if this write fails, no key is registered and nothing is handed to
    // the engine for a task that was not marked running.
    VELMAR_TRY_VOID(write_started(store, task, id));

    // Later candidates in this same pass see these holds: of two queued tasks for one agent, the
    // older starts and the newer waits for another pass.
    if (!agent.empty()) held_agents.insert(agent);
    if (!chat.empty()) held_conversations.insert(chat);
    if (folder) held_folders.insert(*folder);
    register_started_run(registry, started, task);
    ++count;
  }
  return count;
}

void start_queued_tasks(const ServicesHandle& services) {
  std::vector<StartedRun> started;
  std::optional<std::string> failure;
  {
    // The inner block ends both locks before anything is sent or spawned. spawn_work may run an
    // item on this very thread, and a run's end calls finish_started_run, which needs both locks
    // again.
    auto guard = store::lock_workspace(services->store);
    if (!guard) {
      failure = guard.error().message;
    } else {
      auto registry = services->tasks->lock();
      if (!registry) {
        failure = registry.error().message;
      } else {
        std::vector<std::string> active;
        for (const auto& [key, flag] : registry->entries()) {
          // Keeps run keys only and cuts the prefix: "run:abc" gives "abc", while "merge:abc" and
          // "restore:abc" are passed over.
          if (key.size() > 3 && key.starts_with("run:")) active.push_back(key.substr(4));
        }
        auto pass = start_ready_tasks(guard->store(), active, registry->entries(), started);
        if (!pass) failure = pass.error().message;
      }
      // The registry is released before the store (reverse lock order).
    }
  }
  if (failure) {
    services->emit_event(std::string(kTaskProgressEvent),
                         {{"error", accounts::summarize_process_error(*failure)}, {"status", "queue-error"}});
  }
  // Runs even after a failure, for the tasks that started before it.
  for (StartedRun& run : started) {
    std::string id = text_or_empty(run.task, "id");
    std::string agent = text_or_empty(run.task, "agentId");
    // The window learns of the start now rather than at its next refresh.
    services->emit_event(std::string(kTaskProgressEvent), {{"id", id}, {"status", "running"}});
    // Built before run.task is moved into the second work item below.
    Json target = {{"agentId", json_member_or_null(run.task, "agentId")},
                   {"conversationId", json_member_or_null(run.task, "conversationId")}};
    if (!services->engine) continue;
    services->spawn_work([services, id, agent, target] {
      services->engine->watch_run_tool_requests(services, id, agent, target);
    });
    // Each item holds its own services handle, so the services outlive this call for as long as a
    // run needs them.
    services->spawn_work([services, task = std::move(run.task), stop = std::move(run.stop)]() mutable {
      services->engine->run_started_task(services, task, std::move(stop));
    });
  }
}

// The key goes before the pump because the pass counts a running record with a live key as holding
// its slot, agent, chat and folder. A broken registry is not lost by ignoring the removal: the
// pump meets it too and sends the queue-error event.
void finish_started_run(const ServicesHandle& services, std::string_view task_id) {
  (void)services->tasks->remove_work(run_key(task_id));
  start_queued_tasks(services);
}

}  // namespace velmar::requests
