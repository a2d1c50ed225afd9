#include "app/commands/workspace_commands.h"

#include "app/window/application_config.h"
#include "import/workspace_call.h"

namespace velmar::app {

void register_workspace_commands(Dispatcher& d) {
  d.set_body("workspace_call", [](CommandContext& call) -> Result<Json> {
    auto services = call.services();
    if (!services) return std::unexpected(services.error());
    auto action = call.arg<std::string>("action");
    if (!action) return std::unexpected(action.error());
    auto payload = call.arg<Json>("payload");
    if (!payload) return std::unexpected(payload.error());
    return imports::workspace_call(services->get(), *action, *payload, window::kVersion);
  });
}

}  // namespace velmar::app
