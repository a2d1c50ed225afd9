#pragma once
// File-system helpers of the workspace's housekeeping: sizes that never
// follow symbolic links, ages from modification times, removal that never
// reaches through a link, and the scans of the few folders whose entries the
// housekeeping recognises by name, type and age. None of them takes the
// workspace lock; none of them fails: unreadable entries count as empty or
// are left out.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace velmar::store {

using WallClock = std::chrono::system_clock;
// An age: the time elapsed since a modification, to the nanosecond.
using FileAge = std::chrono::nanoseconds;

// Apparent size in bytes: a regular file counts its length, a symbolic link
// 0 (never followed), a folder the sum over the entries that can be read; a
// path whose metadata or listing cannot be read counts 0.
uint64_t measure_path_size(const std::filesystem::path& path);

// now minus the path's modification time (links followed); nothing when the
// time cannot be read or lies after now.
std::optional<FileAge> path_age(const std::filesystem::path& path, WallClock::time_point now);
// True when the age is strictly more than the limit (an age equal to the
// limit is not older).
inline bool older_than(const std::optional<FileAge>& age, std::chrono::seconds limit) {
  return age && *age > limit;
}

// Removes the path: a folder with everything in it, never following a link
// inside it; a link (at the top too) is removed itself, never its target;
// anything else is unlinked. Best effort: what can be removed is removed.
// True when the path is gone afterwards.
bool remove_path_tree(const std::filesystem::path& path);

// True when every component of `relative` below `root` is a real folder (no
// link), so that what lies inside it lies inside the workspace.
bool is_real_subfolder(const std::filesystem::path& root, const std::filesystem::path& relative);

// The entries of a folder, in listing order, as full paths; empty when the
// folder cannot be listed. "." and ".." are left out.
std::vector<std::filesystem::path> list_folder(const std::filesystem::path& folder);

// Restore-point folders of `folder` (links followed to decide) whose `index`
// file, or the folder itself when `index` cannot be read, is older than the
// limit; listing order.
std::vector<std::filesystem::path> list_old_directories(const std::filesystem::path& folder, WallClock::time_point now,
                                                        std::chrono::seconds limit);

// Entries of `backups` named "damaged-…" that are folders (links followed)
// with a known age; listing order.
std::vector<std::pair<FileAge, std::filesystem::path>> list_damaged_database_folders(
    const std::filesystem::path& backups, WallClock::time_point now);

// Entries of the root named "workspace.repair-stale-…" (any type).
std::vector<std::filesystem::path> list_stale_repair_manifests(const std::filesystem::path& root);

// The age key of a safety copy's file name ("workspace-<n>[-…].sqlite3" with
// n an unsigned 64-bit decimal, optionally "+"-prefixed); nothing otherwise.
std::optional<uint64_t> safety_copy_age_key(std::string_view name);
// (age key, path) of the regular files (not links) of `backups` whose names
// are safety copies; listing order.
std::vector<std::pair<uint64_t, std::filesystem::path>> list_safety_copies(const std::filesystem::path& backups);

// The automatic backup archives ("workspace-auto-….zip", regular files) of
// `backups`, newest first by modification time (equal times: greater path
// first); empty when the folder is missing.
std::vector<std::filesystem::path> list_automatic_backups(const std::filesystem::path& backups);

// Stable orders of the scans' results: damaged copies youngest first, safety
// copies newest first (equal keys keep their listing order).
void sort_damaged_copies(std::vector<std::pair<FileAge, std::filesystem::path>>& copies);
void sort_safety_copies(std::vector<std::pair<uint64_t, std::filesystem::path>>& copies);

}  // namespace velmar::store
