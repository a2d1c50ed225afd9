#pragma once
// How a waiting request leaves "waiting-approval": started at once under its
// agent's settings, or approved or rejected by the user. Each decision writes
// task and approval together in `run_decision`, then pumps the queue.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/services.h"

namespace velmar::requests {

inline constexpr std::string_view kNoAgentStart =
    "A message without an agent: an answer only, started without a separate approval";
inline constexpr std::string_view kFullAutoStart = "Full auto agent: started without a separate approval";
inline constexpr std::string_view kAutoApproveStart = "Agent set to start without approval";
inline constexpr std::string_view kUserApproved = "Approved by user; queued for read-only execution";
inline constexpr std::string_view kUserApprovedWork = "Approved by user; queued for execution";
inline constexpr std::string_view kUserRejected = "Rejected by user; no provider executed";

bool starts_without_approval(const Json& agent);
bool has_full_permission(const Json& agent);

Result<void> save_decision_in_savepoint(store::WorkspaceStore& store, const Json& task, const Json& approval);

// Rebuilds the frozen `requestMessages` of a waiting request (in memory only).
Result<void> refresh_request_preview(const RequestNeighbours& neighbours, store::WorkspaceStore& store, Json& task);

// The started record ("queued"), or the stored record when no automatic start applies.
Result<Json> start_without_approval(const ServicesHandle& services, const Json& task);

// The user's decision; "Task has already been decided" once it moved on.
Result<Json> decide_request(const ServicesHandle& services, std::string_view task_id, bool approve);

}  // namespace velmar::requests
