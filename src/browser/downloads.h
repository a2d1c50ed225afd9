#pragma once
// The one folder that browser downloads land in: its setting
// (`browser-downloads`), the window's `browser_downloads` command, and the
// free, safe file name each pane download gets there.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::browser {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// `$XDG_DOWNLOAD_DIR` when it is absolute, else `$HOME/Downloads`, with `Velmar`.
fs::path default_downloads_folder();

// The setting's absolute `path`, else the default. Also remembered for the
// pane's download handler, which runs on the window thread and never waits
// for the store.
fs::path browser_downloads_folder(store::WorkspaceStore& store);

// The folder last read or set through the store, else the default.
fs::path remembered_downloads_folder();

// The body of `browser_downloads`: "get", "set" (payload `path`).
Result<Json> run_browser_downloads(store::WorkspaceStore& store, std::string_view action, const Json& payload);

// The file name kept of a proposed download name: its last piece after "/"
// or "\\"; "download" for an empty, "." or "..", or not valid text.
std::string safe_download_name(std::string_view proposed);

// A destination in `folder` that does not exist yet: the name, then
// "stem (2).ext" up to 999, then a name with a random suffix (never an
// existing file).
fs::path free_download_path(const fs::path& folder, std::string_view name);

// The destination of a pane download: the remembered folder (created) and a
// free safe name; none when the folder cannot be made.
std::optional<fs::path> decide_download_destination(std::string_view proposed);

}  // namespace velmar::browser
