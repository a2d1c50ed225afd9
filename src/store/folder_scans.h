#pragma once
// The workspace's housekeeping folders recognised by name, type and age:
// stale repair manifests in the root, set-aside damaged copies and safety
// copies in backups/, old restore points in checkpoints/, and the orders of
// the lists built from them and of the sidebar's conversation list. The
// scans take entries in the order the file system gives them; only the
// sorts order.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velmar::store {

// A point in time or a span, whole seconds then nanoseconds.
struct FileTime {
  int64_t seconds = 0;
  uint32_t nanos = 0;
  auto operator<=>(const FileTime&) const = default;
};
struct FileAge {
  uint64_t seconds = 0;
  uint32_t nanos = 0;
  auto operator<=>(const FileAge&) const = default;
};

FileTime current_file_time();
// The modification time (symbolic links followed); nullopt when unreadable.
std::optional<FileTime> modified_time(const std::filesystem::path& path);
// now minus the path's modification time; nullopt when unreadable or when
// the time lies after now.
std::optional<FileAge> path_age(const std::filesystem::path& path, FileTime now);

// A folder listing read one entry at a time; a folder that cannot be opened
// lists nothing, an entry that cannot be read is skipped.
class FolderListing {
 public:
  explicit FolderListing(std::filesystem::path folder);
  // The next entry's name (UTF-8, invalid sequences replaced) and path.
  std::optional<std::pair<std::string, std::filesystem::path>> next();

 private:
  std::filesystem::path folder_;
  std::filesystem::directory_iterator it_;
  bool open_ = false;
};

inline constexpr std::string_view kStaleRepairPrefix = "workspace.repair-stale-";
inline constexpr std::string_view kDamagedCopyPrefix = "damaged-";
inline constexpr FileAge kOldRestorePointAge{2'592'000, 0};

// Names beginning with "workspace.repair-stale-", of any type.
std::optional<std::filesystem::path> next_stale_repair_manifest(FolderListing& listing);
// Folders (links followed) named "damaged-…" whose age is known.
std::optional<std::pair<FileAge, std::filesystem::path>> next_damaged_copy_folder(FolderListing& listing, FileTime now);
// Regular files (links not followed) named "workspace-<seconds>[-…].sqlite3".
std::optional<std::pair<uint64_t, std::filesystem::path>> next_workspace_backup_file(FolderListing& listing);
// Folders (links followed) whose `index` file, else the folder itself, was
// modified more than max_age ago.
std::optional<std::filesystem::path> next_old_directory(FolderListing& listing, FileTime now, FileAge max_age);

// The seconds of a safety-copy name, nullopt when it is none.
std::optional<uint64_t> safety_copy_number(std::string_view name);

// Stable sorts: damaged copies youngest first, safety copies newest first,
// conversation summaries by `at` (IEEE 754 total order) largest first.
void sort_damaged_copies(std::vector<std::pair<FileAge, std::filesystem::path>>& copies);
void sort_safety_copies(std::vector<std::pair<uint64_t, std::filesystem::path>>& copies);
void sort_conversations_newest_first(std::vector<nlohmann::json>& summaries);

}  // namespace velmar::store
