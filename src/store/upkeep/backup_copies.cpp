/*
 * Writes a full copy of the workspace database into the backups folder, flushes and checks it, and
 * for safety copies then thins out older ones. Both public backup calls go through write_copy,
 * which copies pages in steps, syncs the file and verifies it, in that order. The between callback
 * runs after copy steps and during the check so the caller can hand over the lock; when it fails,
 * the backup stops with its error. Rotation comes after verification, so a failed copy costs no
 * older one.
 */
#include "store/upkeep/backup_copies.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <system_error>

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include "base/text.h"
#include "store/data_key.h"
#include "store/preferences.h"
#include "store/upkeep/folder_scans.h"

namespace velmar::store {
namespace fs = std::filesystem;
namespace {

// verify_workspace_copy looks each of these names up in the copy's schema, so a name listed here
// that the live database lacks makes every backup fail. Tables beyond the list are ignored.
constexpr std::array<std::string_view, 20> kWorkspaceTables = {
    "providers",   "accounts",       "models",         "agents",        "projects",     "settings",  "memory",
    "tasks",       "task_events",    "agent_runs",     "model_usage",   "approvals",    "attachments",
    "import_jobs", "source_imports", "source_records", "conversations", "messages",     "organization",
    "staged"};

// Pages copied per step of the safety copy: a few milliseconds of work.
constexpr int kCopyPagesPerStep = 256;

// The online backup of the main database into `target`, step by step.
// Changes made through the store's own connection between two steps reach
// the copy as well, so it is whole as of its last step.
Result<void> copy_in_steps(WorkspaceStore& store, const fs::path& target, const BetweenBatches& between) {
  VELMAR_TRY(copy, Connection::open(target.string(), OpenMode::read_write_create));
  // Flushed to disk by settle_and_check, away from the workspace lock.
  if (!copy->exec("PRAGMA synchronous=OFF")) return store_failure();
  // The destination comes first, the source second: swapping the pairs would overwrite the live
  // workspace with the new file.
  sqlite3_backup* backup = sqlite3_backup_init(copy->raw(), "main", store.connection.raw(), "main");
  if (!backup) return store_failure();
  int step = SQLITE_OK;
  Result<void> handed;
  while (true) {
    step = sqlite3_backup_step(backup, kCopyPagesPerStep);
    // SQLITE_BUSY and SQLITE_LOCKED are retryable, so the loop goes on after them. SQLITE_DONE and
    // real errors leave it and are told apart after the finish.
    if (step != SQLITE_OK && step != SQLITE_BUSY && step != SQLITE_LOCKED) break;
    if (between) handed = between();
    if (!handed) break;
  }
  // Finish runs on each way out of the loop, a failed hand-over included, because it frees the
  // backup object and ends its hold on both connections.
  const int finished = sqlite3_backup_finish(backup);
  if (!handed) return handed;
  if (step != SQLITE_DONE || finished != SQLITE_OK) return store_failure();
  // The copy carries the workspace's WAL mode in its header; a plain file
  // opens read-only anywhere.
  if (!copy->exec("PRAGMA journal_mode=DELETE")) return store_failure();
  return {};
}

// Puts the finished copy on disk, then checks it; it reads only the copy.
Result<void> settle_and_check(const fs::path& target) {
  const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
  // fsync works on the file, not on one descriptor's writes, so this fresh read-only descriptor
  // also flushes the pages SQLite wrote with synchronous off.
  const bool synced = fd >= 0 && ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  if (!synced) {
    std::error_code ec;
    fs::remove(target, ec);
    return fail(std::string(kSafetyCopyUnchecked));
  }
  return check_safety_copy(target);
}

// Returns the path of a copy that has passed its check. Without between, flush and check run
// inline; with it, they run on another thread while this one keeps offering the lock.
Result<fs::path> write_copy(WorkspaceStore& store, std::string_view prefix, const BetweenBatches& between) {
  snapshot_local_preferences(store);
  if (!store.path.has_parent_path()) return fail("No data directory");
  const fs::path folder = store.root() / "backups";
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("Cannot create backup directory");
  // The seconds come right after the prefix because safety_copy_age_key reads them back:
  // "workspace-1700000000-<uuid>.sqlite3" has the key 1700000000. A manual copy has "manual" in
  // that place, gets no key and so is not rotated. The uuid separates copies made within the same
  // second.
  const fs::path target =
      folder / (std::string(prefix) + std::to_string(unix_now_secs()) + "-" + new_uuid() + ".sqlite3");
  if (auto copied = copy_in_steps(store, target, between); !copied) {
    fs::remove(target, ec);
    return std::unexpected(copied.error());
  }
  if (!between) {
    VELMAR_TRY_VOID(settle_and_check(target));
    return target;
  }
  // Flushing and checking touch only the copy: they run beside, and the lock
  // is held for at most a millisecond at a time meanwhile.
  std::future<Result<void>> checked;
  try {
    // The task captures its own copy of the path and does not touch the store, so it needs no
    // workspace lock.
    checked = std::async(std::launch::async, [target] { return settle_and_check(target); });
  } catch (...) {
    VELMAR_TRY_VOID(settle_and_check(target));  // no thread to spare: done here, lock held
    return target;
  }
  while (checked.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    // On a failed hand-over the task's result is still collected, so no thread is working on the
    // file when the error is returned.
    if (auto handed = between(); !handed) {
      (void)checked.get();
      return std::unexpected(handed.error());
    }
  }
  VELMAR_TRY_VOID(checked.get());
  return target;
}

// Canonical paths let two spellings of one file, or a link and its target, compare equal. A path
// that does not exist gives nothing.
std::optional<fs::path> resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path resolved = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return resolved;
}

// Keeps kSafetyCopiesKept copies in total, protected ones counted. With keys 50 (just created),
// 40, 30 and 20 (kept), two are protected, the allowance is 1, 40 stays and 30 is deleted.
void rotate_safety_copies(const fs::path& folder, const fs::path& created, const std::optional<fs::path>& kept) {
  std::vector<fs::path> protected_paths;
  for (const auto& path : {std::optional<fs::path>(created), kept}) {
    if (!path) continue;
    auto resolved = resolved_path(*path);
    // If a protected path cannot be resolved, it could not be recognised in the list, so nothing
    // is deleted.
    if (!resolved) return;
    protected_paths.push_back(*resolved);
  }
  auto copies = list_safety_copies(folder);
  sort_safety_copies(copies);
  auto is_protected = [&](const fs::path& path) {
    auto resolved = resolved_path(path);
    return resolved && std::find(protected_paths.begin(), protected_paths.end(), *resolved) != protected_paths.end();
  };
  size_t protected_count = 0;
  // Counts listed copies only: a kept path outside the folder, or a manual copy, does not use up a
  // place.
  for (const auto& copy : copies) protected_count += is_protected(copy.second) ? 1 : 0;
  size_t allowance = kSafetyCopiesKept > protected_count ? kSafetyCopiesKept - protected_count : 0;
  // The list is newest first, so the allowance goes to the newest unprotected copies and the rest
  // are removed.
  for (const auto& [key, path] : copies) {
    if (is_protected(path)) continue;
    if (allowance > 0) {
      --allowance;
      continue;
    }
    std::error_code ec;
    fs::remove(path, ec);
  }
}

}  // namespace

Result<void> verify_workspace_copy(Connection& copy) {
  auto integrity = copy.prepare_uncached("PRAGMA integrity_check");
  if (!integrity) return fail("Cannot verify backup");
  auto row = integrity->step();
  if (!row || !*row) return fail("Cannot verify backup");
  if (integrity->column_text(0) != "ok") return fail("Backup integrity check failed");
  auto tables = copy.prepare_uncached("SELECT count(*) FROM sqlite_schema WHERE type='table' AND name=?1");
  if (!tables) return fail("Cannot verify backup schema");
  for (std::string_view table : kWorkspaceTables) {
    // SQLite refuses to bind on a statement that has been stepped, so the reset comes before each
    // new name.
    tables->reset();
    if (!tables->bind_text(1, table)) return fail("Cannot verify backup schema");
    auto found = tables->step();
    if (!found || !*found) return fail("Cannot verify backup schema");
    if (tables->column_int64(0) != 1) return fail("Backup schema is incomplete");
  }
  return {};
}

Result<void> check_safety_copy(const fs::path& path) {
  bool passed = false;
  {
    // The connection lives in this inner block so that it goes out of scope before a failed copy
    // is deleted.
    auto copy = Connection::open(path.string(), OpenMode::read_only);
    if (copy && copy->set_busy_timeout(10'000)) passed = static_cast<bool>(verify_workspace_copy(*copy));
  }
  if (passed) return {};
  std::error_code ec;
  fs::remove(path, ec);
  return fail(std::string(kSafetyCopyUnchecked));
}

Result<std::string> backup_workspace_snapshot(WorkspaceStore& store, const std::optional<fs::path>& protected_path,
                                              const BetweenBatches& between) {
  VELMAR_TRY(created, write_copy(store, "workspace-", between));
  rotate_safety_copies(created->parent_path(), *created, protected_path);
  return utf8_lossy(created->native());
}

Result<std::string> backup_workspace_manually(WorkspaceStore& store) {
  // The empty callback makes write_copy copy, flush and check in one go, and no rotation follows.
  VELMAR_TRY(created, write_copy(store, "workspace-manual-", {}));
  return utf8_lossy(created->native());
}

}  // namespace velmar::store
