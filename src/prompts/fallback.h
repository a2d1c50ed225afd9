#pragma once
// Which account continues a task whose account hit a usage limit, must sign
// in again, or is overloaded: the agent's own fallback list (a team step's
// prepared backups), each account tried at most once per task. The caller
// holds the workspace lock and stores the rewritten task.
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::prompts {

// `trigger`: "sign-in", "overloaded", or anything else for a usage limit.
// None: nobody can take over (the task is unchanged). A choice: the task's
// account fields are rewritten and the switch entry (also appended to its
// `activity`) is answered.
Result<std::optional<nlohmann::json>> choose_fallback_account(store::WorkspaceStore& store, nlohmann::json& task,
                                                              std::string_view trigger);

}  // namespace velmar::prompts
