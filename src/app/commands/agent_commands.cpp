/*
 * Binds two window commands, one for an agent's plans and one for skill proposals. Both swap a
 * payload that is not a JSON object for an empty one, so a null or an array never reaches the
 * action code as such.
 */
#include "app/commands/agent_commands.h"

#include "agents/skill_proposals.h"
#include "app/dispatcher/dispatcher.h"
#include "organiser/agent_plans.h"
#include "store/workspace_lock.h"

namespace velmar::app {
namespace {

Result<Json> plan_command(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  // The guard lives until the return, so the whole plan action runs under the workspace lock.
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  return organiser::plan_action(guard->store(), action, payload.is_object() ? payload : Json::object());
}

Result<Json> skill_proposal_command(health::WorkspaceServices& services, const std::string& action,
                                    const Json& payload) {
  // Passes the store on without taking the workspace lock here, unlike plan_command.
  return agents::skill_proposal_action(*services.store, action, payload.is_object() ? payload : Json::object());
}

}  // namespace

void register_agent_commands(Dispatcher& d) {
  d.bind("plan_action", &plan_command, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
  d.bind("skill_proposal_action", &skill_proposal_command, Services{}, Arg<std::string>{"action"},
         Arg<Json>{"payload"});
}

}  // namespace velmar::app
