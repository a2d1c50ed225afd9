#include "store/workspace_store.h"
#include "base/utf8.h"


#include "store/conversations.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/fingerprint.h"
#include "store/import_staging.h"
#include "store/search_index.h"

#include <tuple>

namespace velmar::store {

namespace {

constexpr std::string_view kSchemaBatch =
    "BEGIN IMMEDIATE;"
    "CREATE TABLE providers(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE accounts(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE models(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE agents(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE projects(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE settings(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE memory(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE tasks(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE task_events(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE agent_runs(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE model_usage(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE approvals(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE attachments(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE import_jobs(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE source_imports(id TEXT PRIMARY KEY,payload BLOB NOT NULL);"
    "CREATE TABLE source_records(hash TEXT PRIMARY KEY,conversation_id TEXT NOT NULL,payload BLOB NOT NULL);"
    "CREATE TABLE conversations(id TEXT PRIMARY KEY,account_id TEXT NOT NULL,provider TEXT NOT NULL,payload BLOB NOT "
    "NULL);"
    "CREATE TABLE messages(id TEXT PRIMARY KEY,conversation_id TEXT NOT NULL REFERENCES conversations(id),position "
    "INTEGER NOT NULL,payload BLOB NOT NULL);"
    "CREATE TABLE organization(conversation_id TEXT PRIMARY KEY REFERENCES conversations(id),payload BLOB NOT NULL);"
    "CREATE TABLE staged(job_id TEXT NOT NULL,id TEXT NOT NULL,payload BLOB NOT NULL,PRIMARY KEY(job_id,id));"
    "CREATE INDEX messages_conversation ON messages(conversation_id,position);"
    "CREATE INDEX conversation_accounts ON conversations(account_id,provider);"
    "CREATE INDEX sources_conversation ON source_records(conversation_id);"
    "PRAGMA user_version=1; COMMIT;";

// Every write to a message, a conversation or its organisation leaves its
// conversation id (and the message's row) in `history_changes`, in the
// transaction of the write itself, so that a reader can bring what it derived
// from them up to date from the entries after the last number it saw. Only
// ids and row numbers are kept, no text. The triggers are the writing
// connection's own (TEMP): the file, and so every backup of it, holds none,
// since a backup with triggers is refused; none is on the log itself, since
// one on a table a restore takes away cannot be made again on that
// connection. Each open (and each restore, see clear_store_caches) draws a
// new random `history_changes_epoch`: a reader that finds
// another epoch than the one it built from starts over, since the log may not
// tell what happened in between (a restore, or writes of an older build).
// The oldest entries go once 32,768 newer ones exist, and a reader that finds
// a gap before its number starts over as well.
constexpr std::string_view kChangeLogTable =
    "CREATE TABLE IF NOT EXISTS history_changes(seq INTEGER PRIMARY KEY,conversation_id TEXT NOT NULL,"
    "message_row INTEGER,writer INTEGER,added INTEGER);";

// A log made before entries named their writer gets the two columns.
Result<void> add_writer_columns(Connection& connection) {
  if (!connection.exec(kChangeLogTable)) return store_failure();
  auto has = connection.prepare_uncached("SELECT count(*) FROM pragma_table_info('history_changes') WHERE name='writer'");
  if (!has) return store_failure();
  VELMAR_TRY(row, has->step());
  if (!*row) return store_failure();
  const bool present = has->column_int64(0) > 0;
  has->reset();
  if (!present &&
      !connection.exec("ALTER TABLE history_changes ADD COLUMN writer INTEGER; ALTER TABLE history_changes ADD COLUMN "
                       "added INTEGER"))
    return store_failure();
  return {};
}

// A derived copy kept across opens (the search index file) cannot go by the
// epoch, which every open draws; it goes by `history_changes_lineage`, drawn
// anew only when the log may not continue the history it followed: a new
// log, a restore, or the file opened under another path (a copy of it
// written elsewhere may have come back).
std::string change_log_batch() {
  // Each entry: the insert, then every 1,024th entry the trim (the trigger
  // sees its own insert's number as the last one). The bound is a subquery so
  // that it is worked out once: with none, the delete stops at its first row.
  // Each entry names its writer (the epoch its connection opened with) and
  // whether it is a new message, so that a reader that saw the writer's
  // own entries or only lacks new messages can tell.
  auto log = [](std::string_view conversation, std::string_view row, std::string_view when = {},
                std::string_view added = "0") {
    std::string sql = "INSERT INTO history_changes(conversation_id,message_row,writer,added) SELECT ";
    sql += conversation;
    sql += ",";
    sql += row;
    sql += ",(SELECT epoch FROM temp.history_writer),";
    sql += added;
    if (!when.empty()) (sql += " WHERE ") += when;
    sql +=
        "; DELETE FROM history_changes WHERE seq<=(SELECT last_insert_rowid()-32768 WHERE "
        "last_insert_rowid()%1024=0);";
    // The search index notes in the same transaction the newest of its
    // store's own entries it took in (`high`) and the number up to which it
    // saw every entry (`seq`): that one moves only while no other store's
    // entry lies between, so the next open knows which entries to take in.
    sql +=
        "UPDATE search_index_state SET seq=CASE WHEN seq IS (SELECT max(seq) FROM history_changes WHERE "
        "seq<last_insert_rowid()) THEN last_insert_rowid() ELSE seq END, high=last_insert_rowid();";
    return sql;
  };
  auto trigger = [](std::string_view name, std::string_view event, std::string_view body) {
    return "CREATE TEMP TRIGGER IF NOT EXISTS " + std::string(name) + " AFTER " + std::string(event) + " BEGIN " +
           std::string(body) + " END;";
  };
  std::string batch(kChangeLogTable);
  batch += trigger("history_message_added", "INSERT ON main.messages", log("new.conversation_id", "new.rowid", {}, "1"));
  batch += trigger("history_message_changed", "UPDATE ON main.messages",
                   log("old.conversation_id", "old.rowid") +
                       log("new.conversation_id", "new.rowid",
                           "new.conversation_id IS NOT old.conversation_id OR new.rowid<>old.rowid"));
  batch += trigger("history_message_removed", "DELETE ON main.messages", log("old.conversation_id", "old.rowid"));
  for (auto [subject, table, key] : {std::tuple{"conversation", "conversations", "id"},
                                     std::tuple{"organization", "organization", "conversation_id"}}) {
    const std::string prefix = std::string("history_") + subject;
    const std::string on = std::string(" ON main.") + table;
    const std::string was = std::string("old.") + key, is = std::string("new.") + key;
    batch += trigger(prefix + "_added", "INSERT" + on, log(is, "NULL"));
    batch += trigger(prefix + "_changed", "UPDATE" + on, log(was, "NULL") + log(is, "NULL", is + " IS NOT " + was));
    batch += trigger(prefix + "_removed", "DELETE" + on, log(was, "NULL"));
  }
  batch +=
      "CREATE TABLE IF NOT EXISTS history_changes_epoch(epoch INTEGER NOT NULL);"
      "DELETE FROM history_changes_epoch; INSERT INTO history_changes_epoch VALUES(random());"
      "CREATE TEMP TABLE IF NOT EXISTS history_writer(epoch INTEGER);"
      "DELETE FROM temp.history_writer; INSERT INTO temp.history_writer SELECT epoch FROM main.history_changes_epoch;"
      "CREATE TABLE IF NOT EXISTS history_changes_lineage(lineage INTEGER NOT NULL, place TEXT NOT NULL);";
  return batch;
}

// A new lineage when the records were replaced, or when the file was last
// opened under another path (kept as a digest: backups travel).
Result<void> set_lineage(Connection& connection, const std::filesystem::path& path, bool records_replaced) {
  const std::string place = sha256_hex(path.string());
  auto drop = connection.prepare_uncached("DELETE FROM history_changes_lineage WHERE ?2 OR place IS NOT ?1");
  auto draw = connection.prepare_uncached(
      "INSERT INTO history_changes_lineage SELECT random(),?1 WHERE NOT EXISTS (SELECT 1 FROM history_changes_lineage)");
  if (!drop || !drop->bind_text(1, place) || !drop->bind_int64(2, records_replaced) || !drop->run() || !draw ||
      !draw->bind_text(1, place) || !draw->run())
    return store_failure();
  return {};
}

// All or nothing, inside a transaction the caller has open as well.
Result<void> set_up_change_log(Connection& connection, const std::filesystem::path& path, bool records_replaced) {
  if (!connection.exec("SAVEPOINT change_log")) return store_failure();
  if (add_writer_columns(connection) && connection.exec(change_log_batch()) &&
      set_lineage(connection, path, records_replaced) &&
      connection.exec("RELEASE change_log"))
    return {};
  (void)connection.exec("ROLLBACK TO change_log; RELEASE change_log");
  return store_failure();
}

constexpr std::string_view kTaskStopped = "Application stopped before this run completed. Review before retrying.";
constexpr std::string_view kTeamStopped =
    "Application restarted. Team stages do not resume automatically; review completed outputs before starting again.";
constexpr std::string_view kWorkflowStopped =
    "The app was closed during this step. Look at the results so far before starting the workflow again.";

std::string string_member(const nlohmann::json& object, const char* key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

TaskDeltaState new_delta_state() { return TaskDeltaState{new_uuid(), 0, {}}; }

WorkspaceStore build_store(const std::filesystem::path& path, Connection connection, bool read_only) {
  WorkspaceStore store;
  store.path = path;
  store.connection = std::move(connection);
  store.read_only = read_only;
  store.task_delta = new_delta_state();
  return store;
}

Result<int64_t> read_user_version(Connection& connection) {
  VELMAR_TRY(statement, connection.prepare_uncached("PRAGMA user_version"));
  auto row = statement->step();
  if (!row || !*row) return store_failure();
  return statement->column_int64(0);
}

// Does any record of these kinds, or any conversation, name the account?
Result<bool> account_still_used(WorkspaceStore& store, const std::string& account_id) {
  for (const char* kind : {"tasks", "agents", "import_jobs", "settings"}) {
    VELMAR_TRY(records, list_entities(store, kind));
    for (const auto& record : *records)
      if (string_member(record, "accountId") == account_id) return true;
  }
  auto statement = store.prepare("SELECT payload FROM conversations");
  if (!statement) return std::unexpected(map_store_error());
  bool used = false;
  VELMAR_TRY_VOID(statement->for_each_row([&] {
    auto header = open_json_value(statement->column_blob_view(0));
    if (!header) return true;  // unreadable: skipped
    used = string_member(*header, "accountId") == account_id;
    return !used;
  }));
  return used;
}

// Lists a kind and writes back every record for which `change` returns true.
template <typename F>
Result<void> rewrite_matching(WorkspaceStore& store, const char* kind, F&& change) {
  VELMAR_TRY(records, list_entities(store, kind));
  for (auto& record : *records) {
    if (!record.is_object() || !change(record)) continue;
    if (auto written = write_entity(store, kind, record); !written) return written;
  }
  return {};
}

}  // namespace

std::optional<std::string> title_from_user_text(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  if (trimmed.empty() || trimmed.front() == '[' || trimmed.front() == '<') return std::nullopt;
  const std::string_view line = trimmed.substr(0, trimmed.find('\n'));
  std::string collapsed;
  bool gap = false;
  for (size_t pos = 0; pos < line.size();) {
    const size_t start = pos;
    if (is_unicode_space(next_utf8_char(line, pos))) {
      gap = true;
      continue;
    }
    if (gap && !collapsed.empty()) collapsed += ' ';
    gap = false;
    collapsed.append(line.substr(start, pos - start));
  }
  if (collapsed.empty()) return std::nullopt;
  // At most 70 characters (code points), then an ellipsis.
  if (char_count(collapsed) > 70) collapsed = first_chars(collapsed, 70) + "\u2026";
  return collapsed;
}

std::optional<std::string> title_from_first_user_message(const std::vector<nlohmann::json>& messages) {
  for (const auto& message : messages) {
    if (string_member(message, "role") != "user") continue;
    std::string text;
    if (message.contains("content") && message["content"].is_string())
      text = message["content"].get<std::string>();
    else
      text = string_member(message, "text");
    if (auto title = title_from_user_text(text)) return title;
  }
  return std::nullopt;
}


int64_t read_pragma_integer(WorkspaceStore& store, std::string_view name) {
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.'))
      return 0;
  auto statement = store.prepare("PRAGMA " + std::string(name));
  if (!statement) return 0;
  auto row = statement->step();
  if (!row || !*row || statement->column_type(0) != 1 /* SQLITE_INTEGER */) return 0;
  return statement->column_int64(0);
}

nlohmann::json trim_run_snapshot(nlohmann::json task) {
  if (!task.is_object() || string_member(task, "status") == "waiting-approval") return task;
  bool has_diff = task.contains("diff") && task["diff"].is_string() && !task["diff"].get_ref<const std::string&>().empty();
  for (const char* key : {"requestMessages", "nativeSkills", "logs", "diff", "accountSnapshot", "contextSnapshot",
                          "projectContext", "environmentBindings", "connectionBindings"})
    task.erase(key);
  task["logs"] = nlohmann::json::array();
  task["hasDiff"] = has_diff;
  task["trimmed"] = true;
  return task;
}

void clear_store_caches(WorkspaceStore& store) {
  // The records were replaced under the connection: a new epoch for the
  // change log's readers, and the log itself if the new records came without.
  if (!store.read_only && set_up_change_log(store.connection, store.path, true)) {
    // The index follows the records no longer: not complete until refilled,
    // and from then on it follows the new lineage from the log's head.
    (void)store.exec(
        "UPDATE search.search_index_state SET complete=0, lineage=(SELECT lineage FROM main.history_changes_lineage), "
        "seq=(SELECT max(seq) FROM main.history_changes), high=(SELECT max(seq) FROM main.history_changes), "
        "own=(SELECT epoch FROM temp.history_writer)");
  }
  store.task_summaries.clear();
  store.task_list.reset();
  store.payload_cache = PayloadCache{};
  store.task_delta = new_delta_state();
  store.restore_preview.reset();
  store.usage_report_cache.reset();
  store.search_candidates.reset();
}

Result<void> seed_workspace_defaults(WorkspaceStore& store) {
  VELMAR_TRY(seeded, read_entity(store, "settings", settings_key::seed_complete));
  if (!seeded->has_value()) {
    for (const auto& provider : kDefaultProviders) {
      VELMAR_TRY(existing, read_entity(store, "providers", provider.id));
      if (existing->has_value()) continue;
      nlohmann::json record{{"id", provider.id}, {"name", provider.name}};
      if (auto written = write_entity(store, "providers", record); !written) return written;
    }
    if (auto written = write_entity(store, "settings", nlohmann::json{{"id", settings_key::seed_complete}}); !written)
      return written;
  }
  VELMAR_TRY(dropped, read_entity(store, "settings", settings_key::placeholder_accounts_dropped));
  if (dropped->has_value()) return {};
  for (std::string_view account_id : kPlaceholderAccounts) {
    VELMAR_TRY(account, read_entity(store, "accounts", account_id));
    if (!account->has_value() || string_member(**account, "status") == "connected") continue;
    VELMAR_TRY(used, account_still_used(store, std::string(account_id)));
    if (*used) continue;
    auto remove = store.prepare("DELETE FROM accounts WHERE id=?1");
    if (!remove || !remove->bind_text(1, account_id) || !remove->run()) return store_failure();
  }
  return write_entity(store, "settings", nlohmann::json{{"id", settings_key::placeholder_accounts_dropped}});
}

Result<void> retitle_sessions_migration(WorkspaceStore& store) {
  VELMAR_TRY(marker, read_entity(store, "settings", settings_key::sessions_retitled));
  if (marker->has_value()) return {};
  std::vector<std::pair<std::string, std::string>> rows;
  {
    auto statement = store.prepare("SELECT id,payload FROM conversations");
    if (!statement) return store_failure();
    VELMAR_TRY_VOID(
        statement->for_each_row([&] { rows.emplace_back(statement->column_text(0), statement->column_blob(1)); }));
  }
  for (auto& [id, payload] : rows) {
    VELMAR_TRY(header, open_json_value(payload));
    std::string title = string_member(*header, "title");
    bool qualifies = header->is_object() && header->contains("title") && (*header)["title"].is_string() &&
                     title.size() >= 9 && title.rfind("Imported ", 0) == 0 && title.size() >= 8 &&
                     title.compare(title.size() - 8, 8, " session") == 0;
    if (!qualifies) continue;
    std::vector<nlohmann::json> messages;
    {
      auto statement = store.prepare("SELECT payload FROM messages WHERE conversation_id=?1 ORDER BY position LIMIT 30");
      if (!statement || !statement->bind_text(1, id)) return store_failure();
      // A failed step titles from the messages read so far.
      (void)statement->for_each_row([&] {
        if (statement->column_type(0) != 4 /* SQLITE_BLOB */) return;
        auto message = open_json_value(statement->column_blob_view(0));
        if (message) messages.push_back(std::move(*message));
      });
    }
    auto new_title = title_from_first_user_message(messages);
    if (!new_title) continue;
    (*header)["title"] = *new_title;
    VELMAR_TRY(sealed, seal_json_value(*header));
    auto update = store.prepare("UPDATE conversations SET payload=?2 WHERE id=?1");
    if (!update || !update->bind_text(1, id) || !update->bind_blob(2, *sealed) || !update->run())
      return store_failure();
  }
  return write_entity(store, "settings",
                      nlohmann::json{{"id", settings_key::sessions_retitled}, {"kind", "migration"}, {"at", unix_now_secs()}});
}

Result<void> mark_interrupted_runs(WorkspaceStore& store) {
  TaskSummaryCache summaries;
  size_t total = 0;
  int64_t last_rowid = 0;
  bool first = true;
  while (true) {
    std::vector<std::tuple<int64_t, std::string, std::string>> page;
    {
      VELMAR_TRY(statement,
                 first ? store.prepare("SELECT rowid,id,payload FROM tasks ORDER BY rowid LIMIT 64")
                       : store.prepare("SELECT rowid,id,payload FROM tasks WHERE rowid>?1 ORDER BY rowid LIMIT 64"));
      if (!first && !statement->bind_int64(1, last_rowid)) return store_failure();
      size_t page_bytes = 0;
      VELMAR_TRY_VOID(statement->for_each_row([&] {
        std::string payload = statement->column_blob(2);
        page_bytes += payload.size();
        page.emplace_back(statement->column_int64(0), statement->column_text(1), std::move(payload));
        return page_bytes < 4'194'304;  // the rest comes with the next page
      }));
    }
    first = false;
    if (page.empty()) break;
    for (auto& [rowid, id, payload] : page) {
      last_rowid = rowid;
      uint64_t fingerprint = payload_fingerprint(payload);
      VELMAR_TRY(task, open_json_value(payload));
      std::string status = string_member(*task, "status");
      if (status == "running" || status == "queued" || status == "cancelling" || status == "preparing-attachments") {
        (*task)["status"] = "interrupted";
        (*task)["error"] = kTaskStopped;
        if (auto written = write_entity(store, "tasks", *task); !written) return written;
        continue;
      }
      nlohmann::json summary = trim_run_snapshot(std::move(*task));
      std::string text;
      try {
        text = summary.dump();
      } catch (...) {
        return fail("Invalid task summary");
      }
      if (total + text.size() > kTaskSummaryCacheLimit) continue;
      total += text.size();
      summaries[id] = TaskSummaryEntry{std::make_shared<const nlohmann::json>(std::move(summary)), fingerprint, text.size()};
    }
  }
  store.task_summaries = std::move(summaries);
  return {};
}

Result<void> mark_interrupted_workflow_runs(WorkspaceStore& store) {
  return rewrite_matching(store, "settings", [](nlohmann::json& record) {
    if (string_member(record, "kind") != "workflow-run" || string_member(record, "status") != "running") return false;
    record["status"] = "interrupted";
    record["error"] = kWorkflowStopped;
    record["activeTaskId"] = nullptr;
    return true;
  });
}

Result<void> finish_interrupted_tool_installs(WorkspaceStore& store) {
  return rewrite_matching(store, "settings", [](nlohmann::json& record) {
    if (string_member(record, "kind") != "tool-install" || string_member(record, "id").rfind("tool-install:", 0) != 0 ||
        string_member(record, "status") != "running")
      return false;
    record["status"] = "interrupted";
    record["finishedAt"] = unix_now_secs();
    return true;
  });
}

Result<int64_t> clear_all_staged(WorkspaceStore& store) {
  if (!store.exec("DELETE FROM staged")) return store_failure();
  return store.connection.changes();
}

Result<WorkspaceStore> open_workspace_store(const std::filesystem::path& path) {
  VELMAR_TRY(connection, Connection::open(path.string(), OpenMode::read_write_create));
  if (!connection->set_busy_timeout(10'000)) return store_failure();
  VELMAR_TRY(version, read_user_version(*connection));
  if (*version >= 2) return fail(std::string(kWorkspaceNewer));
  // The key before any change to the file: a missing key must not lead to a
  // workspace half set up or sealed under a second key.
  VELMAR_TRY_VOID(open_data_key(path.parent_path(), DataKeyAccess::create_if_no_sealed_data));
  if (!connection->exec("PRAGMA journal_mode=WAL; PRAGMA foreign_keys=ON; PRAGMA temp_store=MEMORY; PRAGMA secure_delete=ON;"))
    return store_failure();
  if (*version == 0) {
    if (!connection->exec(kSchemaBatch)) {
      if (!connection->autocommit()) (void)connection->exec("ROLLBACK");
      return store_failure();
    }
  }
  // Added after the first schema: older files get it here.
  if (!connection->exec("CREATE TABLE IF NOT EXISTS import_undo(seq INTEGER PRIMARY KEY,job_id TEXT NOT NULL,action "
                        "TEXT NOT NULL,conversation_id TEXT NOT NULL,item TEXT NOT NULL,payload BLOB)"))
    return store_failure();
  // The log as the last session left it, before this open starts a new epoch.
  const ChangeLogHead before = read_change_log_head(*connection);
  VELMAR_TRY_VOID(set_up_change_log(*connection, path, false));
  WorkspaceStore store = build_store(path, std::move(*connection), false);
  VELMAR_TRY_VOID(attach_search_index(store, before));
  VELMAR_TRY_VOID(undo_interrupted_import_commits(store));
  VELMAR_TRY_VOID(seed_workspace_defaults(store));
  VELMAR_TRY_VOID(retitle_sessions_migration(store));
  VELMAR_TRY_VOID(mark_interrupted_runs(store));
  if (auto step = rewrite_matching(store, "import_jobs",
                                   [](nlohmann::json& record) {
                                     std::string status = string_member(record, "status");
                                     if (status != "ready" && status != "committing" && status != "analyzing")
                                       return false;
                                     record["status"] = "interrupted";
                                     return true;
                                   });
      !step)
    return std::unexpected(step.error());
  if (auto step = rewrite_matching(store, "settings",
                                   [](nlohmann::json& record) {
                                     if (string_member(record, "kind") != "team-run" ||
                                         string_member(record, "status") != "running")
                                       return false;
                                     record["status"] = "interrupted";
                                     record["error"] = kTeamStopped;
                                     return true;
                                   });
      !step)
    return std::unexpected(step.error());
  VELMAR_TRY_VOID(mark_interrupted_workflow_runs(store));
  VELMAR_TRY_VOID(clear_all_staged(store));
  VELMAR_TRY_VOID(finish_interrupted_tool_installs(store));
  return store;
}

Result<WorkspaceStore> open_workspace_store_read_only(const std::filesystem::path& path) {
  VELMAR_TRY(connection, Connection::open(path.string(), OpenMode::read_only));
  if (!connection->set_busy_timeout(10'000)) return store_failure();
  return build_store(path, std::move(*connection), true);
}

}  // namespace velmar::store
