/*
 * Keeps verified, compressed copies of the workspace database in a backups folder, from a
 * background thread that repeats a pass and then sleeps. A pass reads the settings under the
 * workspace lock, leaves early when backups are off or the newest copy is recent enough, and
 * otherwise copies the database, zips it, publishes it under its final name, checks it and prunes
 * old copies. Each pass that returns leaves its outcome in a status slot guarded by a mutex, which
 * other threads read. Failures in a row lengthen the sleep.
 */
#include "health/automatic_backups.h"

#include <pthread.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>

#include "base/threads.h"
#include "health/backup_archive.h"
#include "health/db_files.h"
#include "store/data_key.h"
#include "store/entities.h"
#include "store/preferences.h"
#include "store/workspace_lock.h"
#include "store/upkeep/folder_scans.h"

namespace velmar::health {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Guards g_status, which the backup thread writes while other threads may be asking for it.
std::mutex g_status_mutex;
std::optional<json> g_status;

void set_status(const json& status) {
  std::lock_guard lock(g_status_mutex);
  g_status = status;
}

// Accepts whole JSON numbers from 0 up. A value such as 12.0 is stored as a float and is refused,
// and a negative one is refused before the cast could turn it into a huge number.
bool read_unsigned(const json& value, uint64_t& out) {
  if (!value.is_number_integer() || value.is_number_float()) return false;
  if (value.is_number_unsigned()) {
    out = value.get<uint64_t>();
    return true;
  }
  const int64_t v = value.get<int64_t>();
  if (v < 0) return false;
  out = static_cast<uint64_t>(v);
  return true;
}

// Removes the listed files when the pass ends, whatever happened.
struct PassFiles {
  // Paths are added as soon as the files exist, so an early return cleans them up too. Once the
  // archive is renamed its temporary name no longer exists, and removing it does nothing to the
  // published backup.
  std::vector<fs::path> paths;
  ~PassFiles() {
    for (const auto& p : paths) {
      std::error_code ec;
      fs::remove(p, ec);
    }
  }
};

// Every path is resolved and checked to lie directly in the folder before the first removal, so a
// failed check leaves all old copies in place. The new backup must also be in the listing, or
// nothing is deleted.
Result<void> prune(const fs::path& folder, const fs::path& fresh, uint32_t keep) {
  if (keep == 0) return fail("At least one automatic backup must remain");
  std::error_code ec;
  const fs::path canonical_folder = fs::canonical(folder, ec);
  if (ec) return fail("Cannot verify backup directory");
  const fs::path canonical_new = fs::canonical(fresh, ec);
  if (ec) return fail("Cannot verify new backup");
  if (canonical_new.parent_path() != canonical_folder) return fail("New backup escaped its directory");
  std::vector<fs::path> canonical;
  for (const auto& listed : list_automatic_backups(folder)) {
    fs::path c = fs::canonical(listed.path, ec);
    if (ec) return fail("Cannot verify old backup");
    if (c.parent_path() != canonical_folder) return fail("Backup escaped its directory");
    canonical.push_back(std::move(c));
  }
  if (std::find(canonical.begin(), canonical.end(), canonical_new) == canonical.end())
    return fail("New automatic backup is missing; old copies were kept");
  uint32_t passed = 0;
  for (const auto& path : canonical) {
    if (path == canonical_new) continue;
    // The new backup takes one of the places to keep. With keep = 3 and older copies b, c, d and
    // e, newest first, b and c pass (1 < 3, 2 < 3), then d and e are removed because 3 < 3 is
    // false.
    if (passed + 1 < keep) {
      ++passed;
      continue;
    }
    if (!fs::remove(path, ec) || ec) return fail("Cannot remove oldest automatic backup");
  }
  return {};
}

// Steps 4 to 15 of a pass; the published file's path on success.
Result<fs::path> make_backup(const WorkspaceServices& services, const BackupSettings& settings, PassFiles& files) {
  {
    // The lock is needed only to record the local preferences, so that they are part of the copy.
    // The block ends before the long copy and compression begin.
    VELMAR_TRY(locked, store::lock_workspace(services.store));
    store::snapshot_local_preferences(locked->store());
  }
  VELMAR_TRY(source, open_backup_file(services.root / "workspace.sqlite3"));
  {
    auto measure = source->connection.prepare_uncached(
        "SELECT page_count * page_size FROM pragma_page_count(), pragma_page_size()");
    if (!measure) return fail("Cannot measure the workspace");
    auto row = measure->step();
    if (!row || !*row) return fail("Cannot measure the workspace");
    if (static_cast<uint64_t>(measure->column_int64(0)) > kBackupSizeLimit)
      return fail("The workspace is larger than the 2 GiB backup limit");
  }
  const fs::path folder = services.root / kBackupsFolder;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot create backup directory");
  VELMAR_TRY(snapshot_path, create_temp_file(folder, "Cannot create backup snapshot"));
  files.paths.push_back(*snapshot_path);
  // SQLite may leave a rollback journal beside the snapshot if the copy breaks off, so its name is
  // listed for removal as well.
  files.paths.push_back(fs::path(snapshot_path->string() + "-journal"));
  // One step under one read transaction: a workspace that keeps writing can
  // not restart the copy over and over.
  {
    auto snapshot = store::Connection::open(snapshot_path->string(), store::OpenMode::read_write);
    if (!snapshot) return fail("Cannot open backup snapshot");
    if (auto copied = online_copy(source->connection.raw(), snapshot->raw(), "Cannot begin consistent backup",
                                  "Cannot finish consistent backup", 30'000, -1);
        !copied)
      return std::unexpected(copied.error());
    // A copied database keeps the journal mode of its source. Leaving WAL mode puts everything in
    // the one file, which is all that the archive will hold.
    if (!snapshot->exec("PRAGMA journal_mode=DELETE;")) return fail("Cannot finish standalone snapshot");
    VELMAR_TRY_VOID(verify_backup_database(*snapshot));
  }
  source->connection.close();

  // The temporary archive lies in the same folder as the final one, so publishing it is a plain
  // rename within one file system.
  VELMAR_TRY(archive, create_temp_file(folder, "Cannot create compressed backup"));
  files.paths.push_back(*archive);
  if (auto written = write_backup_archive(*snapshot_path, *archive, 1,
                                          {.entry = "Cannot compress backup",
                                           .read = "Cannot read snapshot",
                                           .finish = "Cannot finish compressed backup",
                                           .sync = "Cannot sync backup"});
      !written)
    return std::unexpected(written.error());
  const fs::path published =
      folder / ("workspace-auto-" + std::to_string(store::unix_now_secs()) + "-" + store::new_uuid() + ".zip");
  if (!rename_no_replace(*archive, published)) return fail("Cannot publish backup");
  // The published archive is unpacked and checked again, which also covers the compression. A bad
  // one is deleted, and because pruning comes afterwards the older copies are still there.
  auto reopened = open_backup_file(published);
  Result<void> checked = reopened ? verify_opened_backup(std::move(*reopened)) : Result<void>(std::unexpected(reopened.error()));
  if (!checked) {
    fs::remove(published, ec);
    return std::unexpected(checked.error());
  }
  VELMAR_TRY_VOID(prune(folder, published, settings.keep));
  return published;
}

void* backup_thread(void* arg) {
  // The thread owns the handle it was given and uses it for every pass.
  std::unique_ptr<WorkspaceServices> services(static_cast<WorkspaceServices*>(arg));
  uint32_t failures = 0;
  while (true) {
    // A pass that throws counts as failed; the thread goes on.
    bool failed = true;
    run_guarded("an automatic backup", [&] { failed = run_automatic_backup_pass(*services, store::unix_now_secs()).failed; });
    // The count stops at its maximum instead of wrapping to 0, which would look like a success and
    // shorten the pause.
    failures = failed ? (failures == UINT32_MAX ? failures : failures + 1) : 0;
    // sleep_for resumes after interruptions until the whole pause has passed.
    std::this_thread::sleep_for(std::chrono::seconds(backup_pause_seconds(failures)));
  }
  return nullptr;
}

}  // namespace

json to_json(const BackupSettings& s) {
  return json{{"enabled", s.enabled}, {"intervalHours", s.interval_hours}, {"keep", s.keep}};
}

Result<BackupSettings> parse_backup_settings(const json& value) {
  if (value.is_null()) return BackupSettings{};
  const auto invalid = [] { return fail("Invalid backup settings"); };
  const json *enabled = nullptr, *hours = nullptr, *keep = nullptr;
  if (value.is_object()) {
    auto e = value.find("enabled"), h = value.find("intervalHours"), k = value.find("keep");
    if (e == value.end() || h == value.end() || k == value.end()) return invalid();
    enabled = &*e;
    hours = &*h;
    keep = &*k;
  } else if (value.is_array() && value.size() == 3) {
    enabled = &value[0];
    hours = &value[1];
    keep = &value[2];
  } else {
    return invalid();
  }
  uint64_t h = 0, k = 0;
  if (!enabled->is_boolean() || !read_unsigned(*hours, h) || !read_unsigned(*keep, k)) return invalid();
  // The range is checked on the 64-bit values, before they are narrowed, so a huge number cannot
  // wrap into the allowed range.
  if (h < 1 || h > 168 || k < 1 || k > 100) return fail("Choose 1–168 hours and 1–100 copies");
  return BackupSettings{enabled->get<bool>(), static_cast<uint32_t>(h), static_cast<uint32_t>(k)};
}

json automatic_backup_status() {
  std::lock_guard lock(g_status_mutex);
  return g_status ? *g_status : json{{"status", "waiting"}};
}

std::vector<ListedBackup> list_automatic_backups(const fs::path& folder) {
  std::vector<ListedBackup> out;
  for (auto& path : store::list_automatic_backups(folder)) {
    struct stat st {};
    // A file that vanished since the listing is skipped. Times before 1970 are skipped too, which
    // lets the pass cast the time to an unsigned number.
    if (::lstat(path.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) continue;
    out.push_back({st.st_mtim.tv_sec, std::move(path)});
  }
  return out;
}

BackupPass run_automatic_backup_pass(const WorkspaceServices& services, uint64_t now) {
  // Stores the error as the current status and returns a failed pass, so the early exits below
  // report failures in the same way.
  const auto failed = [&](const Error& error) {
    BackupPass pass{json{{"at", store::unix_now_secs()}, {"error", error.message}, {"status", "error"}}, true};
    set_status(pass.status);
    return pass;
  };
  BackupSettings settings;
  {
    // The lock lasts only for this block, because make_backup takes it again later in the same
    // pass.
    auto locked = store::lock_workspace(services.store);
    if (!locked) return failed(locked.error());
    auto record = store::read_entity(locked->store(), store::EntityKind::settings, kBackupSettingsId);
    if (!record) return failed(record.error());
    auto parsed = parse_backup_settings(record->has_value() ? **record : json(nullptr));
    if (!parsed) return failed(parsed.error());
    settings = *parsed;
  }
  if (!settings.enabled) {
    BackupPass pass{json{{"status", "disabled"}}, false};
    set_status(pass.status);
    return pass;
  }
  const uint64_t interval = static_cast<uint64_t>(settings.interval_hours) * 3600;
  for (const auto& listed : list_automatic_backups(services.root / kBackupsFolder)) {
    // A copy dated in the future, for example after the clock was set back, is passed over so that
    // it cannot hold up new backups. The first copy not in the future then decides alone. With 12
    // hours (43200 seconds) and a copy 3600 seconds old, the pass ends and the next is due at the
    // copy's time plus 43200.
    if (static_cast<uint64_t>(listed.modified) > now) continue;
    if (now - static_cast<uint64_t>(listed.modified) < interval) {
      BackupPass pass{json{{"lastAt", listed.modified}, {"nextAt", listed.modified + interval}, {"status", "ok"}},
                      false};
      set_status(pass.status);
      return pass;
    }
    break;
  }
  PassFiles files;
  auto published = make_backup(services, settings, files);
  if (!published) return failed(published.error());
  std::error_code ec;
  const auto bytes = fs::file_size(*published, ec);
  // The clock is read again because the copy may have taken long. A size that cannot be read is
  // reported as 0 and does not fail the pass.
  const uint64_t last = store::unix_now_secs();
  BackupPass pass{json{{"bytes", ec ? 0 : bytes}, {"lastAt", last}, {"nextAt", last + interval}, {"status", "ok"}},
                  false};
  set_status(pass.status);
  return pass;
}

uint32_t backup_pause_seconds(uint32_t failures) {
  static constexpr uint32_t kPauses[] = {60, 300, 900, 1800, 3600};
  // No failure gives 60 seconds, one gives 300, and four or more stay at 3600.
  return kPauses[std::min<uint32_t>(failures, 4)];
}

void start_automatic_backups(const WorkspaceServices& services) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 2 * 1024 * 1024);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  // The new thread takes over this copy. If it cannot be started, nobody else will free the copy,
  // so it is deleted below.
  auto* clone = new WorkspaceServices(services);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, backup_thread, clone);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    // Velmar goes on without automatic backups this session rather than stop.
    std::fprintf(stderr, "Velmar: automatic backups are off: could not start their thread: %s\n", std::strerror(rc));
    delete clone;
  }
}

}  // namespace velmar::health
