/*
 * Lists, checks and restores the SQLite backups of a workspace, and rebuilds a copy from a backup
 * while the workspace is closed. A restore hangs on a token, the hash of the backup file:
 * validate_backup returns it with the summary, the store remembers one such summary, and
 * restore_backup goes on when the caller's token equals the current one. It then takes a safety
 * backup, prepares a staged copy in which apply_restored_records has stopped unfinished work,
 * copies that over the live database and lastly restores the preferences. prepare_latest_recovery
 * shares the fixing step but leaves its result beside the original, with a manifest written last.
 */
#include "health/recovery.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "base/threads.h"
#include "health/backup_archive.h"
#include "health/db_files.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/preferences.h"
#include "store/search_index.h"
#include "store/upkeep/backup_copies.h"

namespace velmar::health {

namespace fs = std::filesystem;
using nlohmann::json;
using store::EntityKind;

namespace {

// A missing key or a value of another type counts as no match, so get_ref, which throws on a
// non-string, is reached for strings alone.
bool text_is(const json& record, const char* key, std::string_view value) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() && it->get_ref<const std::string&>() == value;
}
bool text_in(const json& record, const char* key, std::initializer_list<std::string_view> values) {
  for (auto v : values)
    if (text_is(record, key, v)) return true;
  return false;
}

// One pass: every record of the table that matches gets its members set.
template <typename Test, typename Change>
Result<void> pass(store::WorkspaceStore& store, EntityKind kind, Test test, Change change) {
  // The whole list is read before the first write, so the writes do not disturb the reading. The
  // first failed write ends the pass and leaves the earlier ones in place, so callers treat an
  // error as the loss of the copy they work on.
  VELMAR_TRY(records, store::list_entities(store, kind));
  for (json& record : *records) {
    if (!test(record)) continue;
    change(record);
    if (auto written = store::write_entity(store, kind, record); !written) return written;
  }
  return {};
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

Result<Fd> check_backup_stable(const fs::path& path) {
  Fd fd{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (fd.fd < 0) return fail("Cannot read backup while it is being changed");
  return fd;
}

// With a write-ahead log or journal beside it, the main file alone may not be the full state of
// the database, and the fingerprint covers the main file alone. The suffix goes after the full
// name: "a.sqlite3" is checked for "a.sqlite3-wal" and so on, and finding one is enough to refuse.
Result<void> check_backup_sidecars(const fs::path& path) {
  for (std::string_view suffix : {"-wal", "-shm", "-journal"}) {
    struct stat st {};
    if (::stat((path.string() + std::string(suffix)).c_str(), &st) == 0)
      return fail("Backup has SQLite sidecar files; choose a standalone backup");
  }
  return {};
}

// The digest serves as the token that ties a preview to the exact bytes it described. The access
// test comes first so that an unreadable file gets its own message.
Result<std::string> fingerprint_backup(const fs::path& path) {
  if (::access(path.c_str(), R_OK) != 0) return fail("Cannot read backup fingerprint");
  auto digest = sha256_file(path);
  if (!digest) return fail("Cannot fingerprint backup");
  return digest;
}

unsigned worker_count() {
  // sysconf gives -1 when the count is unknown, which leads to 4 workers. Otherwise the count is
  // capped: 6 processors give 6 workers, 16 give 8.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(std::min<long>(online, 8)) : 4u;
}

// Every payload of the table must open with this computer's data key.
Result<uint64_t> read_backup_tables(store::Connection& connection, std::string_view table) {
  // SQLite cannot bind a table name as a parameter, so it is quoted into the text. A table that is
  // missing fails here, at prepare, and is reported as an incomplete schema.
  auto statement = connection.prepare_uncached("SELECT payload FROM " + quote_identifier(table));
  if (!statement) return fail("Backup schema is incomplete");
  const unsigned workers = worker_count();
  std::vector<std::string> batch;
  size_t batch_bytes = 0;
  uint64_t count = 0;
  const auto decode = [&]() -> bool {
    // Rounded up so that no more than `workers` chunks arise and none of the rows is left over.
    // With 8 workers, 4096 rows give chunks of 512, while 10 rows give chunks of 2 and so 5
    // threads.
    const size_t chunk = (batch.size() + workers - 1) / workers;
    // Shared by the workers, which set it to true and never back, so the order in which they
    // finish does not matter.
    std::atomic<bool> failed{false};
    std::vector<std::thread> threads;
    for (size_t start = 0; start < batch.size(); start += chunk) {
      // `start` is captured by value because the loop changes it while threads run. The rest is
      // captured by reference, which holds because the threads are joined before decode returns.
      auto work = [&, start] {
        for (size_t i = start; i < std::min(batch.size(), start + chunk); ++i) {
          // A payload that does not open ends its own chunk; the other chunks run on, and the
          // batch as a whole fails.
          if (!store::open_json_value(batch[i])) {
            failed = true;
            return;
          }
        }
      };
      // Without another thread the chunk is decoded here.
      if (auto thread = start_thread("decoding a backup", work))
        threads.push_back(std::move(*thread));
      else
        work();
    }
    // Must come before reading `failed` and before the caller clears the batch, since the threads
    // still read from it.
    for (auto& t : threads) t.join();
    return !failed;
  };
  const std::string undecryptable =
      "Backup cannot be decrypted by this user on this computer; current data was not changed";
  // Decodes the batch so far and counts it.
  const auto flush = [&]() -> bool {
    if (!decode()) return false;
    count += batch.size();
    batch.clear();
    batch_bytes = 0;
    return true;
  };
  // The row callback can pass on just a store failure. This flag tells a payload that does not
  // open with the data key from a fault in reading, so that the right message is chosen below.
  bool undecodable = false;
  auto read = statement->for_each_row([&]() -> Result<void> {
    // A payload of another type than a blob cannot be a sealed value; it ends the read and is
    // reported as a backup that cannot be read.
    if (statement->column_type(0) != SQLITE_BLOB) return store::store_failure();
    batch.push_back(statement->column_blob(0));
    batch_bytes += batch.back().size();
    // Whichever limit is met first triggers decoding, which bounds memory: small rows go 4096 at a
    // time, rows of 1 MiB go four at a time. The test follows the append, so one payload larger
    // than 4 MiB is still accepted and decoded with whatever was waiting.
    if ((batch.size() >= 4096 || batch_bytes >= 4'194'304) && !flush()) {
      undecodable = true;
      return store::store_failure();
    }
    return {};
  });
  if (!read) return fail(undecodable ? undecryptable : "Cannot read encrypted backup");
  // Decodes the rows left below the limits. For 10,000 small rows, two batches of 4096 were
  // flushed during the read and the remaining 1808 are decoded and counted here.
  if (!batch.empty() && !flush()) return fail(undecryptable);
  return count;
}

// Separators and colons are refused so that the name stays a single component when it is joined to
// the backups folder.
bool acceptable_backup_name(std::string_view name) {
  return is_backup_candidate_name(name) && name.find_first_of("/:\\") == std::string_view::npos;
}

// Restores the preferences that travelled in the backup: all or nothing.
std::variant<uint64_t, std::vector<std::string>> restore_local_preferences(const json* values, const fs::path& root) {
  // A backup without preferences is a success with a count of 0, and the preferences database is
  // not even opened.
  if (!values || !values->is_object()) return uint64_t{0};
  auto connection = store::open_preferences_db(root / store::kPreferencesFileName);
  // The result holds either the number written or the keys that failed. "*" stands for a failure
  // that belongs to no single key, such as opening, beginning or committing.
  if (!connection) return std::vector<std::string>{"*"};
  // IMMEDIATE takes the write lock at once, so a competing writer shows up here and not halfway
  // through the values.
  if (!connection->exec("BEGIN IMMEDIATE")) return std::vector<std::string>{"*"};
  std::vector<std::string> failed;
  uint64_t written = 0;
  // The loop goes on after a failure to collect the failing keys for the report, although nothing
  // will be kept. With five values of which one is not a string, the result names that one key and
  // the other four are rolled back.
  for (auto it = values->begin(); it != values->end(); ++it) {
    if (!it.value().is_string() || !store::save_preference(*connection, it.key(), it.value().get<std::string>()))
      failed.push_back(it.key());
    else
      ++written;
  }
  // Saving replaces just the keys the backup holds, so drafts of the replaced workspace would
  // survive a backup that has none. They are deleted in the same transaction.
  if (!values->contains("chatDrafts") && !connection->exec("DELETE FROM state WHERE key='chatDrafts'"))
    failed.push_back("chatDrafts");
  // COMMIT is tried just when no key failed. If COMMIT itself fails, the list is still empty after
  // the rollback and gets "*", so the caller never sees an empty list of failures.
  if (failed.empty() && connection->exec("COMMIT")) return written;
  (void)connection->exec("ROLLBACK");
  if (failed.empty()) failed.push_back("*");
  return failed;
}

}  // namespace

// Meant for a copy and not for the live store: the steps write one after another and the first
// error leaves the earlier ones done. Both callers run it on a separate file and give up on that
// file's use when it fails.
Result<void> apply_restored_records(store::WorkspaceStore& store) {
  const auto always = [](const json&) { return true; };
  if (auto r = pass(store, EntityKind::accounts, always, [](json& r) {
        r["status"] = "not-configured";
        r["models"] = json::array();
        r["capabilities"] = json::array();
        r["diagnostics"] = "Restored from backup. Check connection before use; CLI credentials were not restored.";
      });
      !r)
    return r;
  {
    // Settings hold several kinds of record, so the rules are tried in one loop and a record is
    // written once, after all of them, and only if one applied.
    VELMAR_TRY(records, store::list_entities(store, EntityKind::settings));
    for (json& record : *records) {
      bool changed = false;
      if (text_is(record, "id", "mobile-access")) record["enabled"] = false, changed = true;
      if (text_is(record, "kind", "team-run") && text_is(record, "status", "running")) {
        record["status"] = "interrupted";
        record["error"] = "Restored team run does not resume automatically. Review its outputs before starting a new run.";
        changed = true;
      }
      // Switched off and marked revoked as well, so that a connection carried in the backup has to
      // be authorized again.
      if (text_in(record, "kind", {"connection-snapshot", "service-connection", "connection-preview"})) {
        record["enabled"] = false;
        record["revoked"] = true;
        record["status"] = "needs-authorization";
        changed = true;
      }
      if (text_is(record, "kind", "environment-binding")) record["enabled"] = false, changed = true;
      // Schedules and workflow runs would otherwise start again on their own.
      if (text_is(record, "kind", "schedule") && record.value("enabled", false) == true)
        record["enabled"] = false, changed = true;
      // The status becomes "interrupted" for queued runs too, since they had not started but would
      // still be waiting to.
      if (text_is(record, "kind", "workflow-run") && text_in(record, "status", {"queued", "running"})) {
        record["status"] = "interrupted";
        changed = true;
      }
      if (changed)
        if (auto written = store::write_entity(store, EntityKind::settings, record); !written) return written;
    }
  }
  // The four statuses are those of unfinished tasks; tasks with another status keep their record
  // as it was in the backup.
  if (auto r = pass(
          store, EntityKind::tasks,
          [](const json& r) { return text_in(r, "status", {"queued", "running", "cancelling", "preparing-attachments"}); },
          [](json& r) {
            r["status"] = "interrupted";
            r["error"] = "Recovered from backup. Review before requesting a new run.";
          });
      !r)
    return r;
  if (auto r = pass(
          store, EntityKind::import_jobs,
          [](const json& r) { return text_in(r, "status", {"ready", "committing", "analyzing"}); },
          [](json& r) { r["status"] = "interrupted"; });
      !r)
    return r;
  // The prefix is itself 16 characters long, so an id made of the prefix alone matches too. The
  // channels live among the settings but are told by id and not by kind, hence a pass of their
  // own.
  if (auto r = pass(
          store, EntityKind::settings,
          [](const json& r) {
            auto id = r.find("id");
            return id != r.end() && id->is_string() && id->get_ref<const std::string&>().size() >= 16 &&
                   id->get_ref<const std::string&>().starts_with("publish-channel:");
          },
          [](json& r) { r["enabled"] = false; });
      !r)
    return r;
  // A post caught in "sending" may or may not have gone out before the backup was made. Returning
  // it to a draft forces a new approval, so it is not published twice unnoticed.
  if (auto r = pass(
          store, EntityKind::attachments,
          [](const json& r) { return text_is(r, "kind", "post") && text_in(r, "status", {"sending", "approved"}); },
          [](json& r) {
            r["status"] = "draft";
            r["error"] = "Restored from backup. Check that it was not published already, then approve it again.";
          });
      !r)
    return r;
  // Runs after the records are fixed, which is why its message starts with "Restored". The search
  // index is cleared last, and its result is the result of the whole function.
  if (!store::clear_all_staged(store)) return fail("Restored; staging cleanup failed");
  return store::clear_search_index(store);
}

Result<fs::path> resolve_backup_path(store::WorkspaceStore& store, std::string_view name) {
  if (!acceptable_backup_name(name)) return fail("Choose a backup created by this workspace");
  if (!store.path.has_parent_path()) return fail("No data directory");
  std::error_code ec;
  // Both paths are made canonical, which resolves symbolic links and fails if the path does not
  // exist. The comparison of parents below needs this on both sides: with a linked backups folder,
  // a plain path would never equal a resolved one.
  const fs::path folder = fs::canonical(store.root() / kBackupsFolder, ec);
  if (ec) return fail("No backup directory");
  const fs::path file = fs::canonical(folder / std::string(name), ec);
  if (ec) return fail("Backup no longer exists");
  // A link in the folder that leads to /tmp/x has the parent /tmp and is refused. A link to
  // another file directly in the folder passes, and the returned path is then that of its target.
  if (file.parent_path() != folder) return fail("Backup must stay inside this workspace");
  return file;
}

Result<json> list_backups(store::WorkspaceStore& store) {
  if (!store.path.has_parent_path()) return fail("No data directory");
  const fs::path folder = store.root() / kBackupsFolder;
  struct stat st {};
  // A workspace that has no backups folder yet gets an empty list and not an error.
  if (::stat(folder.c_str(), &st) != 0) return json::array();
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return fail("Cannot list backups");
  std::vector<json> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return fail("Cannot read backup entry");
    const std::string name = it->path().filename().string();
    // Names of another form, and entries that do not resolve to a place in the folder, such as
    // dangling links, are left out without failing the list.
    if (!acceptable_backup_name(name) || !resolve_backup_path(store, name)) continue;
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) != 0) return fail("Cannot inspect backup");
    found.push_back(json{{"bytes", static_cast<uint64_t>(entry.st_size)},
                         {"createdAt", entry.st_mtim.tv_sec < 0 ? 0 : static_cast<uint64_t>(entry.st_mtim.tv_sec)},
                         {"filename", name}});
  }
  // Newest first; entries of the same second keep the order in which the folder gave them.
  std::stable_sort(found.begin(), found.end(), [](const json& a, const json& b) {
    return a["createdAt"].get<uint64_t>() > b["createdAt"].get<uint64_t>();
  });
  // Cut after sorting, so it is the oldest that drop out: of 130 backups the 100 newest remain.
  if (found.size() > 100) found.resize(100);
  return json(found);
}

// The checks run from cheap to costly: size and sidecars, then hashing the file, then the schema,
// and lastly opening each payload. The first failure ends the check, and a summary is returned
// just when all of them pass.
Result<json> validate_backup(const fs::path& path, std::string_view filename) {
  VELMAR_TRY(handle, check_backup_stable(path));
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail("Cannot inspect backup");
  if (static_cast<uint64_t>(st.st_size) > kBackupSizeLimit) return fail("Backup exceeds the supported 2 GiB recovery limit");
  VELMAR_TRY_VOID(check_backup_sidecars(path));
  VELMAR_TRY(token, fingerprint_backup(path));
  VELMAR_TRY(opened, open_backup_file(path));
  store::Connection& db = opened->connection;
  // Keeps SQL functions and virtual tables that SQLite does not mark as harmless from being run by
  // the backup's own schema. It has to be set before the queries below touch that schema.
  if (!db.exec("PRAGMA trusted_schema=0")) return fail("Cannot validate backup safely");
  if (const auto fault = find_backup_schema_fault(db)) {
    switch (*fault) {
      case BackupSchemaFault::unreadable_version:
        return fail("Cannot read backup version");
      case BackupSchemaFault::unreadable:
        return fail("Backup integrity check failed");
      case BackupSchemaFault::unsupported_version:
        return fail("Unsupported backup version; current data was not changed");
      case BackupSchemaFault::damaged:
        return fail("Backup integrity check failed; current data was not changed");
      case BackupSchemaFault::incomplete:
        return fail("Backup schema is incomplete");
      case BackupSchemaFault::unsupported_schema:
        return fail("Backup schema is unsupported");
    }
  }
  json counts = json::object();
  for (std::string_view table : kWorkspaceTables) {
    VELMAR_TRY(count, read_backup_tables(db, table));
    counts[std::string(table)] = *count;
  }
  {
    // SQLite returns one row for each broken link, so a single step decides: a row means a fault,
    // no row means that the links hold.
    auto links = db.prepare_uncached("PRAGMA foreign_key_check");
    if (!links) return fail("Cannot check backup links");
    auto row = links->step();
    if (!row) return fail("Cannot check backup links");
    if (*row) return fail("Backup has broken record links");
  }
  return json{{"bytes", static_cast<uint64_t>(st.st_size)},
              {"counts", counts},
              {"filename", std::string(filename)},
              {"schema", 1},
              {"token", *token}};
}

// Gives one of two things: the remembered summary, or the resolved path, which means that the
// caller still has to run validate_backup and then remember_restore_preview.
Result<std::variant<json, fs::path>> preview_backup(store::WorkspaceStore& store, std::string_view name) {
  VELMAR_TRY(path, resolve_backup_path(store, name));
  // Repeated here because a remembered summary skips validate_backup, and a sidecar may have
  // appeared since.
  VELMAR_TRY_VOID(check_backup_sidecars(*path));
  std::string token;
  {
    VELMAR_TRY(handle, check_backup_stable(*path));
    VELMAR_TRY(fingerprint, fingerprint_backup(*path));
    token = *fingerprint;
  }
  // The hash is taken anew on each call, so a backup that was replaced under the same name does
  // not get the old summary.
  if (store.restore_preview && store.restore_preview->path == path->string() && store.restore_preview->token == token)
    return std::variant<json, fs::path>(store.restore_preview->summary);
  store.restore_preview.reset();
  return std::variant<json, fs::path>(*path);
}

// The store holds one preview at a time; remembering another backup replaces it, and the earlier
// one must be validated again.
void remember_restore_preview(store::WorkspaceStore& store, const fs::path& path, const json& preview) {
  const json& token = preview.contains("token") ? preview["token"] : json();
  store.restore_preview =
      store::RestorePreview{path.string(), token.is_string() ? token.get<std::string>() : std::string(), preview};
}

namespace {

// The backup's data, fixed so nothing in it resumes, as one private
// standalone file; copying that over the live database is one transaction.
Result<void> prepare_fixed_copy(const fs::path& backup, const fs::path& staging) {
  VELMAR_TRY(opened, open_backup_file(backup));
  {
    auto destination = store::Connection::open(staging.string(), store::OpenMode::read_write_create);
    if (!destination) return fail("Cannot start atomic restore; safety backup retained");
    if (auto copied = online_copy(opened->connection.raw(), destination->raw(),
                                  "Cannot start atomic restore; safety backup retained",
                                  "Restore did not complete; safety backup retained");
        !copied)
      return copied;
    // Takes the copy out of write-ahead logging in case the backup brought that mode along, so
    // that the file is complete without a sidecar. The block then closes this connection before
    // the file is opened as a store.
    if (!destination->exec("PRAGMA journal_mode=DELETE;")) return fail("Restore did not complete; safety backup retained");
  }
  {
    VELMAR_TRY(restored, store::open_workspace_store(staging));
    if (auto fixed = apply_restored_records(*restored); !fixed) return fixed;
    // The fixes may still be in the write-ahead log. The checkpoint moves them into the main file
    // before the mode changes, so the later copy reads a complete file.
    if (!restored->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;"))
      return fail("Cannot finish the restore");
  }
  // Verifies the finished file and not the backup, since the records were rewritten in between.
  VELMAR_TRY(check, open_backup_file(staging));
  return verify_opened_backup(std::move(*check));
}

}  // namespace

Result<json> restore_backup(store::WorkspaceStore& store, std::string_view name, std::string_view token) {
  VELMAR_TRY(path, resolve_backup_path(store, name));
  VELMAR_TRY(handle, check_backup_stable(*path));
  VELMAR_TRY(preview, preview_backup(store, name));
  json document;
  if (auto* remembered = std::get_if<json>(&*preview)) {
    document = *remembered;
  } else {
    // Reached when the remembered summary is missing or no longer fits, for example after
    // previewing another backup. The full check then runs again before the token is compared.
    VELMAR_TRY(validated, validate_backup(std::get<fs::path>(*preview), name));
    remember_restore_preview(store, std::get<fs::path>(*preview), *validated);
    document = *validated;
  }
  // The document's token is the file's present hash and the argument is the one the user saw in
  // the preview. A difference means that the file changed between the two.
  if (!document["token"].is_string() || document["token"].get<std::string>() != token)
    return fail("Backup changed after preview. Preview it again before restoring.");
  // Taken before the copy over the live database, and a failure here ends the restore. Its result
  // is returned as safetyBackup, the way back for the user.
  VELMAR_TRY(safety, store::backup_workspace_snapshot(store, *path));

  VELMAR_TRY(staging_folder,
             TempFolder::create(store.root() / kBackupsFolder, "Cannot start atomic restore; safety backup retained"));
  const fs::path staging = staging_folder->path() / "restore.sqlite3";
  // Copying, fixing and verifying all happen on the staged file, so an error up to here means that
  // the backup's data has not reached the live database.
  VELMAR_TRY_VOID(prepare_fixed_copy(*path, staging));
  {
    auto source = store::Connection::open(staging.string(), store::OpenMode::read_only);
    if (!source) return fail("Cannot start atomic restore; safety backup retained");
    // One step: the live database changes in a single transaction.
    if (auto copied = online_copy(source->raw(), store.connection.raw(),
                                  "Cannot start atomic restore; safety backup retained",
                                  "Restore did not complete; safety backup retained", 30'000, -1);
        !copied)
      return std::unexpected(copied.error());
  }
  // The caches still describe the replaced rows, so they must go before read_entity below.
  store::clear_store_caches(store);
  VELMAR_TRY_VOID(store::clear_search_index(store));

  // Read from the live store after the copy, so this is the record that came with the backup.
  VELMAR_TRY(preferences, store::read_entity(store, EntityKind::settings, "local-preferences"));
  uint64_t restored_count = 0;
  json failed = json::array();
  if (preferences->has_value()) {
    const json& record = **preferences;
    const json* values = record.contains("values") && record["values"].is_object() ? &record["values"] : nullptr;
    auto outcome = restore_local_preferences(values, store.root());
    // A failure here does not undo the restore: the database is already replaced, so the answer
    // says "restored" and lists the keys in preferencesFailed.
    if (auto* n = std::get_if<uint64_t>(&outcome)) restored_count = *n;
    else
      for (auto& key : std::get<std::vector<std::string>>(outcome)) failed.push_back(key);
  }
  return json{{"at", store::unix_now_secs()},
              {"connectionsNeedCheck", true},
              {"filename", std::string(name)},
              {"preferencesFailed", failed},
              {"preferencesRestored", restored_count},
              {"restored", true},
              {"safetyBackup", *safety}};
}

Result<json> prepare_latest_recovery(const fs::path& root, bool workspace_running) {
  if (workspace_running) return fail("Use the backup preview while the workspace is running");
  // Compared with a second fingerprint at the end, so that a workspace that changed meanwhile is
  // not paired with this copy.
  VELMAR_TRY(before, fingerprint_workspace_files(root));
  std::error_code ec;
  if (!fs::is_directory(root / kBackupsFolder, ec)) return fail("No backup directory is available");
  std::optional<OpenedBackup> chosen;
  fs::path chosen_path;
  // Takes the first candidate that both opens and verifies; damaged ones are passed over. The
  // opened connection is kept and serves as the source of the copy.
  for (const auto& candidate : list_backup_candidates(root, true)) {
    auto opened = open_backup_file(candidate.path);
    if (!opened || !verify_backup_database(opened->connection)) continue;
    chosen.emplace(std::move(*opened));
    chosen_path = candidate.path;
    break;
  }
  if (!chosen) return fail("No verified healthy backup is available; original data was kept");
  const fs::path manifest = root / kRepairManifestName, copy = root / kRepairedFileName;
  // The manifest goes before the copy. If a later step fails, no old manifest is left to vouch for
  // a new, unfinished copy.
  if (fs::exists(manifest, ec) && !fs::remove(manifest, ec)) return fail("Cannot retire old repair manifest");
  if (fs::exists(copy, ec) && !fs::remove(copy, ec)) return fail("Cannot prepare a fresh recovery copy");
  {
    auto destination = store::Connection::open(copy.string(), store::OpenMode::read_write_create);
    if (!destination) return fail("Cannot create recovery copy");
    if (auto copied = online_copy(chosen->connection.raw(), destination->raw(), "Cannot begin recovery copy",
                                  "Cannot finish recovery copy");
        !copied)
      return std::unexpected(copied.error());
    if (!destination->exec("PRAGMA journal_mode=DELETE;")) return fail("Cannot finish standalone recovery copy");
  }
  {
    VELMAR_TRY(restored, store::open_workspace_store(copy));
    VELMAR_TRY_VOID(apply_restored_records(*restored));
    // Folds the log into the main file, which must be complete before it is verified and hashed
    // below.
    if (!restored->exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA journal_mode=DELETE;"))
      return fail("Cannot checkpoint recovery copy");
  }
  {
    VELMAR_TRY(check, open_database_for_check(copy));
    VELMAR_TRY_VOID(verify_backup_database(*check));
  }
  VELMAR_TRY(after, fingerprint_workspace_files(root));
  if (*after != *before) return fail("The source changed during recovery; original data was kept");
  VELMAR_TRY(digest, sha256_file(copy));
  // Written last, because its presence marks the copy as ready. It ties the copy's digest to the
  // fingerprint of the source, so either can be compared later.
  if (!write_whole_file(manifest, json{{"at", store::unix_now_secs()}, {"candidate", *digest}, {"source", *before}}.dump()))
    return fail("Cannot mark recovery as ready");
  const std::string name = chosen_path.filename().string();
  return json{{"filename", name}, {"ready", true}};
}

}  // namespace velmar::health
