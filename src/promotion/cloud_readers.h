#pragma once
// The readers of what the cloud drives answer and of the identifiers that
// name their items: pure functions with hard limits, so they can be fuzzed
// alone. A listed item becomes an entry only when it is a folder or a photo
// or video with a plain name; identifiers keep to a small charset, so none
// can change the address of a request.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::promotion {

inline constexpr size_t kMaxCloudIdentifier = 500;
inline constexpr size_t kMaxDropboxPath = 1800;
inline constexpr size_t kMaxCloudCursor = 8000;
inline constexpr uint64_t kMaxCloudFileBytes = 536'870'912;
inline constexpr std::string_view kGraphHost = "graph.microsoft.com";

// The text when it is 1 to 500 bytes of ASCII letters, digits, "-", "_",
// "!" and "."; else "Invalid cloud file identifier".
Result<std::string> check_cloud_identifier(std::string_view text);
// An absolute Dropbox path without trailing slashes, lower-cased ("" is the
// root); else "Use an absolute Dropbox folder path".
Result<std::string> normalize_dropbox_path(std::string_view text);
// True when `path` is `root` or lies below it (both normalized).
bool dropbox_path_within(std::string_view root, std::string_view path);

// True when the name ends in the extension of a photo or video (any case).
bool is_cloud_media_name(std::string_view name);
// {id, name, folder, bytes} of one listed item of "dropbox", "drive" or
// "onedrive"; none for anything that is not a folder or a photo or video.
std::optional<nlohmann::json> cloud_entry_of_item(std::string_view service, const nlohmann::json& item);
// True when the item's metadata says it is a folder.
bool cloud_item_is_folder(std::string_view service, const nlohmann::json& item);

// The `$skiptoken` of a Graph next-page link, only when the link is https
// on the Graph host itself; none otherwise.
std::optional<std::string> graph_next_cursor(std::string_view next_link);

// The announced size: a non-negative integer, or decimal digits with an
// optional leading "+"; none otherwise.
std::optional<uint64_t> cloud_size_of(const nlohmann::json& size);
// True for a plain file name: one path component, no "/", "\" or ":".
bool is_plain_cloud_file_name(std::string_view name);
// {"path": ...} as JSON text with every character outside ASCII written
// as \u escapes (an HTTP header carries it).
std::string dropbox_api_arg(std::string_view path);

}  // namespace velmar::promotion
