#pragma once
// Where the workspace folder's disk space goes and what can be given back
// without losing anything the user needs: caches of browser profiles that
// are not running, automatic backups older than the newest one, and restore
// points untouched for 30 days. Touches only the file system; no lock.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/upkeep/folder_scans.h"

namespace velmar::store {

inline constexpr std::chrono::seconds kRestorePointAgeLimit{2'592'000};
inline constexpr int kBrowserCacheSearchDepth = 5;
inline constexpr std::array<std::string_view, 3> kFreeableKinds = {"browserCaches", "oldBackups", "oldRestorePoints"};

struct FreeableList {
  std::string_view kind;  // one of kFreeableKinds
  std::vector<std::filesystem::path> paths;
};
using StoragePlan = std::array<FreeableList, 3>;

// Appends the cache folders (Cache, Code Cache, GPUCache, DawnCache,
// DawnGraphiteCache, GrShaderCache, CacheStorage, any ASCII case) found at
// most `depth` folder levels below `folder`; links are never entered and a
// found cache folder is not searched further.
void find_browser_cache_folders(const std::filesystem::path& folder, int depth,
                                std::vector<std::filesystem::path>& found);

// Whether the browser pane of the agent (profile folder name) is open. The
// pane's engine writes no DevToolsActivePort and the pane registry lives
// above the store, so the caller answers; without an answer every pane
// profile counts as in use.
using PaneInUse = std::function<bool(const std::string& agent_id)>;

// The three freeable lists of the workspace root at `now`, in kFreeableKinds
// order. Only real folders of the workspace are looked into: a profile,
// `backups` or `checkpoints` reached through a link is left out. A profile of
// `browser-pane/browser` is in use when `pane_in_use` says so, one of
// `browser` when its DevToolsActivePort names a port that answers.
StoragePlan plan_storage_cleanup(const std::filesystem::path& root, WallClock::time_point now,
                                 const PaneInUse& pane_in_use);

// {kinds: {<kind>: {bytes, items}}, freeable, total}.
nlohmann::json build_storage_report(const std::filesystem::path& root, WallClock::time_point now,
                                    const PaneInUse& pane_in_use);

// Removes everything the plan lists; {freed, after: report}. `freed` counts
// only the bytes that really disappeared.
nlohmann::json free_storage(const std::filesystem::path& root, const PaneInUse& pane_in_use);

// The window command's body: "usage" or "free"; else "Unsupported action".
Result<nlohmann::json> storage_space(const std::filesystem::path& root, std::string_view action,
                                     const PaneInUse& pane_in_use);

}  // namespace velmar::store
