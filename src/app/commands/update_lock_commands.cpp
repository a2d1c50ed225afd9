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
  // {progress: true} and {cancel: true} answer at once about the install
  // that is downloading: how far it came, or its stop.
  d.bind(
      "update_install",
      [](gtk::AppHandle& app, health::WorkspaceServices& services, const std::optional<bool>& progress,
         const std::optional<bool>& cancel) -> Result<Json> {
        if (cancel.value_or(false)) return update::stop_update_download();
        if (progress.value_or(false)) return update::update_download_progress();
        return update::update_install(app, services);
      },
      App{}, Services{}, Arg<std::optional<bool>>{"progress"}, Arg<std::optional<bool>>{"cancel"});
  // The user may take minutes to answer the password dialog: the call is
  // answered from the check's answer, and no thread of the runtime waits.
  d.set_deferred_body("app_lock", [](CommandContext& call, gtk::CommandReply reply) {
    auto action = call.arg<std::string>("action");
    if (!action) return reply(std::unexpected(action.error()));
    auto payload = call.arg<std::optional<Json>>("payload");
    if (!payload) return reply(std::unexpected(payload.error()));
    auto services = call.services();
    if (!services) return reply(std::unexpected(services.error()));
    try {
      lock::app_lock_action(*action, payload->value_or(Json(nullptr)), services->get(), authenticator_of(call.app()),
                            reply);
    } catch (...) {
      reply(fail(std::string(lock::kLockFailed)));
    }
  });
}

}  // namespace velmar::app
