/*
 * Passes the window's team_action command and the start-up hook on to the teams module, both with
 * the shared request services; no decision about a team run is made here.
 */
#include "app/commands/team_commands.h"

#include "app/commands/run_commands.h"
#include "app/dispatcher/dispatcher.h"
#include "teams/command.h"

namespace velmar::app {
namespace {

Result<Json> team_command(const requests::ServicesHandle& services, const std::string& action, const Json& payload) {
  return teams::team_action(services, action, payload);
}

}  // namespace

void register_team_commands(Dispatcher& d) {
  d.bind("team_action", &team_command, Requests{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
}

void start_team_runs(const requests::ServicesHandle& services) { teams::install_team_runs(services); }

}  // namespace velmar::app
