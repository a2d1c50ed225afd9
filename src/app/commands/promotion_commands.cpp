/*
 * Passes service account requests from the window to the promotion code, treating a missing
 * payload as an empty object, and hooks the cloud media tool into the media tools. That hook is
 * set during registration, so it does not wait for a first account command.
 */
#include "app/commands/promotion_commands.h"

#include "app/commands/guarded.h"
#include "app/dispatcher/dispatcher.h"
#include "media/media_tools.h"
#include "promotion/cloud_import.h"
#include "promotion/command.h"

namespace velmar::app {

void register_promotion_commands(Dispatcher& d) {
  // The run brokers of this process answer the media tools' cloud calls.
  media::set_cloud_media_tool(promotion::run_cloud_media_tool);
  d.set_body("promotion_account_action", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, call.services());
    VELMAR_TRY(action, call.arg<std::string>("action"));
    VELMAR_TRY(payload, call.arg<std::optional<Json>>("payload"));
    const Json given = payload->value_or(Json::object());
    return guarded("Service account action failed",
                   [&] { return promotion::promotion_account_action(services->get(), *action, given); });
  });
}

}  // namespace velmar::app
