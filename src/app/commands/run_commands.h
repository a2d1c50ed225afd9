#pragma once
// The run commands of the request side: `create_run`, `decide_run` and
// `cancel_run`. They work on the process's requests::RequestServices (built
// by the setup step), whose TaskManager is the one registry of live runs.
#include "app/dispatcher/dispatcher.h"
#include "requests/services.h"

namespace velmar::app {

// A bind parameter for the registered request services; the framework's
// state error (as for `services`) when the workspace is not open.
struct Requests {
  Result<requests::ServicesHandle> decode(CommandContext& call) const;
};

void register_run_commands(Dispatcher& d);

}  // namespace velmar::app
