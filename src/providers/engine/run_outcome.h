#pragma once
// What a finished run causes beyond its own records, and what follows it:
// the memory digest of the answer, the waiting workflow's next step, the
// schedule's last result, the project's source folder (under the run task's
// workspace lock); then the advisor's review, the conversation summary, the
// follow-up run the answer asks for, and the desktop notice that the run ended.
#include "providers/engine/run_context.h"
#include "store/workspace_store.h"

namespace velmar::engine {

// The effects that run under the workspace lock the caller holds.
void apply_run_outcome_effects(const RunContext& context, store::WorkspaceStore& store, Json& task);

// Reviews, summaries, follow-up runs and the notice; takes the lock itself.
void run_follow_ups(const RunContext& context, const Json& task);

// The answer a watching schedule gives when nothing changed ("NIC NOVÉHO").
bool is_nothing_new_answer(std::string_view answer);

}  // namespace velmar::engine
