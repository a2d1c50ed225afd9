#include "store/long_work.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace velmar::store {
namespace {

// SQLite machine steps between two asks: well under a millisecond.
constexpr int kStepsBetweenAsks = 1000;

void remove_database_files(const std::string& path) {
  std::error_code ec;
  for (std::string_view suffix : {"", "-journal", "-wal", "-shm"})
    std::filesystem::remove(path + std::string(suffix), ec);
}

Result<void> copy_batches(Connection& source, Connection& copy, const WorkProgress& progress, int pages_per_batch) {
  // The copy is flushed by whoever publishes it.
  if (!copy.exec("PRAGMA synchronous=OFF")) return store_failure();
  // One read for the whole copy: a write between two batches would start
  // the copy over, and a busy workspace could keep it from ever ending.
  const bool own_read = source.autocommit();
  if (own_read && !source.exec("BEGIN; SELECT count(*) FROM sqlite_schema")) return store_failure();
  sqlite3_backup* backup = sqlite3_backup_init(copy.raw(), "main", source.raw(), "main");
  Result<void> outcome;
  if (!backup) {
    outcome = store_failure();
  } else {
    // A first step of no pages learns the size, so the start is reported too.
    int step = sqlite3_backup_step(backup, 0);
    while (true) {
      if (step != SQLITE_OK && step != SQLITE_DONE) {
        outcome = store_failure();
        break;
      }
      const auto total = static_cast<uint64_t>(sqlite3_backup_pagecount(backup));
      const auto left = static_cast<uint64_t>(sqlite3_backup_remaining(backup));
      if (progress && !progress(total - std::min(left, total), total)) {
        outcome = fail(std::string(kWorkStopped));
        break;
      }
      if (step == SQLITE_DONE) break;
      step = sqlite3_backup_step(backup, pages_per_batch);
    }
    if (sqlite3_backup_finish(backup) != SQLITE_OK && outcome) outcome = store_failure();
  }
  if (own_read) (void)source.exec("ROLLBACK");
  VELMAR_TRY_VOID(outcome);
  // The copy carries the workspace's WAL mode in its header.
  if (!copy.exec("PRAGMA journal_mode=DELETE")) return store_failure();
  return {};
}

}  // namespace

Result<void> copy_database_in_batches(Connection& source, const std::string& path, const WorkProgress& progress,
                                      int pages_per_batch) {
  // A new file only: one that is there already is never written over.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return store_failure();
  ::close(fd);
  Result<void> copied;
  {
    auto copy = Connection::open(path, OpenMode::read_write);
    if (!copy) copied = store_failure();
    else copied = copy_batches(source, *copy, progress, pages_per_batch < 1 ? 1 : pages_per_batch);
  }
  if (!copied) remove_database_files(path);
  return copied;
}

StatementWatch::StatementWatch(Connection& connection, WorkProgress progress)
    : db_(connection.raw()), progress_(std::move(progress)) {
  if (db_ && progress_) sqlite3_progress_handler(db_, kStepsBetweenAsks, &StatementWatch::ask, this);
}

StatementWatch::~StatementWatch() {
  if (db_ && progress_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int StatementWatch::ask(void* self) {
  auto* watch = static_cast<StatementWatch*>(self);
  // Once interrupted, every later ask of the unwinding statement says so
  // again without asking the caller twice. Nothing may unwind through
  // SQLite: a listener that throws ends the statement as a plain failure.
  if (!watch->interrupted_) {
    try {
      watch->stopped_ = !watch->progress_(++watch->asks_, 0);
    } catch (...) {
      watch->interrupted_ = true;
    }
    watch->interrupted_ = watch->interrupted_ || watch->stopped_;
  }
  return watch->interrupted_ ? 1 : 0;
}

}  // namespace velmar::store
