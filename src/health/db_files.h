#pragma once
// Helpers shared by the start-up gate, the repair copy, the backups and the
// restore: file digests, the fingerprint of the live database files, the
// read-only check connection, backup candidates, the online copy and
// temporary files that never replace anything.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/sqlite.h"

struct sqlite3;

namespace velmar::health {

inline constexpr std::string_view kRepairedFileName = "workspace.repaired.sqlite3";
inline constexpr std::string_view kRepairManifestName = "workspace.repair-ready";
inline constexpr std::string_view kBackupsFolder = "backups";
inline constexpr uint64_t kBackupSizeLimit = 2'147'483'648ULL;  // inclusive

// The twenty tables a workspace backup must carry, in checking order.
inline constexpr std::string_view kWorkspaceTables[] = {
    "providers", "accounts",    "models",      "agents",         "projects",       "settings",     "memory",
    "tasks",     "task_events", "agent_runs",  "model_usage",    "approvals",      "attachments",  "import_jobs",
    "source_imports", "source_records", "conversations", "messages", "organization", "staged"};

// SHA-256 of the file as 64 lower-case hex digits; "Cannot verify database files".
Result<std::string> sha256_file(const std::filesystem::path& path);

// The digest of root/name when it exists (required, or optional and not
// empty); nothing when absent or an empty optional file.
Result<std::optional<std::string>> database_file_state(const std::filesystem::path& root, std::string_view name,
                                                       bool required);

// {"database", "wal", "journal"} of the live workspace files.
Result<nlohmann::json> fingerprint_workspace_files(const std::filesystem::path& root);

// Read-only connection with a 10 s busy timeout.
Result<store::Connection> open_database_for_check(const std::filesystem::path& path);

// True when workspace.repaired.sqlite3-wal or -journal holds bytes.
bool repaired_copy_has_log(const std::filesystem::path& root);

// "workspace-*.sqlite3" / "workspace-*.zip" at least 10 bytes long.
bool is_backup_candidate_name(std::string_view name);

struct BackupCandidate {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  std::filesystem::path path;
};
// Candidates of root/backups, newest first (stable); regular files only when
// `regular_only`. A folder that cannot be listed gives nothing.
std::vector<BackupCandidate> list_backup_candidates(const std::filesystem::path& root, bool regular_only);

// "PRAGMA integrity_check": every row's first column.
Result<std::vector<std::string>> integrity_rows(store::Connection& connection, std::string_view pragma);

// Online copy of source "main" into destination "main": 256 pages a step, a
// 1 ms pause between steps. A source that stays busy or locked past
// `busy_limit_ms` ends the copy. begin_error / step_error name the failures.
Result<void> online_copy(sqlite3* source, sqlite3* destination, std::string_view begin_error,
                         std::string_view step_error, int busy_limit_ms = 30'000, int pages_per_step = 256);

// A new, exclusively created ".tmpXXXXXX" file (0600) in `folder`.
Result<std::filesystem::path> create_temp_file(const std::filesystem::path& folder, std::string_view error);

// Renames without ever replacing an existing file.
bool rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes the bytes in one whole-file write (create or truncate) and syncs.
bool write_whole_file(const std::filesystem::path& path, std::string_view bytes);

// A private 0700 folder under `parent` (".work-XXXXXX"); removed by the guard.
class TempFolder {
 public:
  static Result<TempFolder> create(const std::filesystem::path& parent, std::string_view error);
  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// A table or column name as a quoted SQL identifier.
std::string quote_identifier(std::string_view name);

}  // namespace velmar::health
