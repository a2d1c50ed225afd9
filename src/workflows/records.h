#pragma once
// A workflow: a named list of one to twelve agent and approval steps, with
// an optional daily start and an input label. Stored as the settings record
// "workflow:<uuid>". A self-starting workflow keeps the scope of each step's
// agent as it was when the user confirmed it, so that a later widening of an
// agent holds that step for the user's approval.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::workflows {

using Json = nlohmann::json;

inline constexpr size_t kMaxSteps = 12;
inline constexpr size_t kMaxNameChars = 80;
inline constexpr size_t kMaxPromptChars = 8000;
inline constexpr size_t kMaxApprovalTextChars = 500;
inline constexpr size_t kMaxLabelChars = 120;

Json normalize_workflow_step(const Json& step);
Json normalize_workflow_steps(const Json& steps);
std::optional<std::string> workflow_input_label(const Json& value);
bool is_workflow_record(const Json& value);

// The first message that stops the save, or nothing.
Result<void> validate_workflow(store::WorkspaceStore& store, const Json& value);
// Validates and writes; the caller holds the workspace lock.
Result<Json> save_workflow(store::WorkspaceStore& store, Json value, bool confirmed, uint64_t now);

// {agentId: scope} of the workflow's agent steps, as the schedule checks them.
Result<Json> step_agent_scopes(store::WorkspaceStore& store, const Json& steps);

// Local-clock helpers shared with the run side.
std::string new_workflow_run_id();

}  // namespace velmar::workflows
