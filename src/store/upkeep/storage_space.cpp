/*
 * Works out which workspace folders can be given back, and measures them for a report or removes
 * them. Report and removal each build a new plan from the disk, so nothing is carried over from an
 * earlier report and a profile opened since then is left out. The plan only collects paths; its
 * callers take the sizes. A removal ends with a fresh report of what remains.
 */
#include "store/upkeep/storage_space.h"

#include <sys/stat.h>

#include "store/upkeep/browser_profiles.h"

namespace velmar::store {
namespace fs = std::filesystem;
namespace {

// Entries must be in lower case: only the name from the disk is folded before the comparison.
constexpr std::array<std::string_view, 7> kCacheFolderNames = {
    "cache", "code cache", "gpucache", "dawncache", "dawngraphitecache", "grshadercache", "cachestorage"};

bool is_cache_folder_name(std::string_view name) {
  for (std::string_view known : kCacheFolderNames) {
    if (known.size() != name.size()) continue;
    bool same = true;
    for (size_t i = 0; i < name.size() && same; ++i) {
      char c = name[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == known[i];
    }
    if (same) return true;
  }
  return false;
}

// Uses lstat, so a link to a folder counts as a link and is neither entered nor listed.
bool is_own_folder(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The profile bases, in order; each is looked into only when it is a real
// folder of the workspace.
constexpr std::string_view kPaneProfiles = "browser-pane/browser";
constexpr std::array<std::string_view, 2> kProfileBases = {kPaneProfiles, "browser"};

bool profile_in_use(std::string_view base, const fs::path& profile, const PaneInUse& pane_in_use) {
  if (base != kPaneProfiles) return browser_profile_in_use(profile);
  return !pane_in_use || pane_in_use(profile.filename().string());
}

}  // namespace

// A depth of 1 looks at the direct children only, since the call for their children gets 0 and
// returns. With 5, a cache folder five levels below the profile is found and one at the sixth is
// not.
void find_browser_cache_folders(const fs::path& folder, int depth, std::vector<fs::path>& found) {
  if (depth <= 0) return;
  for (const auto& entry : list_folder(folder)) {
    if (!is_own_folder(entry)) continue;
    if (is_cache_folder_name(entry.filename().native())) found.push_back(entry);
    else find_browser_cache_folders(entry, depth - 1, found);
  }
}

StoragePlan plan_storage_cleanup(const fs::path& root, WallClock::time_point now, const PaneInUse& pane_in_use) {
  // The fixed positions used below (0 caches, 1 backups, 2 restore points) must match the order of
  // kFreeableKinds.
  StoragePlan plan{FreeableList{kFreeableKinds[0], {}}, FreeableList{kFreeableKinds[1], {}},
                   FreeableList{kFreeableKinds[2], {}}};
  for (std::string_view base : kProfileBases) {
    if (!is_real_subfolder(root, base)) continue;
    for (const auto& profile : list_folder(root / base)) {
      if (!is_own_folder(profile) || profile_in_use(base, profile, pane_in_use)) continue;
      find_browser_cache_folders(profile, kBrowserCacheSearchDepth, plan[0].paths);
    }
  }
  if (is_real_subfolder(root, "backups")) {
    auto archives = list_automatic_backups(root / "backups");
    // Leaves out the first archive, which relies on the list coming newest first; the empty check
    // keeps begin() + 1 valid.
    if (!archives.empty()) plan[1].paths.assign(archives.begin() + 1, archives.end());
  }
  if (is_real_subfolder(root, "checkpoints"))
    plan[2].paths = list_old_directories(root / "checkpoints", now, kRestorePointAgeLimit);
  return plan;
}

nlohmann::json build_storage_report(const fs::path& root, WallClock::time_point now, const PaneInUse& pane_in_use) {
  nlohmann::json kinds = nlohmann::json::object();
  uint64_t freeable = 0;
  for (const auto& list : plan_storage_cleanup(root, now, pane_in_use)) {
    uint64_t bytes = 0;
    for (const auto& path : list.paths) bytes += measure_path_size(path);
    kinds[std::string(list.kind)] = {{"bytes", bytes}, {"items", list.paths.size()}};
    freeable += bytes;
  }
  return {{"kinds", std::move(kinds)}, {"freeable", freeable}, {"total", measure_path_size(root)}};
}

nlohmann::json free_storage(const fs::path& root, const PaneInUse& pane_in_use) {
  uint64_t freed = 0;
  for (const auto& list : plan_storage_cleanup(root, WallClock::now(), pane_in_use)) {
    for (const auto& path : list.paths) {
      const uint64_t before = measure_path_size(path);
      if (remove_path_tree(path)) {
        freed += before;
        continue;
      }
      // A failed removal may still have deleted part of the tree: 10 MiB before and 4 after count
      // as 6. The comparison keeps the unsigned difference from wrapping when the folder grew
      // meanwhile.
      const uint64_t after = measure_path_size(path);
      if (after < before) freed += before - after;
    }
  }
  return {{"freed", freed}, {"after", build_storage_report(root, WallClock::now(), pane_in_use)}};
}

Result<nlohmann::json> storage_space(const fs::path& root, std::string_view action, const PaneInUse& pane_in_use) {
  if (action == "usage") return build_storage_report(root, WallClock::now(), pane_in_use);
  if (action == "free") return free_storage(root, pane_in_use);
  return fail("Unsupported action");
}

}  // namespace velmar::store
