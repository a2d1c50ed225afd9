/*
 * Moves a request out of the approval wait and stores the matching approval with it. Both
 * start_without_approval and decide_request read the stored task under the workspace lock, check
 * that it still waits, change status and log, and hand both records to save_decision_in_savepoint.
 * The queue is pumped only after the locked block has ended, when the decision is already stored.
 * refresh_request_preview stands apart: it rebuilds the message list in the caller's copy and
 * stores nothing.
 */
#include "requests/decisions.h"

#include "prompts/run_instructions.h"
#include "requests/json_fields.h"
#include "requests/task_record.h"
#include "requests/task_queue.h"
#include "requests/task_records.h"
#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::requests {
namespace {

// A whole number above 0 (askDepth of a request asked by another agent).
bool positive_whole_number(const Json* value) {
  if (value == nullptr || !value->is_number()) return false;
  // Unsigned comes first because nlohmann also reports unsigned values as integers, and one above
  // the int64_t range would turn negative in the next branch.
  if (value->is_number_unsigned()) return value->get<uint64_t>() > 0;
  if (value->is_number_integer()) return value->get<int64_t>() > 0;
  double d = value->get<double>();
  // A whole double passes and a fraction does not: 2.0 equals its cast 2, while 2.5 is cut to 2
  // and differs.
  return d > 0 && d == static_cast<double>(static_cast<long long>(d));
}

}  // namespace

bool starts_without_approval(const Json& agent) { return has_full_permission(agent) || is_true(agent, "autoApprove"); }

bool has_full_permission(const Json& agent) { return text_equals(agent, "permission", "full"); }

Result<void> save_decision_in_savepoint(store::WorkspaceStore& store, const Json& task, const Json& approval) {
  if (!store::begin_savepoint(store, "run_decision")) return fail("Cannot save task decision");
  Result<void> outcome = store::write_entity(store, "tasks", task);
  if (outcome) outcome = store::write_entity(store, "approvals", approval);
  if (outcome && !store::release_savepoint(store, "run_decision")) outcome = fail("Cannot finish task decision");
  // A failed write and a failed release both end here, so a task is not kept without its approval.
  // The first error is returned unless the rollback fails too, whose own message then replaces it.
  if (!outcome) {
    if (!store::rollback_savepoint(store, "run_decision")) return fail("Cannot roll back failed task decision");
    return outcome;
  }
  return {};
}

Result<void> refresh_request_preview(const RequestNeighbours& /*neighbours*/, store::WorkspaceStore& store, Json& task) {
  const Json* messages = field(task, task_member::kRequestMessages);
  // A request without a message list has no preview to rebuild; it stays as it is and counts as
  // success.
  if (messages == nullptr || !messages->is_array()) return {};
  VELMAR_TRY(agent, store::read_entity(store, "agents", TaskRecord::from_json(task).agent_id.value_or("")));
  Json rebuilt = prompts::build_run_instructions(task, *agent);
  // The member stays an array whatever the builder returns, since decide_request refuses to
  // approve a task whose messages are not one.
  task[task_member::kRequestMessages] = rebuilt.is_array() ? rebuilt : Json::array();
  return {};
}

Result<Json> start_without_approval(const ServicesHandle& services, const Json& task) {
  if (TaskRecord::from_json(task).status != task_status::kWaitingApproval) return fail("The request is not ready for approval");
  Json written;
  {
    VELMAR_TRY(guard, store::lock_workspace(services->store));
    store::WorkspaceStore& store = guard->store();
    if (!json_string(task, "id")) return fail("Invalid request");
    VELMAR_TRY(stored, store::read_entity(store, "tasks", task_id_of(task)));
    if (!*stored) return fail("The request was removed");
    Json current = std::move(**stored);
    TaskRecord record = TaskRecord::from_json(current);
    // The caller's copy may be stale. If another decision came first, the stored record is
    // returned as it stands, with no second approval written and no queue pump.
    if (record.status != task_status::kWaitingApproval) return current;

    const std::optional<std::string>& agent_id = record.agent_id;
    VELMAR_TRY(agent, store::read_entity(store, "agents", agent_id.value_or("")));

    std::optional<std::string_view> start_text;
    const Json& asked_by = or_null(record.asked_by);
    // A missing agent id alone is not enough: the task must also be a chat, carry no askDepth
    // above 0 and have no asker. A chat with askDepth 1 falls through to the agent's settings and,
    // without an agent record, keeps waiting.
    if ((!agent_id || agent_id->empty()) && record.execution_mode == execution_mode::kChat &&
        !positive_whole_number(record.ask_depth ? &*record.ask_depth : nullptr) && asked_by.is_null()) {
      start_text = kNoAgentStart;
    } else if (*agent && starts_without_approval(**agent)) {
      start_text = has_full_permission(**agent) ? kFullAutoStart : kAutoApproveStart;
    }
    if (!start_text) return current;

    record.status = task_status::kQueued;
    record.write_to(current);
    current[task_member::kLogs] = Json::array({std::string(*start_text)});
    Json approval = make_decision_approval(record.id, approval_status::kApproved, "agent-setting");
    VELMAR_TRY_VOID(save_decision_in_savepoint(store, current, approval));
    written = std::move(current);
  }
  start_queued_tasks(services);
  return written;
}

Result<Json> decide_request(const ServicesHandle& services, std::string_view task_id, bool approve) {
  Json task;
  {
    VELMAR_TRY(guard, store::lock_workspace(services->store));
    store::WorkspaceStore& store = guard->store();
    VELMAR_TRY(stored, store::read_entity(store, "tasks", task_id));
    if (!*stored) return fail("Task not found");
    task = std::move(**stored);
    TaskRecord record = TaskRecord::from_json(task);
    if (record.status != task_status::kWaitingApproval) return fail("Task has already been decided");
    if (approve) {
      // Approval needs the frozen messages; a rejection goes through without them.
      const Json* messages = field(task, task_member::kRequestMessages);
      if (messages == nullptr || !messages->is_array()) {
        return fail("This older request has no frozen context preview. Request a retry with new approval.");
      }
    }
    // The log line says what kind of run the user let go.
    std::string_view log = kUserRejected;
    if (approve) log = record.execution_mode == execution_mode::kWork ? kUserApprovedWork : kUserApproved;
    record.status = approve ? task_status::kQueued : task_status::kRejected;
    record.write_to(task);
    task[task_member::kLogs] = Json::array({std::string(log)});
    Json approval = make_decision_approval(Json(std::string(task_id)),
                                           approve ? approval_status::kApproved : approval_status::kRejected,
                                           "read-only");
    VELMAR_TRY_VOID(save_decision_in_savepoint(store, task, approval));
  }
  // Only a rejection ends the task here; an approved one is still queued. The call comes after the
  // block, when the lock guard is gone.
  if (!approve) services->task_ended(task);
  start_queued_tasks(services);
  return task;
}

}  // namespace velmar::requests
