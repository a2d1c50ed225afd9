#pragma once
// What a finished run causes beyond its own records, and what follows it:
// the memory digest of the answer, the waiting workflow's next step, the
// schedule's last result, the project's source folder (under the run task's
// workspace lock); then the advisor's review, the conversation summary, the
// follow-up run the answer asks for, and the desktop notice that the run ended.
#include <filesystem>
#include <optional>

#include "base/error.h"
#include "runs/run_context.h"
#include "store/workspace_store.h"

namespace velmar::engine {

// The effects that run under the workspace lock the caller holds.
void apply_run_outcome_effects(const RunContext& context, store::WorkspaceStore& store, Json& task);

// The folder the work folder's `.velmar-source` names: none without a note;
// a refusal (the reason) unless the note is a small regular file reached
// through no link, naming by its real path an existing folder inside the
// user's home that a user could choose as a working folder (no system,
// credential or service folder, nothing of `data_folder` or the install).
Result<std::optional<std::filesystem::path>> read_source_note(const std::filesystem::path& work_folder,
                                                              const std::filesystem::path& data_folder);

// Reviews, summaries, follow-up runs and the notice; takes the lock itself.
void run_follow_ups(const RunContext& context, const Json& task);

// The answer a watching schedule gives when nothing changed ("NIC NOVÉHO").
bool is_nothing_new_answer(std::string_view answer);

}  // namespace velmar::engine
