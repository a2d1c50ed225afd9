#pragma once
// Desktop notices about runs: while a run waits for the user's approval of
// a tool, and when a run ends while the window is in the background.
#include <string>

#include "runs/run_context.h"

namespace velmar::engine {

// A notice, unless the user switched run notifications off.
void send_run_notification(const RunContext& context, const std::string& title, const std::string& body,
                           const Json& target);

// Every tick (3 s) until run:<task id> is gone, ending the moment it goes:
// one notice each time the run's pending tool requests go from none to some.
void watch_run_approvals(const RunContext& context, const std::string& task_id, const std::string& agent_id,
                         const Json& task);

}  // namespace velmar::engine
