#pragma once
// The three records of one piece of agent work: the task (`tasks`), its
// approval (`approvals`, same id) and its status history (`task_events`).
// All are JSON objects with camelCase keys; a change reads the record,
// edits the object and writes it whole.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/digest.h"

namespace velmar::requests {

// TaskStatus values.
namespace task_status {
inline constexpr std::string_view kPreparingAttachments = "preparing-attachments";
inline constexpr std::string_view kWaitingApproval = "waiting-approval";
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kCancelling = "cancelling";  // stored only; counts as active
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kBlocked = "blocked";
inline constexpr std::string_view kRejected = "rejected";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kInterrupted = "interrupted";
}  // namespace task_status

// ApprovalRecord status values.
namespace approval_status {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kPreparing = "preparing";
inline constexpr std::string_view kApproved = "approved";
inline constexpr std::string_view kRejected = "rejected";
}  // namespace approval_status

// ExecutionMode values.
namespace execution_mode {
inline constexpr std::string_view kChat = "chat";
inline constexpr std::string_view kProjectRead = "project-read";
inline constexpr std::string_view kWork = "work";
inline constexpr std::string_view kSandbox = "sandbox";
}  // namespace execution_mode

// Statuses of work that is still going on (or may still start).
bool is_active_status(std::string_view status);
// Statuses after which a task never runs again.
bool is_final_status(std::string_view status);
// Whether `from` may move to `to` (the table of status moves).
bool is_allowed_transition(std::string_view from, std::string_view to);

// A new TaskEventRecord {id: new UUID, taskId, status, at}. `status` is
// copied as given (JSON null when the task had none).
nlohmann::json make_task_event(std::string_view task_id, const nlohmann::json& status);

// The approval written by a decision: exactly {id, status, at, permission}.
nlohmann::json make_decision_approval(const nlohmann::json& task_id, std::string_view status,
                                      std::string_view permission);

// Whole seconds since the Unix epoch (0 before 1970).
long long now_secs();

}  // namespace velmar::requests
