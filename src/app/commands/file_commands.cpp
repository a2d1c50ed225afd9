/*
 * Binds the commands of the files view, the working folder and the previews. The two folder and
 * file actions run inside guarded, so an exception there becomes their own message; the preview
 * and paste commands are plain bindings without it. The working-folder action is also handed a way
 * to ask whether tasks are under way.
 */
#include "app/commands/file_commands.h"
#include "app/commands/guarded.h"

#include "app/dispatcher/dispatcher.h"
#include "files/files_view.h"
#include "files/previews.h"
#include "files/working_folders/folder_action.h"
#include "requests/services.h"

namespace velmar::app {
namespace {

// Null tells the window that there is no preview, which differs from an empty text.
Json base64_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

void register_file_commands(Dispatcher& d) {
  d.set_body("workspace_folder_action", [](CommandContext& call) -> Result<Json> {
    VELMAR_TRY(services, call.services());
    VELMAR_TRY(action, call.arg<std::string>("action"));
    VELMAR_TRY(payload, call.arg<Json>("payload"));
    auto requests = call.app().state().try_get<requests::RequestServices>();
    std::shared_ptr<requests::TaskManager> tasks = requests ? requests->tasks : nullptr;
    // Stays unset when no task manager is registered, so the folder action receives no check at
    // all.
    files::ActiveWork active;
    if (tasks)
      active = [tasks]() -> Result<bool> {
        auto held = tasks->lock();
        if (!held) return fail(std::string(requests::kTaskManagerUnavailable));
        return !held->entries().empty();
      };
    health::WorkspaceServices& ws = services->get();
    return guarded("Working-folder operation failed", [&] {
      return files::run_workspace_folder_action(*ws.store, ws.root, *action, *payload, active);
    });
  });
  d.bind(
      "files_action",
      [](health::WorkspaceServices& ws, const std::string& action, const Json& payload) -> Result<Json> {
        return guarded("Files operation failed", [&] { return files::run_files_action(*ws.store, ws.root, action, payload); });
      },
      Services{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
  d.bind("svg_preview", [](const std::string& path) { return base64_or_null(files::svg_preview(path)); },
         Arg<std::string>{"path"});
  d.bind("image_preview", [](const std::string& path) { return base64_or_null(files::image_preview(path)); },
         Arg<std::string>{"path"});
  d.bind(
      "image_to_convert",
      [](const std::string& path) -> Result<Json> {
        // Three outcomes: an error reaches the window as an error, an empty result becomes null,
        // and anything else is the text.
        VELMAR_TRY(raw, files::image_to_convert(path));
        return base64_or_null(*raw);
      },
      Arg<std::string>{"path"});
  d.bind("file_cards", [](const std::vector<std::string>& paths) { return files::file_cards(paths); },
         Arg<std::vector<std::string>>{"paths"});
  d.bind(
      "save_pasted_image",
      [](health::WorkspaceServices& ws, const std::string& media_type, const std::string& data) -> Result<Json> {
        // The window gets the path of the saved image, not its data.
        VELMAR_TRY(path, files::save_pasted_image(ws.root, media_type, data));
        return Json(*path);
      },
      Services{}, Arg<std::string>{"mediaType"}, Arg<std::string>{"data"});
}

}  // namespace velmar::app
