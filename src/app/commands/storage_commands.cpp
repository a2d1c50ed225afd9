#include "app/commands/storage_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "browser/pane.h"
#include "store/upkeep/storage_space.h"

namespace velmar::app {
namespace {

// The pane's engine opens no debugging port, so nothing answers on the one
// reserved for it: an open pane keeps its cache whether or not its port
// answers.
bool pane_in_use(const std::string& agent_id) { return browser::agent_browser_port(agent_id).port.has_value(); }

}  // namespace

void register_storage_commands(Dispatcher& d) {
  d.bind(
      "storage_space",
      [](health::WorkspaceServices& services, const std::string& action) {
        return store::storage_space(services.root, action, &pane_in_use);
      },
      Services{}, Arg<std::string>{"action"});
}

}  // namespace velmar::app
