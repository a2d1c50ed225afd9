#pragma once
// Everything a finished run leaves behind, stored in one savepoint
// (`finished_run`): the answer as a chat message (a memory item for a
// conversation-summary task), the usage row, the task row, the run record
// and one status event. All of them are written, or none.
#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::engine {

// `answered`: the provider run returned an answer (whatever the status).
// The caller holds the workspace lock.
Result<void> save_finished_run(store::WorkspaceStore& store, const nlohmann::json& task, bool answered);

// The chat message text and, when the output was split, its working notes.
struct AnswerParts {
  std::string text;
  std::optional<std::string> notes;
};
AnswerParts split_final_answer(const std::string& output, const std::string& final_output);

}  // namespace velmar::engine
