/*
 * Salvages a damaged database in stages that hand their results on through an in-memory list of
 * Table records. build_repair_copy recreates the tables in a fresh file, scans every source table,
 * and only then settles which table each row belongs to, because that decision looks across
 * tables. The placed rows and the backup's additions go in under one transaction, and indexes and
 * triggers follow. The source is fingerprinted before and after, and the manifest is written last.
 * An early return therefore leaves no new manifest, and without one the start-up code installs
 * nothing.
 */
#include "health/repair_copy.h"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <variant>
#include <vector>

#include "base/text.h"
#include "health/db_files.h"
#include "store/data_key.h"

namespace velmar::health {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// A type of its own, so the variant can tell raw bytes from text and bind_value writes each back
// with its original storage class.
struct Blob {
  std::string bytes;
};
using Value = std::variant<std::monostate, int64_t, double, std::string, Blob>;

// Values follow the order of Table::columns. The rowid serves only to sort rows before writing and
// is not itself inserted.
struct TableRow {
  int64_t rowid = 0;
  std::vector<Value> values;
};

// Filled in stages: recreate_tables sets the name, scan_table the columns, scanned rows and ids,
// and place_stray_rows the final rows that write_table_copy writes.
struct Table {
  std::string name;
  std::vector<std::string> columns;
  std::vector<TableRow> scanned;
  // Without a value, the index could not be read in full or does not exist, so it says nothing
  // about any row. An empty set is different: it makes every row with a text id a stray.
  std::optional<std::set<std::string>> index_ids;
  std::vector<TableRow> final_rows;
  int id_column = -1;
  std::set<std::string> scanned_ids;
};

// Only text ids count. A row whose id is null or a number gets no id here, so it stays in the
// table where it was scanned.
std::optional<std::string> row_id(const Table& table, const TableRow& row) {
  if (table.id_column < 0) return std::nullopt;
  if (auto* text = std::get_if<std::string>(&row.values[static_cast<size_t>(table.id_column)])) return *text;
  return std::nullopt;
}

std::string column_list(const std::vector<std::string>& columns) {
  std::string out;
  for (size_t i = 0; i < columns.size(); ++i) {
    if (i) out += ',';
    out += quote_identifier(columns[i]);
  }
  return out;
}

// Returns false only for text that is not valid UTF-8; the caller decides whether that stops the
// repair or skips the row.
bool read_value(sqlite3_stmt* statement, int column, Value& out) {
  switch (sqlite3_column_type(statement, column)) {
    case SQLITE_NULL:
      out = std::monostate{};
      return true;
    case SQLITE_INTEGER:
      out = static_cast<int64_t>(sqlite3_column_int64(statement, column));
      return true;
    case SQLITE_FLOAT:
      out = sqlite3_column_double(statement, column);
      return true;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
      // The length comes from SQLite rather than from a terminator, so text with embedded zero
      // bytes is kept whole.
      std::string value(text ? text : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)));
      if (!is_valid_utf8(value)) return false;
      out = std::move(value);
      return true;
    }
    default: {
      const auto* data = static_cast<const char*>(sqlite3_column_blob(statement, column));
      // SQLite returns a null pointer for a zero-length blob, which std::string must not be given.
      out = Blob{std::string(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(statement, column)))};
      return true;
    }
  }
}

// The index counts from 1, as SQLite parameters do. SQLITE_TRANSIENT makes SQLite take its own
// copy of text and bytes, so the value need not outlive the call.
int bind_value(sqlite3_stmt* statement, int index, const Value& value) {
  struct Binder {
    sqlite3_stmt* s;
    int i;
    int operator()(std::monostate) const { return sqlite3_bind_null(s, i); }
    int operator()(int64_t v) const { return sqlite3_bind_int64(s, i, v); }
    int operator()(double v) const { return sqlite3_bind_double(s, i, v); }
    int operator()(const std::string& v) const {
      return sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    int operator()(const Blob& v) const {
      return sqlite3_bind_blob(s, i, v.bytes.data(), static_cast<int>(v.bytes.size()), SQLITE_TRANSIENT);
    }
  };
  return std::visit(Binder{statement, index}, value);
}

Result<std::vector<TableRow>> read_table_rows(store::Connection& source, const Table& table) {
  // NOT INDEXED keeps SQLite from answering out of a secondary index, which may disagree with the
  // table. Selecting rowid means the table must have one.
  const std::string sql =
      "SELECT rowid" + std::string(table.columns.empty() ? "" : ",") + column_list(table.columns) + " FROM " +
      quote_identifier(table.name) + " NOT INDEXED";
  auto statement = source.prepare_uncached(sql);
  if (!statement) return fail("Cannot read " + table.name);
  std::vector<TableRow> rows;
  const std::string stopped = "Cannot fully read " + table.name + "; automatic repair stopped to avoid losing records";
  auto read = statement->for_each_row([&]() -> Result<void> {
    TableRow row;
    row.rowid = sqlite3_column_int64(statement->raw(), 0);
    row.values.resize(table.columns.size());
    // Result column 0 is the rowid, so table column i is read from result column i + 1.
    for (size_t i = 0; i < table.columns.size(); ++i)
      if (!read_value(statement->raw(), static_cast<int>(i + 1), row.values[i])) return fail(stopped);
    rows.push_back(std::move(row));
    return {};
  });
  if (!read) return fail(stopped);
  return rows;
}

// INDEXED BY makes the statement fail to prepare if that automatic index is absent, and selecting
// only id lets SQLite answer from the index alone. A read error or a non-text id discards the
// whole set, since a partial one would make good rows look stray.
std::optional<std::set<std::string>> read_primary_key_ids(store::Connection& source, const std::string& table) {
  const std::string sql = "SELECT id FROM " + quote_identifier(table) + " INDEXED BY " +
                          quote_identifier("sqlite_autoindex_" + table + "_1");
  auto statement = source.prepare_uncached(sql);
  if (!statement) return std::nullopt;
  std::set<std::string> ids;
  auto read = statement->for_each_row([&]() -> Result<void> {
    if (statement->column_type(0) != SQLITE_TEXT) return store::store_failure();
    ids.insert(statement->column_text(0));
    return {};
  });
  if (!read) return std::nullopt;
  return ids;
}

struct LayoutEntry {
  std::string type, name, sql;
};

}  // namespace

// A sound database yields the single row "ok" and a damaged one starts with a problem, so the
// first row is enough to decide. No row gives an empty string, which does not pass either.
Result<std::string> read_integrity_check(store::Connection& connection) {
  VELMAR_TRY(statement, connection.prepare_uncached("PRAGMA integrity_check"));
  VELMAR_TRY(row, statement->step());
  return *row ? statement->column_text(0) : std::string();
}

// Backups that do not open or verify are passed over, and the first good one is returned with its
// connection still open.
std::optional<OpenedBackup> open_healthy_backup(const fs::path& root) {
  for (const auto& candidate : list_backup_candidates(root, false)) {
    auto opened = open_backup_file(candidate.path);
    if (!opened) continue;
    if (!verify_backup_database(opened->connection)) continue;
    return std::move(*opened);
  }
  return std::nullopt;
}

namespace {

// The copy carries the schema version, so the store's upgrades see it as the same database.
Result<void> copy_database_version(store::Connection& source, store::Connection& copy) {
  int64_t version = 0;
  {
    auto statement = source.prepare_uncached("PRAGMA user_version");
    if (!statement) return fail("Cannot read the database version");
    auto row = statement->step();
    if (!row || !*row) return fail("Cannot read the database version");
    version = statement->column_int64(0);
  }
  if (!copy.exec("PRAGMA user_version=" + std::to_string(version))) return fail("Cannot write the repaired copy");
  return {};
}

// Tables come first, so the indexes and triggers can be rebuilt after the rows are in.
Result<std::vector<LayoutEntry>> read_database_layout(store::Connection& source) {
  std::vector<LayoutEntry> layout;
  // Automatic indexes have no SQL text and internal tables are managed by SQLite itself, so
  // neither can be recreated by running their statements.
  auto statement = source.prepare_uncached(
      "SELECT type,name,sql FROM sqlite_master WHERE sql IS NOT NULL AND name NOT LIKE 'sqlite_%' "
      "ORDER BY CASE type WHEN 'table' THEN 0 ELSE 1 END");
  if (!statement) return fail("Cannot read the database layout");
  if (!statement->for_each_row([&] {
        layout.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2)});
      }))
    return fail("Cannot fully read the database layout");
  return layout;
}

// Keeps the layout's order and skips every other entry; build_repair_copy runs those after the
// rows are committed.
Result<std::vector<Table>> recreate_tables(store::Connection& copy, const std::vector<LayoutEntry>& layout) {
  std::vector<Table> tables;
  for (const auto& entry : layout) {
    if (entry.type != "table") continue;
    if (!copy.exec(entry.sql)) return fail("Cannot recreate a table");
    tables.push_back(Table{.name = entry.name});
  }
  return tables;
}

// Reads a table both ways: the rows a full scan finds and the ids its own
// primary-key index knows, which differ where the damage is.
Result<void> scan_table(store::Connection& source, Table& table) {
  auto info = source.prepare_uncached("PRAGMA table_info(" + quote_identifier(table.name) + ")");
  if (!info) return fail("Cannot read the database layout");
  if (!info->for_each_row([&] { table.columns.push_back(info->column_text(1)); }))
    return fail("Cannot fully read the database columns");
  for (size_t i = 0; i < table.columns.size(); ++i)
    if (table.columns[i] == "id") table.id_column = static_cast<int>(i);
  VELMAR_TRY(rows, read_table_rows(source, table));
  table.scanned = std::move(*rows);
  for (const auto& row : table.scanned)
    if (auto id = row_id(table, row)) table.scanned_ids.insert(*id);
  // A missing set is no error here, whereas a table that cannot be fully scanned ends the repair.
  table.index_ids = read_primary_key_ids(source, table.name);
  return {};
}

struct PlacementCounts {
  uint64_t moved = 0;
  uint64_t dropped = 0;
};

// A row its own index does not know goes to the table whose index does (same
// columns), unless that table already holds the id.
PlacementCounts place_stray_rows(std::vector<Table>& tables) {
  PlacementCounts counts;
  // Example: a row with id "x" is scanned in A, whose index lacks "x", while B has the same
  // columns and lists "x". If B's scan did not find "x", the row moves to B; if it did, A's row is
  // dropped.
  for (size_t t = 0; t < tables.size(); ++t) {
    std::vector<TableRow> keep;
    for (TableRow& row : tables[t].scanned) {
      const auto id = row_id(tables[t], row);
      if (!id || !tables[t].index_ids || tables[t].index_ids->contains(*id)) {
        keep.push_back(row);
        continue;
      }
      Table* owner = nullptr;
      for (size_t u = 0; u < tables.size() && !owner; ++u) {
        // Column names must match in order as well, because values are later written by position.
        if (u == t || tables[u].columns != tables[t].columns) continue;
        if ((tables[u].index_ids && tables[u].index_ids->contains(*id)) || tables[u].scanned_ids.contains(*id))
          owner = &tables[u];
      }
      // With no other claimant the row stays, so a gap in an index alone never loses a record.
      if (!owner) keep.push_back(row);
      else if (owner->scanned_ids.contains(*id)) ++counts.dropped;
      else {
        owner->final_rows.push_back(row);
        ++counts.moved;
      }
    }
    // Appended rather than assigned, because earlier tables may already have moved rows into this
    // one.
    for (auto& row : keep) tables[t].final_rows.push_back(std::move(row));
  }
  return counts;
}

// Rows the index knows but no scan could read come back from the healthy
// backup, when it still has them; returns how many did.
template <typename WriteRow>
Result<uint64_t> restore_rows_from_backup(OpenedBackup& healthy, const Table& table, const std::string& columns,
                                          const WriteRow& write_row) {
  uint64_t from_backup = 0;
  // Built from the placed rows, including those moved in, so an older backup version never
  // replaces a row the live database still has.
  std::set<std::string> present;
  for (const auto& row : table.final_rows)
    if (auto id = row_id(table, row)) present.insert(*id);
  auto lookup = healthy.connection.prepare_uncached("SELECT " + columns + " FROM " +
                                                    quote_identifier(table.name) + " WHERE id=?1");
  for (const std::string& id : *table.index_ids) {
    // If the lookup cannot be prepared, for instance because the backup lacks the table, nothing
    // is restored and the repair goes on.
    if (!lookup || present.contains(id)) continue;
    sqlite3_reset(lookup->raw());
    sqlite3_bind_text(lookup->raw(), 1, id.data(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(lookup->raw()) != SQLITE_ROW) continue;
    std::vector<Value> row(table.columns.size());
    bool readable = true;
    // One unreadable value rejects the whole row. Unlike in the live scan this only skips the row,
    // as the backup is a supplement.
    for (size_t i = 0; i < row.size(); ++i) readable = readable && read_value(lookup->raw(), static_cast<int>(i), row[i]);
    if (!readable) continue;
    if (!write_row(row)) return fail("Cannot copy " + table.name);
    ++from_backup;
  }
  return from_backup;
}

// Counts what the copy really holds after replacements, for the report only; a failed count is
// reported as 0.
int64_t count_table_rows(store::Connection& copy, const std::string& table) {
  int64_t count = 0;
  if (auto counter = copy.prepare_uncached("SELECT count(*) FROM " + quote_identifier(table))) {
    auto row = counter->step();
    if (row && *row) count = counter->column_int64(0);
  }
  return count;
}

// Writes a table's placed rows in their old order, then what the backup adds;
// returns how many rows came from the backup.
Result<uint64_t> write_table_copy(store::Connection& copy, Table& table, std::optional<OpenedBackup>& healthy) {
  const std::string columns = column_list(table.columns);
  std::string values;
  for (size_t i = 0; i < table.columns.size(); ++i) values += i ? ",?" : "?";
  // When two rows share a unique key, the one written later replaces the earlier instead of
  // stopping the copy.
  const std::string insert =
      "INSERT OR REPLACE INTO " + quote_identifier(table.name) + " (" + columns + ") VALUES (" + values + ")";
  auto statement = copy.prepare_uncached(insert);
  if (!statement) return fail("Cannot copy " + table.name);
  const auto write_row = [&](const std::vector<Value>& row) -> bool {
    // The statement is reused for every row and must be reset before new values can be bound.
    sqlite3_reset(statement->raw());
    sqlite3_clear_bindings(statement->raw());
    for (size_t i = 0; i < row.size(); ++i)
      if (bind_value(statement->raw(), static_cast<int>(i + 1), row[i]) != SQLITE_OK) return false;
    return sqlite3_step(statement->raw()) == SQLITE_DONE;
  };
  // Rowids are not inserted, so order is what survives: in a table without an integer primary key,
  // rows 3, 7 and 9 become 1, 2 and 3. Equal rowids, possible once rows have moved between tables,
  // keep their placement order.
  std::stable_sort(table.final_rows.begin(), table.final_rows.end(),
                   [](const TableRow& a, const TableRow& b) { return a.rowid < b.rowid; });
  for (const auto& row : table.final_rows)
    if (!write_row(row.values)) return fail("Cannot copy " + table.name);
  // Without a readable index there is no list of missing ids, so the backup cannot be asked for
  // them.
  if (healthy && table.index_ids && table.id_column >= 0) return restore_rows_from_backup(*healthy, table, columns, write_row);
  return uint64_t{0};
}

}  // namespace

Result<json> build_repair_copy(const fs::path& root) {
  VELMAR_TRY(before, fingerprint_workspace_files(root));
  VELMAR_TRY(source, open_database_for_check(root / "workspace.sqlite3"));
  const fs::path copy_path = root / kRepairedFileName;
  std::error_code ec;
  // Opening would otherwise reuse an earlier copy along with its tables. The old manifest goes
  // too, so it cannot outlive the copy it described.
  fs::remove(copy_path, ec);
  fs::remove(root / kRepairManifestName, ec);

  auto copy = store::Connection::open(copy_path.string(), store::OpenMode::read_write_create);
  if (!copy) return fail("Cannot create the repaired copy");
  // Rollback-journal mode keeps the copy in one file; the start-up code refuses a copy that has a
  // log beside it.
  if (!copy->exec("PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"))
    return fail("Cannot configure a standalone repaired copy");
  VELMAR_TRY_VOID(copy_database_version(*source, *copy));
  VELMAR_TRY(layout, read_database_layout(*source));
  VELMAR_TRY(tables, recreate_tables(*copy, *layout));
  // Every table must be scanned before any row is placed, since placement consults the ids of the
  // other tables.
  for (Table& table : *tables) VELMAR_TRY_VOID(scan_table(*source, table));
  const PlacementCounts placed = place_stray_rows(*tables);

  std::optional<OpenedBackup> healthy = open_healthy_backup(root);
  const bool had_backup = healthy.has_value();
  if (!copy->exec("BEGIN")) return fail("Cannot write the repaired copy");
  json report_tables = json::array();
  uint64_t from_backup_total = 0;
  for (Table& table : *tables) {
    VELMAR_TRY(from_backup, write_table_copy(*copy, table, healthy));
    const int64_t count = count_table_rows(*copy, table.name);
    from_backup_total += *from_backup;
    report_tables.push_back(json{{"fromBackup", *from_backup}, {"rows", count}, {"table", table.name}});
  }
  if (!copy->exec("COMMIT")) return fail("Cannot write the repaired copy");
  // Triggers created now did not fire for the copied rows. A unique index that meets duplicate
  // rows fails here and ends the repair.
  for (const auto& entry : *layout)
    if (entry.type != "table" && !copy->exec(entry.sql)) return fail("Cannot rebuild an index");
  auto integrity = read_integrity_check(*copy);
  if (!integrity) return fail("The repaired copy cannot be checked");
  if (!copy->exec("VACUUM")) return fail("Cannot finish the repaired copy");
  // Closed before hashing, so the digest covers the finished file.
  copy->close();
  healthy.reset();
  source->close();
  // Judged only after the connections are closed, so the rejected copy can be deleted.
  if (*integrity != "ok") {
    fs::remove(copy_path, ec);
    return fail("The repaired copy did not pass its check; nothing was changed");
  }
  VELMAR_TRY(after, fingerprint_workspace_files(root));
  // Rows were read over a span of time, so any change to the source makes the copy outdated.
  // Returning here leaves it without a manifest.
  if (*after != *before) return fail("The source changed during repair; no replacement was scheduled");
  VELMAR_TRY(digest, sha256_file(copy_path));
  // At start-up the candidate digest must match the copy and the source fingerprint must match the
  // live files, or the copy is not installed.
  const json manifest{{"at", store::unix_now_secs()}, {"candidate", *digest}, {"source", *before}};
  if (!write_whole_file(root / kRepairManifestName, manifest.dump())) return fail("Cannot mark the repair as ready");
  return json{{"dropped", placed.dropped},
              {"fromBackup", from_backup_total},
              {"healthyBackup", had_backup},
              {"moved", placed.moved},
              {"tables", report_tables}};
}

}  // namespace velmar::health
