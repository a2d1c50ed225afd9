#pragma once
#include "app/dispatcher/dispatcher.h"

namespace velmar::app {

// The window's workspace command `workspace_call` (its conversation,
// record, snapshot and backup operations).
void register_workspace_commands(Dispatcher& dispatcher);

}  // namespace velmar::app
