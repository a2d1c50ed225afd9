#pragma once
// The vision window's board actions (the window command vision_action): one
// action name and a JSON payload each; board changes hold the workspace lock
// from the first read to the last save, web requests hold none.
#include <filesystem>
#include <functional>
#include <string_view>

#include "boards/records.h"
#include "health/workspace_services.h"

namespace velmar::boards {

inline constexpr std::string_view kVisionChangedEvent = "halyx:vision-changed";

// What the actions need of the window: telling it that boards changed, and
// letting it load the pictures of a folder.
struct BoardWindow {
  std::function<void()> vision_changed;
  std::function<void(const std::filesystem::path&)> admit_folder;
};

Result<Json> run_board_action(health::WorkspaceServices& services, const BoardWindow& window, std::string_view action,
                              const Json& payload);

// Imports pictures from web addresses onto a board (at most 12), outside the
// lock except around each card's save.
Result<Json> import_board_pictures(health::WorkspaceServices& services, std::string_view board_id, const Json& payload);

}  // namespace velmar::boards
