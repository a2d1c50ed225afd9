/*
 * Stores and reads the workspace's records, each a row with an id and a sealed JSON document in a
 * table named after its kind. A write checks the kind and id, seals the document and upserts the
 * row, adding the search entry for indexed kinds; a read fetches the sealed bytes and decodes them
 * through the store's payload cache. Table names are joined into the SQL text, so a kind must pass
 * check_entity_kind before it reaches the row-level functions. The rest supplies the savepoint,
 * transaction and sync steps that the header's with_ templates put in order.
 */
#include "store/entities.h"

#include <array>
#include <charconv>
#include <unordered_set>

#include "store/data_key.h"
#include "store/fingerprint.h"
#include "store/search_index.h"
#include "store/work_slug.h"

namespace velmar::store {

namespace {

// Indexed by the value of EntityKind, so both lists must keep the same order: task_events is value
// 8 in the enum and entry 8 here. The texts are also the table names.
constexpr std::array<std::string_view, 15> kKindNames = {
    "providers", "accounts", "models",    "agents",      "projects",    "settings",    "memory",        "tasks",
    "task_events", "agent_runs", "model_usage", "approvals", "attachments", "import_jobs", "source_imports"};


// Savepoint names cannot be bound as parameters and go into the SQL unquoted, so only ASCII
// letters, digits and underscores pass, with no digit first: "run_2" is accepted, "2run" and "a;b"
// are not.
bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

// Keeps cache.total equal to the sum of the stored lengths. The subtraction comes first because
// erasing invalidates the iterator.
void drop_cache_entry(PayloadCache& cache, std::unordered_map<std::string, PayloadCacheEntry>& kind_map,
                      std::unordered_map<std::string, PayloadCacheEntry>::iterator entry) {
  cache.total -= entry->second.stored_length;
  kind_map.erase(entry);
}

}  // namespace

std::string_view entity_kind_name(EntityKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// The match is exact, including case.
Result<EntityKind> check_entity_kind(std::string_view text) {
  for (size_t i = 0; i < kKindNames.size(); ++i)
    if (kKindNames[i] == text) return static_cast<EntityKind>(i);
  return fail("Unknown entity type");
}

// Decides whether write_entity takes the savepoint path with a search entry or the single upsert.
bool is_indexed_kind(std::string_view kind) {
  return kind == "tasks" || kind == "projects" || kind == "agents" || kind == "memory";
}

namespace settings_key {
std::string joined(std::string_view family, std::string_view id) {
  std::string out(family);
  out += ':';
  out += id;
  return out;
}
bool has_family(std::string_view key, std::string_view family) {
  // The size test keeps key[family.size()] in range. For the family "schedule", the keys
  // "schedule:7" and "schedule:" match, while "schedules:7" fails because its character 8 is "s".
  return key.size() > family.size() && key.substr(0, family.size()) == family && key[family.size()] == ':';
}
}  // namespace settings_key

// Cache entries are checked against a fingerprint of the sealed bytes. Sealing draws a new nonce
// each time, so even an unchanged document gets new bytes when rewritten, and writers need not
// touch the cache.
Result<nlohmann::json> decode_entity_payload(WorkspaceStore& store, std::string_view table, std::string_view id,
                                             std::string_view stored) {
  uint64_t fingerprint = payload_fingerprint(stored);
  auto& cache = store.payload_cache;
  auto& kind_map = cache.by_kind[std::string(table)];
  auto entry = kind_map.find(std::string(id));
  if (entry != kind_map.end() && entry->second.fingerprint == fingerprint) return entry->second.document;
  // Decoded before the cache is changed, so a failure leaves the old entry in place.
  auto document = open_json_value(stored);
  if (!document) return document;
  // The outdated entry goes before the room check, so one record is not counted twice: replacing
  // 300 stored bytes with 500 raises the total by 200.
  if (entry != kind_map.end()) drop_cache_entry(cache, kind_map, entry);
  // Nothing is evicted to make room. A document that does not fit is returned uncached and decoded
  // again at the next read.
  if (cache.total + stored.size() <= PayloadCache::kLimit) {
    kind_map.emplace(std::string(id), PayloadCacheEntry{*document, fingerprint, stored.size()});
    cache.total += stored.size();
  }
  return document;
}

Result<std::optional<nlohmann::json>> read_entity(WorkspaceStore& store, std::string_view kind, std::string_view id) {
  VELMAR_TRY(checked, check_entity_kind(kind));
  std::string sql = "SELECT payload FROM " + std::string(kind) + " WHERE id=?1";
  VELMAR_TRY(statement, store.prepare(sql));
  VELMAR_TRY_VOID(statement->bind_text(1, id));
  VELMAR_TRY(row, statement->step());
  // No such row is a success with an empty optional, which callers must tell apart from an error.
  if (!*row) return std::optional<nlohmann::json>();
  // The view belongs to the statement's current row, so it is decoded while the statement is still
  // alive.
  VELMAR_TRY(document, decode_entity_payload(store, kind, id, statement->column_blob_view(0)));
  return std::optional<nlohmann::json>(std::move(*document));
}

Result<std::optional<nlohmann::json>> read_entity(WorkspaceStore& store, EntityKind kind, std::string_view id) {
  return read_entity(store, entity_kind_name(kind), id);
}

Result<std::vector<nlohmann::json>> list_entities(WorkspaceStore& store, std::string_view kind) {
  VELMAR_TRY(checked, check_entity_kind(kind));
  std::string sql = "SELECT id,payload FROM " + std::string(kind) + " ORDER BY rowid";
  VELMAR_TRY(statement, store.prepare(sql));
  std::vector<nlohmann::json> documents;
  std::unordered_set<std::string> seen;
  // One row that cannot be decoded fails the whole list, and the cache sweep below is then
  // skipped.
  VELMAR_TRY_VOID(statement->for_each_row([&]() -> Result<void> {
    std::string id = statement->column_text(0);
    VELMAR_TRY(document, decode_entity_payload(store, kind, id, statement->column_blob_view(1)));
    documents.push_back(std::move(*document));
    // The id is moved from here, so this must stay after the decode that uses it.
    seen.insert(std::move(id));
    return {};
  }));
  // Entries of records deleted since they were cached go now.
  auto& cache = store.payload_cache;
  // Only a complete listing gets this far, so an id absent from seen has no row any more.
  if (auto kind_map = cache.by_kind.find(std::string(kind)); kind_map != cache.by_kind.end()) {
    for (auto entry = kind_map->second.begin(); entry != kind_map->second.end();) {
      if (seen.count(entry->first)) {
        ++entry;
      } else {
        // The same bookkeeping as drop_cache_entry, written out because the loop needs the
        // iterator that erase returns.
        cache.total -= entry->second.stored_length;
        entry = kind_map->second.erase(entry);
      }
    }
  }
  return documents;
}

Result<std::vector<nlohmann::json>> list_entities(WorkspaceStore& store, EntityKind kind) {
  return list_entities(store, entity_kind_name(kind));
}

// Updating on conflict keeps the row's rowid, so an edited record holds its place in
// list_entities. Deleting and inserting again would move it.
Result<int64_t> upsert_entity_row(WorkspaceStore& store, std::string_view kind, std::string_view id,
                                  std::string_view sealed) {
  std::string sql = "INSERT INTO " + std::string(kind) +
                    "(id,payload) VALUES(?1,?2) ON CONFLICT(id) DO UPDATE SET payload=excluded.payload";
  VELMAR_TRY(statement, store.prepare(sql));
  if (!statement->bind_text(1, id) || !statement->bind_blob(2, sealed)) return store_failure();
  VELMAR_TRY_VOID(statement->run());
  // Counts the rows of the latest finished write, so no other write may come between.
  return store.connection.changes();
}

// Expects the savepoint entity_write to be open and releases it only on success. After an error it
// is still open, and the caller must roll it back.
Result<void> write_indexed_entity_row(WorkspaceStore& store, std::string_view kind, std::string_view id,
                                      std::string_view sealed, const nlohmann::json& document) {
  VELMAR_TRY_VOID(upsert_entity_row(store, kind, id, sealed));
  if (auto indexed = index_entity_text(store, kind, document); !indexed) return indexed;
  if (!store.exec("RELEASE entity_write")) return store_failure();
  return {};
}

Result<void> write_entity(WorkspaceStore& store, std::string_view kind, const nlohmann::json& document) {
  VELMAR_TRY(checked, check_entity_kind(kind));
  if (!document.is_object()) return fail("Invalid record identifier");
  auto id_member = document.find("id");
  if (id_member == document.end() || !id_member->is_string()) return fail("Invalid record identifier");
  const std::string id = id_member->get<std::string>();
  // Counts bytes, not characters, so an id with non-ASCII letters reaches the limit sooner.
  if (id.empty() || id.size() > kMaxRecordIdBytes) return fail("Invalid record identifier");

  // Points at the caller's document so that only projects pay for a copy.
  const nlohmann::json* to_write = &document;
  nlohmann::json project_copy;
  if (kind == "projects") {
    // The work folder name is fixed at the first write and carried over.
    VELMAR_TRY(stored, read_entity(store, kind, id));
    std::string slug;
    if (!stored->has_value()) {
      // The first 12 hex digits of the id's hash tell apart projects whose documents give the same
      // slug. If make_work_slug gives "notes", the result is "notes-" and those 12 digits.
      slug = make_work_slug(document) + "-" + sha256_hex(id).substr(0, 12);
    } else {
      VELMAR_TRY(kept, project_work_slug(**stored));
      slug = *kept;
    }
    project_copy = document;
    // Overwrites any workSlug the caller put in the document, so an edit cannot change the folder
    // name.
    project_copy["workSlug"] = slug;
    to_write = &project_copy;
  }

  VELMAR_TRY(sealed, seal_json_value(*to_write));
  // The limit applies to the whole envelope, so with 32 bytes of overhead the JSON text may have
  // at most 16,777,184 bytes. The check runs before the record is written.
  if (sealed->size() > kMaxSealedRecordBytes) return fail("Record too large");

  if (is_indexed_kind(kind)) {
    // With no transaction open, SAVEPOINT starts one and its RELEASE commits. Inside one it nests,
    // and the outer transaction decides.
    if (!store.exec("SAVEPOINT entity_write")) return store_failure();
    auto written = write_indexed_entity_row(store, kind, id, *sealed, *to_write);
    if (!written) {
      if (!store.exec("ROLLBACK TO entity_write; RELEASE entity_write")) return store_failure();
      return written;
    }
    return {};
  }
  // A single statement takes effect wholly or not at all, so no savepoint is needed.
  VELMAR_TRY(upserted, upsert_entity_row(store, kind, id, *sealed));
  return {};
}

Result<void> write_entity(WorkspaceStore& store, EntityKind kind, const nlohmann::json& document) {
  return write_entity(store, entity_kind_name(kind), document);
}

Result<void> delete_setting(WorkspaceStore& store, std::string_view id) {
  VELMAR_TRY(statement, store.prepare("DELETE FROM settings WHERE id=?1"));
  if (!statement->bind_text(1, id)) return store_failure();
  return statement->run();
}

Result<void> delete_memory_note(WorkspaceStore& store, std::string_view id) {
  {
    // The inner block ends the statement's life before the search slot is touched.
    auto statement = store.prepare("DELETE FROM memory WHERE id=?1");
    if (!statement || !statement->bind_text(1, id) || !statement->run()) return fail("Cannot delete note");
  }
  // The slot is keyed "memory:" plus the id. The separate message shows that the row was deleted
  // and only the search step failed.
  if (!remove_search_slot(store, settings_key::joined("memory", id), "memory")) return fail("Cannot update note search");
  return {};
}

// To go on, the caller passes the last rowid it received as the next cursor. Over rowids 1, 2 and
// 5 with limit 2, cursor 0 gives 1 and 2, then cursor 2 gives 5.
Result<std::vector<RowidBatchRow>> read_rowid_batch(WorkspaceStore& store, std::string_view sql, int64_t cursor,
                                                    int64_t limit) {
  VELMAR_TRY(statement, store.prepare(sql));
  if (!statement->bind_int64(1, cursor) || !statement->bind_int64(2, limit)) return store_failure();
  std::vector<RowidBatchRow> rows;
  VELMAR_TRY_VOID(statement->for_each_row([&]() -> Result<void> {
    // SQLite would quietly convert a value of another type, so the types are checked before the
    // columns are read.
    if (statement->column_type(1) != 3 /* SQLITE_TEXT */ || statement->column_type(2) != 4 /* SQLITE_BLOB */)
      return store_failure();
    // Takes owned copies, not views, because the rows outlive the statement.
    rows.push_back({statement->column_int64(0), statement->column_text(1), statement->column_blob(2)});
    return {};
  }));
  return rows;
}

// ---- Savepoints and transactions ------------------------------------------

Result<void> begin_savepoint(WorkspaceStore& store, std::string_view name) {
  if (!is_identifier(name)) return store_failure();
  if (!store.exec("SAVEPOINT " + std::string(name))) return store_failure();
  return {};
}

Result<void> release_savepoint(WorkspaceStore& store, std::string_view name) {
  if (!is_identifier(name)) return store_failure();
  if (!store.exec("RELEASE " + std::string(name))) return store_failure();
  return {};
}

Result<void> rollback_savepoint(WorkspaceStore& store, std::string_view name) {
  if (!is_identifier(name)) return store_failure();
  std::string n(name);
  // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; the RELEASE removes it.
  if (!store.exec("ROLLBACK TO " + n + "; RELEASE " + n)) return store_failure();
  return {};
}

namespace detail {

Result<bool> open_savepoint_scope(WorkspaceStore& store, std::string_view name) {
  if (!is_identifier(name)) return store_failure();
  // Autocommit is on only while no transaction is open. The returned flag must reach close or
  // abort, so that only the scope that began the transaction ends it.
  bool begin = store.connection.autocommit();
  if (begin && !store.exec("BEGIN IMMEDIATE")) return store_failure();
  if (!store.exec("SAVEPOINT " + std::string(name))) {
    // Undoes only the BEGIN made here. In a nested scope, the outer transaction stays open for its
    // owner.
    if (begin) (void)store.exec("ROLLBACK");
    return store_failure();
  }
  return begin;
}

// Does not clean up after a failure; with_savepoint calls abort_savepoint_scope for that.
Result<void> close_savepoint_scope(WorkspaceStore& store, std::string_view name, bool began) {
  if (auto released = release_savepoint(store, name); !released) return released;
  if (began && !store.exec("COMMIT")) return store_failure();
  return {};
}

Result<void> abort_savepoint_scope(WorkspaceStore& store, std::string_view name, bool began) {
  Result<void> result;
  // Some errors make SQLite roll back the whole transaction by itself. The savepoint is then gone
  // too, and rolling back to it would fail.
  if (!store.connection.autocommit()) result = rollback_savepoint(store, name);
  // Tried even when the savepoint rollback failed, as after a RELEASE that worked and a COMMIT
  // that did not. That earlier error is still returned.
  if (began && !store.connection.autocommit() && !store.exec("ROLLBACK")) return store_failure();
  return result;
}

}  // namespace detail

// Takes the write lock at once, not at the first write. SQLite refuses a BEGIN inside an open
// transaction.
Result<void> begin_immediate(WorkspaceStore& store) {
  if (!store.exec("BEGIN IMMEDIATE")) return store_failure();
  return {};
}

namespace detail {

Result<std::optional<int64_t>> relax_commit_sync(WorkspaceStore& store) {
  // Returns the text as an owned string, since the statement ends with the lambda.
  const auto read = [&](std::string_view sql) -> Result<std::string> {
    auto statement = store.prepare(sql);
    if (!statement) return store_failure();
    auto row = statement->step();
    if (!row || !*row) return store_failure();
    return statement->column_text(0);
  };
  // Outside WAL mode a commit that does not wait may damage the file.
  VELMAR_TRY(mode, read("PRAGMA journal_mode"));
  if (*mode != "wal") return std::optional<int64_t>();
  VELMAR_TRY(setting, read("PRAGMA synchronous"));
  int64_t previous = 0;
  const auto [end, error] = std::from_chars(setting->data(), setting->data() + setting->size(), previous);
  // The whole text must be a number: "2" is accepted, "2x" is not. This is settled before the
  // setting changes, so there is always a value to restore.
  if (error != std::errc() || end != setting->data() + setting->size()) return store_failure();
  if (!store.exec("PRAGMA synchronous=NORMAL")) return store_failure();
  return std::optional<int64_t>(previous);
}

Result<void> restore_commit_sync(WorkspaceStore& store, std::optional<int64_t> previous) {
  // An empty value means relax_commit_sync changed nothing, so there is nothing to put back.
  if (!previous) return {};
  if (!store.exec("PRAGMA synchronous=" + std::to_string(*previous))) return store_failure();
  return {};
}

}  // namespace detail

// A failed COMMIT can leave the transaction open, so with_transaction follows it with
// rollback_transaction.
Result<void> commit_transaction(WorkspaceStore& store) {
  if (!store.exec("COMMIT")) return store_failure();
  return {};
}

Result<void> rollback_transaction(WorkspaceStore& store) {
  if (store.connection.autocommit()) return {};  // SQLite already rolled it back
  if (!store.exec("ROLLBACK")) return store_failure();
  return {};
}

Result<void> quick_check_after_failure(WorkspaceStore& store) {
  auto check = store.connection.prepare_uncached("PRAGMA quick_check");
  if (!check) return fail("Workspace recovery failed; restart and check the database");
  auto row = check->step();
  if (!row || !*row) return fail("Workspace recovery failed; restart and check the database");
  // A sound database gives the single row "ok", while a damaged one starts with a description of a
  // problem, so the first row is enough. The earlier message means that the check itself could not
  // run.
  if (check->column_text(0) != "ok") return fail("Workspace needs an integrity check; no data was reset");
  return {};
}

}  // namespace velmar::store
