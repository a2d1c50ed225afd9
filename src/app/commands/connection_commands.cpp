/*
 * Binds connection_action straight to the mail module's connection operation. A payload that is
 * not a JSON object arrives there as an empty object, and no workspace lock is taken here.
 */
#include "app/commands/connection_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "mail/connections.h"

namespace velmar::app {

void register_connection_commands(Dispatcher& d) {
  d.bind(
      "connection_action",
      [](health::WorkspaceServices& services, const std::string& action, const Json& payload) {
        return mail::run_connection_operation(*services.store, services.root, action,
                                              payload.is_object() ? payload : Json::object());
      },
      Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
}

}  // namespace velmar::app
