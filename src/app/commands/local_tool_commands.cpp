/*
 * Binds the commands for local tools, plugins and the environment check of an account. Most are
 * thin calls into the localtools module; inspect_environment alone reads the store first, to learn
 * which method the account uses. The catalogue and plugin listings start from the user's home
 * directory and take no arguments.
 */
#include "app/commands/local_tool_commands.h"

#include <string>

#include "app/dispatcher/dispatcher.h"
#include "base/json_members.h"
#include "localtools/catalog.h"
#include "localtools/dev_tools.h"
#include "localtools/environment.h"
#include "localtools/install_plans.h"
#include "platform/system_open.h"
#include "requests/user_setup.h"
#include "store/entities.h"

namespace velmar::app {
namespace {
using nlohmann::json;

// The account is read under the lock; the inventory itself runs without it.
Result<json> inspect_environment(health::WorkspaceServices& services, const std::string& account_id,
                                 const std::string& directory, bool confirmed) {
  // Declared outside the block so that the text outlives the guard; the account is gone once the
  // block ends.
  std::string method;
  {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    VELMAR_TRY(account, store::read_entity(guard->store(), "accounts", account_id));
    // Two layers: a failed read has already returned above, while a successful read that found
    // nothing is caught here.
    if (!*account) return fail("Account not found");
    method = json_text(**account, "method");
  }
  return localtools::inventory_cli_environment(method, directory, confirmed);
}

}  // namespace

void register_local_tool_commands(Dispatcher& d) {
  d.bind(
      "local_tools_action",
      [](health::WorkspaceServices& services, const std::string& action, const json& payload) {
        // Hands over the store handle without locking it here, so any locking is left to the
        // action.
        return localtools::run_local_tools_action(services.store, action, payload);
      },
      Services{}, Arg<std::string>{"action"}, Arg<json>{"payload"});
  d.bind("local_catalog", []() -> Result<json> { return localtools::read_local_catalog(platform::home_dir()); });
  d.bind("personal_plugins",
         []() -> Result<json> { return json(requests::enabled_claude_plugins(platform::home_dir())); });
  d.bind(
      "install_plugin", [](const std::string& name) { return localtools::install_plugin(name); },
      Arg<std::string>{"name"});
  // The argument names follow the parameter order of inspect_environment; the two strings could be
  // swapped without a type error.
  d.bind("inspect_environment", &inspect_environment, Services{}, Arg<std::string>{"accountId"},
         Arg<std::string>{"directory"}, Arg<bool>{"confirmed"});
  d.bind(
      "dev_tools",
      [](const std::string& action, const std::string& folder) { return localtools::run_dev_tools(action, folder); },
      Arg<std::string>{"action"}, Arg<std::string>{"folder"});
}

}  // namespace velmar::app
