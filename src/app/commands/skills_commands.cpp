/*
 * Dispatches a skill or inventory request to the matching package or local tool function by the
 * name of its operation. Inspections work from the account's method and a path, without the
 * workspace store, whereas reuse, activation and assignment receive the store as well. The
 * caller's digest and confirmation are passed through unchanged, so checking them is left to the
 * function called.
 */
#include "app/commands/skills_commands.h"

#include "localtools/environment.h"
#include "tools/skill_packages.h"

namespace velmar::app {

Result<nlohmann::json> skill_environment_operation(store::WorkspaceStore& ws,
                                                   const workfolders::EnvironmentRequest& request) {
  // An account that is not an object, or lacks the field, gives an empty string here instead of an
  // error; the called function then receives that empty value.
  const std::string method = request.account.is_object() ? request.account.value("method", std::string()) : "";
  const std::string account_id = request.account.is_object() ? request.account.value("id", std::string()) : "";
  if (request.operation == "reuse_native_skill_package")
    return tools::reuse_native_skill_package(ws, request.account, request.payload, request.apply);
  if (request.operation == "inspect_skill_package")
    return tools::inspect_skill_package(method, request.directory, request.path, request.confirmed);
  if (request.operation == "activate_native_skill")
    return tools::activate_native_skill(ws, account_id, request.directory, request.path, request.digest,
                                        request.agent_id, request.project_id, request.confirmed);
  if (request.operation == "inspect_inventory_item")
    return localtools::inspect_inventory_item(method, request.directory, request.path, request.confirmed);
  if (request.operation == "assign_reviewed_binding")
    return localtools::assign_reviewed_binding(ws, account_id, request.directory, request.path, request.digest,
                                               request.agent_id, request.project_id, request.confirmed);
  // Reached when no name matched exactly, so a new operation needs its own branch above.
  return fail("Unsupported environment action");
}

}  // namespace velmar::app
