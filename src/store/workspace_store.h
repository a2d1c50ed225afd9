#pragma once
// The workspace database `workspace.sqlite3`: its schema, the two ways of
// opening it, the start-up work of a read-write open and the store's caches.
// The window application opens it read-write once and reaches it only
// through lock_workspace (workspace_lock.h); tool servers open it read-only.
#include <cstdint>
#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/error.h"
#include "store/sqlite.h"

namespace velmar::store {

// Called between two batches of a long operation on the store, outside any
// transaction: lets the other users of the workspace in
// (WorkspaceGuard::hand_over). A failure stops the operation, which then
// leaves the store alone.
using BetweenBatches = std::function<Result<void>()>;

inline constexpr std::string_view kWorkspaceFileName = "workspace.sqlite3";
inline constexpr int kWorkspaceSchemaVersion = 1;
inline constexpr std::string_view kWorkspaceNewer = "Workspace database is newer than this app; downgrade refused";

// Decoded payloads keyed by (kind or table name, id), bounded by the stored
// sealed bytes (64 MiB); entries are never evicted to make room.
struct PayloadCacheEntry {
  nlohmann::json document;
  uint64_t fingerprint = 0;
  size_t stored_length = 0;
};
struct PayloadCache {
  static constexpr size_t kLimit = 67'108'864;
  std::unordered_map<std::string, std::unordered_map<std::string, PayloadCacheEntry>> by_kind;
  size_t total = 0;
};

// A cached task summary. Never changed once made: a task written anew gets a
// new summary in its place, so whoever still holds the old one keeps reading
// it unchanged, with or without the workspace lock.
using SharedTaskSummary = std::shared_ptr<const nlohmann::json>;

// Trimmed task summaries (trim_run_snapshot) keyed by task id, bounded by
// their compact JSON length (16 MiB).
struct TaskSummaryEntry {
  SharedTaskSummary summary;
  uint64_t fingerprint = 0;
  size_t length = 0;
};
using TaskSummaryCache = std::unordered_map<std::string, TaskSummaryEntry>;
inline constexpr size_t kTaskSummaryCacheLimit = 16'777'216;

// The (id, fingerprint) list of the last full task read and the connection's
// change counters at that read.
struct TaskListCache {
  std::vector<std::pair<std::string, uint64_t>> rows;
  int64_t total_changes = 0;
  int64_t data_version = 0;
};

// The window's task deltas: epoch (new at every open), generation, and per
// task (fingerprint, generation of its last change).
struct TaskDeltaState {
  std::string epoch;
  uint64_t generation = 0;
  std::unordered_map<std::string, std::pair<uint64_t, uint64_t>> tasks;
};

// A backup restore preview kept between preview and restore by the database
// health subsystem; the store only holds it.
struct RestorePreview {
  std::string path;
  std::string token;
  nlohmann::json summary;
};

// An open workspace database with its caches. Movable, not copyable; not
// shared between threads without the workspace lock.
struct SearchIndexFile;

class WorkspaceStore {
 public:
  std::filesystem::path path;
  // The `search` index file's sealed layer and lock (search_index.h);
  // declared before the connection so that it outlives it.
  std::shared_ptr<SearchIndexFile> search_file;
  Connection connection;
  // The index file opened was kept from the last session (search_index.h).
  bool search_index_kept = false;
  bool read_only = false;
  TaskSummaryCache task_summaries;
  std::optional<TaskListCache> task_list;
  PayloadCache payload_cache;
  TaskDeltaState task_delta;
  std::optional<RestorePreview> restore_preview;
  // The usage report's projections of unchanged tasks (its own type).
  std::any usage_report_cache;
  // The conversation search's last walk of every conversation with its
  // facts, and the change counters it was taken at (its own type).
  std::any search_candidates;
  // The conversation search's tokenizer for snippets (its own type).
  std::any search_snippets;
  // The media library's per-project copy counts and bytes, and the change
  // counters they were taken at (its own type).
  std::any media_usage;
  // The phone's last state snapshot and what it was taken at (its own type).
  std::any phone_state;

  // Shorthands onto the connection.
  Result<void> exec(std::string_view sql) { return connection.exec(sql); }
  Result<Statement> prepare(std::string_view sql) { return connection.prepare(sql); }
  // The folder that holds the workspace file (the workspace root).
  std::filesystem::path root() const { return path.parent_path(); }
};

// Opens or creates the workspace read-write and runs the start-up work:
// busy timeout 10 s, version gate, pragmas (WAL, foreign keys, memory temp
// store, secure delete), schema on a new file, the history change log (its
// table, a new epoch, its lineage, and this connection's triggers that fill it: every
// writer of the workspace opens it here), the `search` index (its sealed
// file kept or made anew, search_index.h), the data key (created only when no sealed data exists), seeding,
// the one-time retitle migration, marking of interrupted work and clearing of
// staged import rows. Start start_search_index_rebuild (search_index.h)
// once the store is shared: it refills what the index file does not hold.
Result<WorkspaceStore> open_workspace_store(const std::filesystem::path& path);

// Opens an existing workspace read-only (tool-server modes): busy timeout
// only; no schema work, no `search` database, never creates a key.
Result<WorkspaceStore> open_workspace_store_read_only(const std::filesystem::path& path);

// Empties every cache, starts a new task epoch and drops the restore preview
// (after a backup restore replaced the records); a read-write store also
// starts a new epoch and lineage of the history change log, makes the log
// again where the new records came without one, and marks its search index
// incomplete until it is refilled.
void clear_store_caches(WorkspaceStore& store);

// The list form of one task document (drops the heavy members, sets
// `logs` [], `hasDiff`, `trimmed` true); waiting-approval tasks unchanged.
nlohmann::json trim_run_snapshot(nlohmann::json task);

// The title of an imported session: the first line of the first user
// message ("content" or "text") that is not blank and does not open with
// "[" or "<", white space collapsed, at most 70 characters and "…".
std::optional<std::string> title_from_first_user_message(const std::vector<nlohmann::json>& messages);
// The same title from one user message's text, or nothing when that text
// does not qualify (blank, or opening with "[" or "<"). White space is the
// Unicode White_Space property.
std::optional<std::string> title_from_user_text(std::string_view text);

// A random version-4 UUID, 36 lower-case characters.
using velmar::new_uuid;

// Every SQLite failure reaches callers as kStoreFailure.
inline Error map_store_error() { return Error(std::string(kStoreFailure)); }

// "PRAGMA <name>" through the statement cache, column 0 of row 0 as an
// integer; any failure gives 0. `name` must be a plain pragma name.
int64_t read_pragma_integer(WorkspaceStore& store, std::string_view name);

// Start-up steps of the read-write open (exposed for tests and for the
// database health subsystem, which may run them again after a repair).
Result<void> seed_workspace_defaults(WorkspaceStore& store);
Result<void> retitle_sessions_migration(WorkspaceStore& store);
Result<void> mark_interrupted_runs(WorkspaceStore& store);
Result<void> mark_interrupted_workflow_runs(WorkspaceStore& store);
Result<void> finish_interrupted_tool_installs(WorkspaceStore& store);
// Deletes the staged rows of every import job; the number deleted.
Result<int64_t> clear_all_staged(WorkspaceStore& store);

// The default providers seeded into a new workspace, in order, and the
// placeholder accounts of the two local providers.
struct DefaultProvider {
  std::string_view id;
  std::string_view name;
};
inline constexpr DefaultProvider kDefaultProviders[] = {
    {"openai", "OpenAI"}, {"anthropic", "Anthropic"}, {"lmstudio", "LM Studio"}, {"ollama", "Ollama"}};
inline constexpr std::string_view kPlaceholderAccounts[] = {"lmstudio-local", "ollama-local"};

}  // namespace velmar::store
