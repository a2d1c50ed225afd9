#pragma once
// What the run task does when a provider run fails: start the program afresh
// instead of resuming its session, move a Claude Code run that needs usage
// credits to Sonnet, wait and rerun after a service overload, and move the
// task to the next account after a usage limit, an expired sign-in or a
// lasting overload. Each retry leaves a note in the task's activity and tells
// the window.
#include <cstddef>
#include <string_view>

#include "runs/provider_run.h"
#include "runs/run_context.h"

namespace velmar::engine {

// The recogniser of a usage limit in a failure text (the agent program's own
// words, or an HTTP status the HTTP runs put into their message): case-blind
// phrases such as "usage limit", "rate limit", "too many requests",
// "quota exceeded", and 429 after a space or an opening parenthesis.
bool is_usage_limit_text(std::string_view message);

// True when the failed run showed something of its own: streamed words,
// more activity than at the start (`activity_at_start` entries), or changed
// files against its restore point.
bool run_made_progress(const fs::path& root, const Json& task, size_t activity_at_start);

// The first provider run and every retry the failures allow; answers the
// last result. The task stays "running" throughout.
Result<ProviderAnswer> run_with_retries(const RunContext& context, Json& task, const requests::StopFlag& stop);

}  // namespace velmar::engine
