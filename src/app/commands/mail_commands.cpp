#include "app/commands/mail_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "mail/mail_channel.h"
#include "mail/mail_operations.h"
#include "store/entities.h"

namespace velmar::app {
namespace {

// Only the e-mail channels' actions are built; the other publishing
// platforms answer that their part is missing.
Result<Json> publish_action(health::WorkspaceServices& services, const std::string& action, const Json& payload) {
  if (action == "channels" || action == "saveChannel") {
    VELMAR_TRY(guard, store::lock_workspace(services.store));
    if (action == "channels") return mail::list_mail_channels(guard->store());
    return mail::save_mail_channel(guard->store(), payload.value("value", Json()));
  }
  if (action == "testChannel") {
    std::string id = payload.value("id", Json()).is_string() ? payload["id"].get<std::string>() : "";
    Json credentials;
    {
      VELMAR_TRY(guard, store::lock_workspace(services.store));
      VELMAR_TRY(record, store::read_entity(guard->store(), store::EntityKind::settings, id));
      if (!*record) return fail("Channel not found");
      if ((**record).value("platform", Json()) != "email")
        return fail("Social publishing channels is not built yet in this version of Velmar");
      credentials = (**record).value("credentials", Json::object());
    }
    VELMAR_TRY(text, mail::check_mailbox_on_thread(std::move(credentials)));
    return Json{{"account", *text}};
  }
  return fail("Social publishing channels is not built yet in this version of Velmar");
}

}  // namespace

void register_mail_commands(Dispatcher& d) {
  d.bind("publish_action", &publish_action, Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
}

}  // namespace velmar::app
