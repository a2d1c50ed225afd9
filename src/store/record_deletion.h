#pragma once
// Deleting a memory note, account, agent or project from the window, with
// every reference other records hold to it. The caller holds the workspace
// lock and no transaction is open.
#include <string_view>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::store {

inline constexpr std::string_view kOnlyAgentsAndProjects = "Only agents and projects can be deleted";
inline constexpr std::string_view kRecordPendingTasks = "Finish, cancel or reject this record's pending tasks first";
inline constexpr std::string_view kAccountPendingTasks = "Finish, cancel or reject this account's pending tasks first";

// kind: "memory", "accounts", "agents" or "projects". Refused while a task of
// the record is pending; otherwise one BEGIN IMMEDIATE transaction (memory:
// one statement). An account's isolated profile folder goes after COMMIT.
Result<void> delete_workspace_record(WorkspaceStore& store, std::string_view kind, std::string_view id);

// Clears the references to an agent (conversations' agentId, other agents'
// juniors and advisorId) or a project (organisation projectId, agents'
// projects), deletes its row and its search slot. Runs inside the caller's
// transaction; stops at the first failure.
Result<void> remove_agent_or_project(WorkspaceStore& store, std::string_view kind, std::string_view id);

// A task status that still depends on its records.
bool is_pending_task_status(std::string_view status);

}  // namespace velmar::store
