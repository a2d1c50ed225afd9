#pragma once
// The files view of the window: per project, the files in its own folder
// under the files root, in its work folder inside the common working folder,
// and the files attached to its chats; the group without a project
// ("Ostatní") comes last. Files open or show in the file manager only when
// they lie inside the folders the view itself lists.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_lock.h"

namespace velmar::files {

inline constexpr std::string_view kNoProjectFolder = "Ostatní";
inline constexpr std::size_t kViewWalkLimit = 400;
inline constexpr std::size_t kMaxAddedPaths = 50;

// "<name> could not be copied".
std::string copy_failure_message(std::string_view name);

// Newest first by `modified` (missing or not a non-negative whole number
// counts as 0); stable.
void sort_files_newest_first(std::vector<nlohmann::json>& entries);

// A name safe as one folder on every system (reserved device names get a
// leading underscore); "Ostatní" when nothing is left.
std::string sanitize_folder_name(std::string_view name);

// The settings record "files-root", else ~/Documents/Velmar.
std::filesystem::path files_root(store::WorkspaceStore& store);

// The project-id -> folder-name map after giving the new pairs a name.
Result<std::map<std::string, std::string>> assign_project_folders(
    store::WorkspaceStore& store, const std::vector<std::pair<std::string, std::string>>& pairs);

// The files folder of a project ("" for the group without one).
Result<std::filesystem::path> project_files_folder(store::WorkspaceStore& store, std::string_view project_id);

// Up to `limit` entries {name, path, size, modified, source "folder",
// folder} for the regular files under the folder (links never followed).
std::vector<nlohmann::json> walk_view_folder(const std::filesystem::path& folder, std::size_t limit);

// True when the file is shown in the file manager instead of opened:
// programs, scripts, launchers, names without an extension and files with
// an execute bit.
bool is_blocked_program_extension(const std::filesystem::path& path);

// The resolved path when it lies inside the files root, the chats'
// attachment folders or the common working folder.
Result<std::filesystem::path> open_own_file(store::WorkspaceStore& store, const std::filesystem::path& workspace_root,
                                            std::string_view path);

// The actions "list", "open", "reveal", "openFolder" and "add".
Result<nlohmann::json> run_files_action(store::SharedWorkspaceStore& shared,
                                        const std::filesystem::path& workspace_root, std::string_view action,
                                        const nlohmann::json& payload);

}  // namespace velmar::files
