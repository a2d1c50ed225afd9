/*
 * Holds the rules for task statuses and builds the event and approval records. The checks are pure
 * functions over status text; the builders return new JSON objects stamped with the current time
 * and leave storing them to the caller.
 */
#include "requests/task_records.h"

#include <array>
#include <chrono>
#include <utility>

#include "store/record_deletion.h"


namespace velmar::requests {

// The store keeps the one set: it holds back deletions while work is active.
bool is_active_status(std::string_view status) { return store::is_pending_task_status(status); }

// "cancelling" is not among these, so a dependency in that status still counts as pending in the
// queue.
bool is_final_status(std::string_view status) {
  return status == task_status::kCompleted || status == task_status::kFailed || status == task_status::kBlocked ||
         status == task_status::kRejected || status == task_status::kCancelled || status == task_status::kInterrupted;
}

bool is_allowed_transition(std::string_view from, std::string_view to) {
  using namespace task_status;
  // Moves are one-way and exact: queued to running is allowed, running to queued is not, and
  // neither is a status to itself. The queue's own writes (running, blocked, cancelled) are the
  // three moves out of queued.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kMoves = {{
      {kPreparingAttachments, kWaitingApproval},
      {kPreparingAttachments, kFailed},
      {kPreparingAttachments, kCancelled},
      {kWaitingApproval, kQueued},
      {kWaitingApproval, kRejected},
      {kQueued, kRunning},
      {kQueued, kBlocked},
      {kQueued, kCancelled},
      {kRunning, kCompleted},
      {kRunning, kFailed},
      {kRunning, kCancelled},
  }};
  // Interruption can hit active work at any stage, so it is tested by group instead of by a row
  // per status.
  if (to == kInterrupted) return is_active_status(from);
  for (const auto& [a, b] : kMoves) {
    if (a == from && b == to) return true;
  }
  return false;
}


long long now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return secs < 0 ? 0 : secs;
}

nlohmann::json make_task_event(std::string_view task_id, const nlohmann::json& status) {
  // Every event gets its own id, so a task's events stay separate records linked by taskId.
  return nlohmann::json{{"id", new_uuid()}, {"taskId", std::string(task_id)}, {"status", status}, {"at", now_secs()}};
}

nlohmann::json make_decision_approval(const nlohmann::json& task_id, std::string_view status,
                                      std::string_view permission) {
  // Takes the task's id as its own, unlike an event, and copies it as the JSON value given.
  return nlohmann::json{
      {"id", task_id}, {"status", std::string(status)}, {"at", now_secs()}, {"permission", std::string(permission)}};
}

}  // namespace velmar::requests
