#pragma once
// Restore points of work folders: git commits of a folder's content, kept in
// a private bare storage under `<data>/checkpoints/<key>`, never in the work
// folder. The user's own repository, index, hooks and configuration are
// never touched. Every git call runs as a child process with a deadline in a
// process group of its own (platform/process.h), or, within one operation, in
// that of the one shell that starts the operation's calls (checkpoint_internal.h).
//
// `data` is always the workspace root; `folder` the work folder.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::workfolders {

namespace fs = std::filesystem;

// Which git-ignored files a restore point holds.
struct Coverage {
  std::uint64_t included = 0;  // ignored files included
  std::uint64_t bytes = 0;     // their total size
  // Ignored files that qualified but were left out: (path, reason), reason one
  // of "file-limit", "file-count", "total-limit"; ascending byte order of path.
  std::vector<std::pair<std::string, std::string>> omitted;
  bool operator==(const Coverage&) const = default;
};

// One changed path: git's --name-status letter (A, M, D, T, ...) and the path
// relative to the folder.
struct Change {
  std::string status;
  std::string path;
  bool operator==(const Change&) const = default;
};

struct FolderChanges {
  std::vector<Change> changes;
  std::string diff;  // at most 204,800 bytes plus the truncation marker
};

struct AppliedWorkCopy {
  std::size_t applied = 0;
  std::string safety_point;  // commit id of the restore point taken first
};

// Fixed limits.
inline constexpr std::uint64_t kIgnoredFileLimit = 8'388'608;
inline constexpr std::uint64_t kIgnoredFileCount = 5'000;
inline constexpr std::uint64_t kIgnoredTotalLimit = 67'108'864;
inline constexpr std::size_t kDiffLimit = 204'800;
inline constexpr std::string_view kDiffTruncatedMarker = "\n\u2026 diff truncated \u2026\n";
// Deadline of one git call; a git that hangs is killed with its group.
inline constexpr std::chrono::milliseconds kRestoreGitTimeout = std::chrono::minutes(10);

// ---- Storage and git runner ----------------------------------------------

// True for exactly 40 hexadecimal characters (either case).
bool is_restore_point_id(std::string_view id);

// `<data>/checkpoints/<24 hex>`: the first 24 hex digits of the SHA-256 of
// the folder's path text. The case of the path is kept (Linux file systems
// tell case apart), and the path is resolved first when it exists, so two
// spellings of one folder share a storage and two folders never do.
fs::path restore_point_dir(const fs::path& data, const fs::path& folder);

// `<storage>/coverage/<id>.json`; "Invalid restore point" for a bad id.
Result<fs::path> coverage_file_path(const fs::path& data, const fs::path& folder, std::string_view id);

// The private index of a work copy: its path with the extension "index".
fs::path work_copy_index_path(const fs::path& work_copy);

struct GitCall {
  std::vector<std::string> args;
  bool literal_pathspecs = false;  // GIT_LITERAL_PATHSPECS=1
  std::string input;               // standard input (paths for --stdin or --pathspec-from-file=-)
  std::chrono::milliseconds timeout = kRestoreGitTimeout;
};

// Runs one git command on the storage of `key_folder` with `work_tree` as
// work tree and an optional private index; answers standard output as text.
Result<std::string> run_restore_git(const fs::path& data, const fs::path& key_folder, const fs::path& work_tree,
                                    const std::optional<fs::path>& index, const GitCall& call);
Result<std::string> run_restore_git(const fs::path& data, const fs::path& key_folder, const fs::path& work_tree,
                                    const std::optional<fs::path>& index, std::vector<std::string> args);

// Takes a restore point of `folder`; answers its 40-hex commit id.
Result<std::string> create_restore_point(const fs::path& data, const fs::path& folder, const std::string& message);

// Nothing when `id` names a commit whose tree exists in the folder's storage.
Result<void> check_restore_point(const fs::path& data, const fs::path& folder, std::string_view id);

// Storage compaction (started in the background after each restore point):
// `git gc --no-prune` once more than 400 loose objects piled up (counted in
// the storage's objects/ folders, as `git count-objects` does).
void compact_restore_points(const fs::path& data, const fs::path& folder);
// Blocks until no compaction runs (restore-point creation waits the same way).
void wait_for_restore_point_compaction();

// ---- Staging and coverage ------------------------------------------------

// Stages `work_tree` into the storage of `key_folder` (private index when
// given, else the storage's default index), including small text-like
// ignored files within the limits; answers the Coverage record.
Result<Coverage> stage_folder_in_restore_index(const fs::path& data, const fs::path& key_folder,
                                               const fs::path& work_tree, const std::optional<fs::path>& index);

// The acceptance test of an ignored candidate path: true when it may be
// included (plain, text-like extension, no secret-like or excluded names).
bool is_secret_like_file(std::string_view relative);

// Appends nested repositories without commits under `folder` (relative to
// `root`, "/" separators); never fails.
void find_nested_git_repos(const fs::path& root, const fs::path& folder, int depth, std::vector<std::string>& list);

// The compact JSON of a Coverage file: {"included":n,"bytes":n,"omitted":[[p,r],...]}.
Result<std::string> write_coverage_json(const Coverage& coverage);
// Parses a Coverage file's text (object or [included, bytes, omitted] form).
Result<Coverage> parse_coverage_json(std::string_view text);
// A missing Coverage file reads as empty coverage.
Result<Coverage> read_restore_point_coverage(const fs::path& data, const fs::path& folder, std::string_view id);
// {includedIgnored, includedIgnoredBytes, omittedCount, omitted:[{path,reason}] (first 100)}
Result<nlohmann::json> restore_point_coverage_summary(const fs::path& data, const fs::path& folder,
                                                      std::string_view id);

// ---- Changes of a run ----------------------------------------------------

// Compares the folder itself with the restore point.
Result<FolderChanges> diff_folder_against_restore_point(const fs::path& data, const fs::path& folder,
                                                        std::string_view id);
// Compares a run's work copy with the folder's restore point.
Result<FolderChanges> diff_work_copy_against_restore_point(const fs::path& data, const fs::path& folder,
                                                           std::string_view id, const fs::path& work_copy);
// Parses `--name-status` output, dropping excluded paths (and folder entries
// that hold an excluded path).
std::vector<Change> list_restore_point_changes(std::string_view output, const std::vector<std::string>& exclusions);
// The diff text of the changes, at most 204,800 bytes plus the marker.
Result<std::string> diff_restore_point_files(const fs::path& data, const fs::path& key_folder,
                                             const fs::path& work_tree, const std::optional<fs::path>& index,
                                             std::string_view id, const std::vector<std::string>& exclusions);
// Cuts text to at most `limit` bytes at a UTF-8 character boundary.
std::string cut_at_char_boundary(std::string text, std::size_t limit);

// ---- Revert and work copies ----------------------------------------------

// Reverts the folder to the restore point; answers the number of changed
// paths handled. Every path is checked before anything changes.
Result<std::size_t> revert_folder_to_restore_point(const fs::path& data, const fs::path& folder, std::string_view id);
// Fills a new work copy folder with the restore point's files.
Result<void> create_work_copy(const fs::path& data, const fs::path& folder, std::string_view id,
                              const fs::path& work_copy);
// Applies a run's work copy to the folder behind a safety restore point;
// refuses links out, protected names are skipped, conflicts refuse all.
Result<AppliedWorkCopy> apply_work_copy_with_safety_point(const fs::path& data, const fs::path& folder,
                                                          std::string_view id, const fs::path& work_copy);
// Removes a work copy and its private index; never fails, never follows links.
void remove_restore_index(const fs::path& work_copy);

}  // namespace velmar::workfolders
