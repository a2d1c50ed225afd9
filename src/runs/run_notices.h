#pragma once
// Desktop notices about runs: while a run waits for the user's approval of
// a tool, and when a run ends while the window is in the background; and
// the attack lines of a run whose approvals someone tried to forge.
#include <string>

#include "runs/run_context.h"
#include "tools/tool_approval.h"

namespace velmar::engine {

// A notice, unless the user switched run notifications off.
void send_run_notification(const RunContext& context, const std::string& title, const std::string& body,
                           const Json& target);

// Every tick (3 s) until run:<task id> is gone, ending the moment it goes:
// one notice each time the run's pending tool requests go from none to some.
void watch_run_approvals(const RunContext& context, const std::string& task_id, const std::string& agent_id,
                         const Json& task);

// The forged approval answers the run's watcher found (looking once more
// first when `look_now`) become "attack" lines of the task's activity
// ({at, kind, text, reason, request, tool}), kept whatever the activity's
// length, sent to the window at once and stored. False when none came.
bool note_approval_forgeries(const RunContext& context, Json& task, tools::ToolRequestWatcher& watcher, bool look_now);

// The activity line of one forged answer.
Json approval_forgery_entry(const tools::ApprovalForgery& forgery, long long at);

}  // namespace velmar::engine
