#include "app/commands/phone_commands.h"

#include "phone/mobile_action.h"

namespace velmar::app {

Result<phone::PhoneContext> phone_context(gtk::AppHandle& app) {
  auto services = app.state().try_get<health::WorkspaceServices>();
  if (!services) return fail(state_not_managed_error("mobile_action", "services"));
  phone::PhoneContext context;
  context.services = *services;
  context.requests = app.state().try_get<requests::RequestServices>();
  context.app_data_dir = app.app_data_dir();
  return context;
}

void register_phone_commands(Dispatcher& d) {
  d.set_body("mobile_action", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(action, call.arg<std::string>("action"));
    VELMAR_TRY(context, phone_context(call.app()));
    const Json& args = call.args();
    Json payload = args.is_object() && args.contains("payload") ? args["payload"] : Json(nullptr);
    return phone::mobile_action(*context, *action, payload);
  });
}

void start_phone_access(gtk::AppHandle& app) {
  if (auto context = phone_context(app)) phone::start_phone_access_supervisor(*context);
}

}  // namespace velmar::app
