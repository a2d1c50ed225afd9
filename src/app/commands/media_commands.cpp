/*
 * Decodes a media screen request and routes it: the marketing actions are tried first, and an
 * action they do not claim goes on to the media action. File choosing is passed along as callbacks
 * built around the application handle. The project services are looked up before the arguments are
 * decoded, so a call without them fails with that error first.
 */
#include "app/commands/media_commands.h"

#include "app/commands/guarded.h"
#include "app/commands/import_commands.h"
#include "app/dispatcher/dispatcher.h"
#include "media/jobs.h"
#include "media/marketing_actions.h"
#include "media/window_actions.h"
#include "platform/gtk/asset_protocol.h"
#include "platform/gtk/plugins.h"

namespace velmar::app {

namespace fs = std::filesystem;

void register_media_commands(Dispatcher& d) {
  d.set_body("promotion_media_action", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, call.services());
    VELMAR_TRY(action, call.arg<std::string>("action"));
    VELMAR_TRY(payload, call.arg<std::optional<Json>>("payload"));
    // The posting rhythm, newsletters and playbook topics of the same screen.
    if (auto marketing = media::marketing_window_action(services->get(), *action, payload->value_or(Json::object())))
      return std::move(*marketing);
    gtk::AppHandle* app = &call.app();
    media::MediaDialogs dialogs;
    dialogs.admit_folder = [](const fs::path& folder) { gtk::admit_file_folder(folder); };
    dialogs.choose_files = [app]() -> Result<std::vector<fs::path>> {
      gtk::FileDialogOptions options;
      options.mode = gtk::FileDialogOptions::Mode::open_files;
      options.filters = {{"Media", {"*.jpg", "*.jpeg", "*.png", "*.webp", "*.mp4", "*.mov", "*.webm"}}};
      return run_file_dialog(*app, std::move(options));
    };
    dialogs.choose_export = [app](const std::string& name) -> Result<std::optional<fs::path>> {
      gtk::FileDialogOptions options;
      options.mode = gtk::FileDialogOptions::Mode::save_file;
      options.suggested_name = name;
      VELMAR_TRY(chosen, run_file_dialog(*app, std::move(options)));
      // No chosen path counts as success with an empty optional, which keeps it distinct from a
      // dialog that failed; that error has already returned above.
      if (chosen->empty()) return std::optional<fs::path>();
      return std::optional<fs::path>(chosen->front());
    };
    // A missing MediaHost is not an error here: host.get() is then null and is passed on as such.
    auto host = app->state().try_get<media::MediaHost>();
    Json given = payload->value_or(Json::object());
    // The lambda borrows dialogs, host and given by reference, so it has to finish before this
    // body returns.
    return guarded("Media action failed", [&] {
      return media::promotion_media_action(services->get(), dialogs, host.get(), *action, given);
    });
  });
}

}  // namespace velmar::app
