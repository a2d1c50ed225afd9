#pragma once
// The common working folder: the one folder under which agents in work mode
// get their project work folders. It is chosen in two steps (preview with a
// digest of everything looked at, then apply with a write check) and stored
// in the settings record "workspace-folder". Velmar's own data and the
// install folder always stay outside it.
//
// Every operation that takes a store expects the caller to hold the
// workspace lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::files {

inline constexpr std::string_view kWorkspaceFolderId = "workspace-folder";
inline constexpr std::string_view kSharedFolderKind = "shared-workspace-folder";
inline constexpr std::string_view kSharedFolderNotice =
    "Only the common working-files location changes. Existing files, chat databases, backups and CLI profiles are "
    "not moved. Confirming may create this directory and a temporary write-check file, then remove that file. Agent "
    "tool permissions remain unchanged.";

// The folder of the running executable; "Cannot identify application directory".
Result<std::filesystem::path> application_directory();

// The path as JSON text: invalid UTF-8 replaced by U+FFFD, Windows
// extended-length prefixes dropped.
std::string path_display_text(const std::filesystem::path& path);

// True when a component of the folder, Unicode-lower-cased, is a system,
// credential or other service's private folder name.
bool is_excluded_folder_name(std::string_view component);

// The chosen folder's canonical path (or the canonical parent joined with
// the last name when it does not exist yet), or the refusal.
Result<std::filesystem::path> validate_shared_folder_choice(std::string_view chosen,
                                                            const std::filesystem::path& private_data_directory,
                                                            const std::filesystem::path& install_directory);

// {path, exists, digest, privateDataDirectory, installDirectory, notice}.
Result<nlohmann::json> preview_shared_folder(store::WorkspaceStore& store,
                                             const std::filesystem::path& private_data_directory,
                                             const std::filesystem::path& install_directory, std::string_view chosen);

// Repeats the preview, refuses a changed digest, proves writability and
// stores the record; answers the written record.
Result<nlohmann::json> apply_shared_folder(store::WorkspaceStore& store,
                                           const std::filesystem::path& private_data_directory,
                                           const std::filesystem::path& install_directory, std::string_view chosen,
                                           std::string_view digest, bool confirmed);

// {path, source "shared"} of the stored folder; otherwise, with an existing
// default base folder, the automatic default "<base>/Velmar" applied and
// marked `automatic`; otherwise nullopt.
Result<std::optional<nlohmann::json>> ensure_shared_folder_setting(
    store::WorkspaceStore& store, const std::filesystem::path& private_data_directory,
    const std::optional<std::filesystem::path>& default_base);

// Compact JSON with sorted keys, as hashed for digests; nullopt when the
// value cannot be serialised (invalid UTF-8 inside).
std::optional<std::string> canonical_json_text(const nlohmann::json& value);

// True when a lies inside b or is b (component-wise).
bool path_within(const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace velmar::files
