#pragma once
// The window command of team runs, `team_action`, and the start-up hook that
// moves team runs on as their stage tasks end.
#include "requests/services.h"

namespace velmar::app {
class Dispatcher;
void register_team_commands(Dispatcher& dispatcher);
void start_team_runs(const requests::ServicesHandle& services);
}  // namespace velmar::app
