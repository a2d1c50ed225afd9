#pragma once
// A project's media library: private copies of pictures and videos under
// <root>/promotion-media/assets, each described by one "promotion-asset"
// record in `attachments`. Copies enter through the file dialog, dropped
// paths and bytes, a run's chat attachments and media jobs, and leave only
// through a removal that nothing refers to any more. Every record write of
// a copy and every removal run inside the savepoint promotion_media_write,
// which re-checks the project's limits, so two copies racing for the last
// place cannot both be kept.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "store/workspace_store.h"

namespace velmar::media {

using Json = nlohmann::json;
namespace fs = std::filesystem;

inline constexpr std::string_view kAssetKind = "promotion-asset";
inline constexpr std::string_view kSavepoint = "promotion_media_write";
inline constexpr uint64_t kMaxFileBytes = 536'870'912;
inline constexpr size_t kMaxProjectFiles = 500;
inline constexpr uint64_t kMaxProjectBytes = 2'147'483'648ULL;
inline constexpr size_t kMaxImportPaths = 20;
inline constexpr size_t kMaxDropBase64 = 22'369'624;
inline constexpr size_t kMaxDropBytes = 16'777'216;
inline constexpr size_t kMaxDropName = 240;

inline constexpr std::string_view kNoProject = "Choose an existing project";
inline constexpr std::string_view kWrongType = "Choose a JPG, PNG, WebP, MP4, MOV or WebM file";
inline constexpr std::string_view kTooLarge = "Media file must be non-empty and no larger than 512 MB";
inline constexpr std::string_view kLibraryFull =
    "Project media library reached its limit (500 files / 2 GB). Export and remove unused copies first";
inline constexpr std::string_view kOutsideLibrary = "Media asset is outside its library";
inline constexpr std::string_view kInUse =
    "This copy is used by a post or active task; keep it until those references are removed";

// <root>/promotion-media/assets and <root>/promotion-media/imports.
fs::path assets_folder(const fs::path& root);
fs::path imports_folder(const fs::path& root);

// "image" or "video" for an accepted extension (jpg, jpeg, png, webp; mp4,
// mov, webm, compared after ASCII lower-casing), with the lower-cased
// extension; nothing for any other name.
struct MediaType {
  std::string type;
  std::string extension;
};
std::optional<MediaType> media_type_of(const fs::path& path);

// Runs `work` inside the savepoint promotion_media_write with its messages.
Result<void> in_media_savepoint(store::WorkspaceStore& store, const std::function<Result<void>()>& work);

// The project's copies (at most 500) in stored order. The caller holds the lock.
Result<std::vector<Json>> list_project_media_assets(store::WorkspaceStore& store, std::string_view project_id);
// Nothing when `project_id` names a `projects` record. The caller holds the lock.
Result<void> check_existing_project(store::WorkspaceStore& store, std::string_view project_id);

// Copies one file into the project's library as a new record.
Result<Json> copy_media_into_library(const health::WorkspaceServices& services, std::string_view project_id,
                                     const fs::path& source, const std::optional<std::string>& run_id);
// 1 to 20 absolute paths, all checked before the first copy.
Result<Json> import_local_media_files(const health::WorkspaceServices& services, std::string_view project_id,
                                      const std::vector<std::string>& paths);
// Bytes dropped from the browser, Base64-encoded, under their file name.
Result<Json> import_dropped_media_bytes(const health::WorkspaceServices& services, std::string_view project_id,
                                        std::string_view name, std::string_view base64_text);
// A run's chat attachments of an accepted type, marked `chatMedia`.
Result<Json> import_chat_media_to_library(const health::WorkspaceServices& services, std::string_view project_id,
                                          std::string_view run_id, const std::vector<fs::path>& paths);

// The canonical path of the record's file, proved to lie in the library.
Result<fs::path> resolve_media_asset_path(const fs::path& root, const Json& record);

// Removes a copy nothing refers to; the file comes back when the record
// cannot be deleted.
Result<void> remove_media_copy(const health::WorkspaceServices& services, std::string_view id);

// Copies the file to `destination` (chosen by the user), never onto itself
// and never over a file that is there already unless `destination` is that
// file's chosen name (the save dialog asked about replacing it).
Result<Json> export_media_copy(const fs::path& resolved, const fs::path& destination);

// The display name cleaned (control characters and / \ : * ? " < > | left
// out, at most 80 characters, trimmed); empty when nothing is left.
std::string clean_media_name(std::string_view name);
// {id, name} after the record's `name` is set.
Result<Json> rename_media_asset(const health::WorkspaceServices& services, std::string_view id,
                                std::string_view name);

}  // namespace velmar::media
