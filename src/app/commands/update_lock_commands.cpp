#include "app/commands/update_lock_commands.h"

#include <optional>

#include "app/dispatcher/dispatcher.h"
#include "app/lock/app_lock.h"
#include "app/lock/polkit_authenticator.h"
#include "app/update/update_commands.h"

namespace velmar::app {
namespace {

// The authenticator in the managed state (a test's double), else polkit's.
std::shared_ptr<lock::Authenticator> authenticator_of(gtk::AppHandle& app) {
  if (auto found = app.state().try_get<lock::Authenticator>()) return found;
  app.state().manage<lock::Authenticator>(lock::polkit_authenticator());
  return app.state().try_get<lock::Authenticator>();
}

}  // namespace

void register_update_lock_commands(Dispatcher& d) {
  d.bind("update_check", [](gtk::AppHandle& app) { return update::update_check(app); }, App{});
  d.bind(
      "update_install",
      [](gtk::AppHandle& app, health::WorkspaceServices& services) { return update::update_install(app, services); },
      App{}, Services{});
  d.bind(
      "app_lock",
      [](gtk::AppHandle& app, health::WorkspaceServices& services, const std::string& action,
         const std::optional<Json>& payload) -> Result<Json> {
        // The worker blocks this runtime thread while the user is asked.
        try {
          auto authenticator = authenticator_of(app);
          return lock::app_lock_worker(action, payload.value_or(Json(nullptr)), services, *authenticator);
        } catch (...) {
          return fail(std::string(lock::kLockFailed));
        }
      },
      App{}, Services{}, Arg<std::string>{"action"}, Arg<std::optional<Json>>{"payload"});
}

}  // namespace velmar::app
