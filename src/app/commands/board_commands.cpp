/*
 * Binds vision_action, which lends the board code two window abilities: announcing a changed board
 * and admitting a folder to the asset protocol. The board code thus reaches the window only
 * through these callbacks.
 */
#include "app/commands/board_commands.h"

#include "app/dispatcher/dispatcher.h"
#include "boards/actions.h"
#include "platform/gtk/asset_protocol.h"

namespace velmar::app {
namespace {

Result<Json> vision_command(health::WorkspaceServices& services, gtk::AppHandle& app, const std::string& action,
                            const Json& payload) {
  boards::BoardWindow window;
  gtk::AppHandle* handle = &app;
  window.vision_changed = [handle] { handle->emit(std::string(boards::kVisionChangedEvent), Json::object()); };
  window.admit_folder = [](const std::filesystem::path& folder) { gtk::admit_file_folder(folder); };
  try {
    return boards::run_board_action(services, window, action, payload);
  } catch (...) {
    // A thrown exception's details are dropped here; an error returned as a Result passes through
    // unchanged.
    return fail("The board could not be changed");
  }
}

}  // namespace

void register_board_commands(Dispatcher& d) {
  d.bind("vision_action", &vision_command, Services{}, App{}, Arg<std::string>{"action"}, Arg<Json>{"payload"});
}

}  // namespace velmar::app
