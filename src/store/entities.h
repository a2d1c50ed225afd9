#pragma once
// Entity records: the fifteen generic id-keyed tables of the workspace, each
// row an id and one sealed JSON document. All functions take the open store
// (under the workspace lock in the window application).
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::store {

enum class EntityKind {
  providers, accounts, models, agents, projects, settings, memory, tasks, task_events,
  agent_runs, model_usage, approvals, attachments, import_jobs, source_imports,
};
// The table name of a kind ("task_events").
std::string_view entity_kind_name(EntityKind kind);
// The kind of a table name; "Unknown entity type" for any other text.
Result<EntityKind> check_entity_kind(std::string_view text);
// True for the kinds with full-text entries: tasks, projects, agents, memory.
bool is_indexed_kind(std::string_view kind);

inline constexpr size_t kMaxRecordIdBytes = 199;
inline constexpr size_t kMaxSealedRecordBytes = 16'777'216;

// One row of an entity table: its id and its decoded document.
struct EntityRecord {
  std::string id;
  nlohmann::json payload;
};

// Settings record ids: fixed ones and "<family>:<id>" ones.
namespace settings_key {
inline constexpr std::string_view routing = "routing";
inline constexpr std::string_view todos = "todos";
inline constexpr std::string_view mobile_access = "mobile-access";
inline constexpr std::string_view seed_complete = "seed-complete";
inline constexpr std::string_view placeholder_accounts_dropped = "placeholder-accounts-dropped";
inline constexpr std::string_view local_preferences = "local-preferences";
inline constexpr std::string_view sessions_retitled = "migration:sessions-retitled";
// "<family>:<id>", e.g. joined("schedule", id) -> "schedule:<id>".
std::string joined(std::string_view family, std::string_view id);
// True when `key` is "<family>:" followed by something (or nothing).
bool has_family(std::string_view key, std::string_view family);
}  // namespace settings_key

// The decoded document, or nullopt when no row has that id.
Result<std::optional<nlohmann::json>> read_entity(WorkspaceStore& store, std::string_view kind, std::string_view id);
Result<std::optional<nlohmann::json>> read_entity(WorkspaceStore& store, EntityKind kind, std::string_view id);

// Every document of the kind, in rowid (insertion) order.
Result<std::vector<nlohmann::json>> list_entities(WorkspaceStore& store, std::string_view kind);
Result<std::vector<nlohmann::json>> list_entities(WorkspaceStore& store, EntityKind kind);

// Inserts or replaces the record with the document's `id` (1 to 199 bytes).
// Sealed form over 16 MiB: "Record too large". Indexed kinds write row and
// full-text slot together in the savepoint `entity_write`. Projects get their
// `workSlug` fixed by the store. Nests inside an open transaction/savepoint.
Result<void> write_entity(WorkspaceStore& store, std::string_view kind, const nlohmann::json& document);
Result<void> write_entity(WorkspaceStore& store, EntityKind kind, const nlohmann::json& document);

// Decodes stored bytes through the payload cache under (table, id).
Result<nlohmann::json> decode_entity_payload(WorkspaceStore& store, std::string_view table, std::string_view id,
                                             std::string_view stored);

// Deletes a settings record (none deleted is not an error).
Result<void> delete_setting(WorkspaceStore& store, std::string_view id);
// Deletes a memory record and its full-text slot ("Cannot delete note",
// "Cannot update note search").
Result<void> delete_memory_note(WorkspaceStore& store, std::string_view id);

// Row-level operations (the kind must already be checked).
Result<int64_t> upsert_entity_row(WorkspaceStore& store, std::string_view kind, std::string_view id,
                                  std::string_view sealed);
// The body run inside SAVEPOINT entity_write: upsert, index, RELEASE.
Result<void> write_indexed_entity_row(WorkspaceStore& store, std::string_view kind, std::string_view id,
                                      std::string_view sealed, const nlohmann::json& document);

struct RowidBatchRow {
  int64_t rowid = 0;
  std::string text;     // the id, or the conversation id for messages
  std::string payload;  // sealed bytes
};
// Runs "SELECT rowid,<text>,payload FROM <table> WHERE rowid>?1 ORDER BY rowid
// LIMIT ?2" with the cursor and limit; all rows or none.
Result<std::vector<RowidBatchRow>> read_rowid_batch(WorkspaceStore& store, std::string_view sql, int64_t cursor,
                                                    int64_t limit);

// ---- Transactions and savepoints ------------------------------------------
// Multi-record writes run inside a named savepoint (nests inside an open
// transaction) or a BEGIN IMMEDIATE transaction. A failed body (an error
// value or an exception) is rolled back; a failed rollback is followed by a
// quick integrity check. Savepoint names are plain identifiers.
Result<void> begin_savepoint(WorkspaceStore& store, std::string_view name);
Result<void> release_savepoint(WorkspaceStore& store, std::string_view name);
// ROLLBACK TO name; RELEASE name.
Result<void> rollback_savepoint(WorkspaceStore& store, std::string_view name);
Result<void> begin_immediate(WorkspaceStore& store);
Result<void> commit_transaction(WorkspaceStore& store);
Result<void> rollback_transaction(WorkspaceStore& store);
// "PRAGMA quick_check" after a failed rollback: its message, or success when "ok".
Result<void> quick_check_after_failure(WorkspaceStore& store);

namespace detail {
// Outside a transaction the scope also takes the write lock first (BEGIN
// IMMEDIATE), so a body that reads and then writes waits for other writers
// instead of failing on a stale snapshot. Returns whether it began one.
Result<bool> open_savepoint_scope(WorkspaceStore& store, std::string_view name);
Result<void> close_savepoint_scope(WorkspaceStore& store, std::string_view name, bool began);
Result<void> abort_savepoint_scope(WorkspaceStore& store, std::string_view name, bool began);
}  // namespace detail

// with_savepoint(store, "prepare_run", [&]() -> Result<T> { ... }): runs the
// body inside SAVEPOINT name; releases on success, rolls back on failure.
// Nests inside an open transaction or savepoint.
template <typename F>
auto with_savepoint(WorkspaceStore& store, std::string_view name, F&& body) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  auto began = detail::open_savepoint_scope(store, name);
  if (!began) return R(std::unexpected(began.error()));
  try {
    R result = body();
    if (result) {
      if (auto closed = detail::close_savepoint_scope(store, name, *began); !closed) {
        (void)detail::abort_savepoint_scope(store, name, *began);
        return R(std::unexpected(closed.error()));
      }
      return result;
    }
    if (!detail::abort_savepoint_scope(store, name, *began)) {
      if (auto checked = quick_check_after_failure(store); !checked) return R(std::unexpected(checked.error()));
      return R(std::unexpected(map_store_error()));
    }
    return result;
  } catch (...) {
    (void)detail::abort_savepoint_scope(store, name, *began);
    throw;
  }
}

// with_transaction(store, fn): BEGIN IMMEDIATE, body, COMMIT; ROLLBACK on
// failure. Must not be called inside an open transaction.
template <typename F>
auto with_transaction(WorkspaceStore& store, F&& body) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (auto begun = begin_immediate(store); !begun) return R(std::unexpected(begun.error()));
  try {
    R result = body();
    if (result) {
      if (auto committed = commit_transaction(store); !committed) {
        (void)rollback_transaction(store);
        return R(std::unexpected(committed.error()));
      }
      return result;
    }
    if (!rollback_transaction(store)) {
      if (auto checked = quick_check_after_failure(store); !checked) return R(std::unexpected(checked.error()));
    }
    return result;
  } catch (...) {
    (void)rollback_transaction(store);
    throw;
  }
}

namespace detail {
// Sets "PRAGMA synchronous=NORMAL" on a WAL connection and gives the setting
// it replaced; nullopt (nothing changed) when the file is not in WAL mode.
Result<std::optional<int64_t>> relax_commit_sync(WorkspaceStore& store);
Result<void> restore_commit_sync(WorkspaceStore& store, std::optional<int64_t> previous);
}  // namespace detail

// with_unflushed_commits(store, fn): the commits made inside the body do not
// wait for the disk. They survive a crash of the program and never leave the
// file inconsistent, but a power cut may take back the latest of them, until
// the next commit that does wait (any other) flushes them with its own. For
// writes that are thrown away or redone when they are lost. Outside a
// transaction only, under the workspace lock throughout.
template <typename F>
auto with_unflushed_commits(WorkspaceStore& store, F&& body) -> std::invoke_result_t<F> {
  using R = std::invoke_result_t<F>;
  if (!store.connection.autocommit()) return body();
  auto previous = detail::relax_commit_sync(store);
  if (!previous) return R(std::unexpected(previous.error()));
  std::optional<R> result;
  try {
    result.emplace(body());
  } catch (...) {
    (void)detail::restore_commit_sync(store, *previous);
    throw;
  }
  if (auto restored = detail::restore_commit_sync(store, *previous); !restored)
    return R(std::unexpected(restored.error()));
  return std::move(*result);
}

}  // namespace velmar::store
