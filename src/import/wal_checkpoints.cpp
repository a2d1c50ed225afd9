#include "import/wal_checkpoints.h"

#include <sqlite3.h>

#include <string>

#include "base/threads.h"

namespace velmar::imports {

Result<void> checkpoint_wal(store::Connection& connection, bool start_over) {
  bool whole = false;
  {
    auto checkpoint = connection.prepare_uncached("PRAGMA wal_checkpoint(PASSIVE)");
    if (!checkpoint) return std::unexpected(checkpoint.error());
    VELMAR_TRY(row, checkpoint->step());
    if (!*row) return fail("Checkpoint failed");
    const int64_t frames = checkpoint->column_int64(1);
    whole = checkpoint->column_int64(0) == 0 && frames > 0 && checkpoint->column_int64(2) == frames;
  }
  if (!whole || !start_over || !connection.exec("BEGIN IMMEDIATE")) return {};
  std::optional<int64_t> version;
  if (auto read = connection.prepare_uncached("PRAGMA user_version"))
    if (auto row = read->step(); row && *row) version = read->column_int64(0);
  if (!version || !connection.exec("PRAGMA user_version=" + std::to_string(*version)) || !connection.exec("COMMIT"))
    if (!connection.autocommit()) (void)connection.exec("ROLLBACK");
  return {};
}

namespace {

int note_commit_frames(void* watch, sqlite3* db, const char* schema, int frames) {
  auto& [noted, limit] = *static_cast<std::pair<std::optional<int>*, int>*>(watch);
  *noted = frames;
  if (frames >= limit) (void)sqlite3_wal_checkpoint_v2(db, schema, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
  return SQLITE_OK;
}

}  // namespace

CommitFrames::CommitFrames(store::Connection& connection, int limit) : connection_(connection), limit_(limit) {
  auto read = connection.prepare_uncached("PRAGMA wal_autocheckpoint");
  if (!read) return;
  auto row = read->step();
  if (!row || !*row || read->column_int64(0) <= 0) return;
  previous_ = static_cast<int>(read->column_int64(0));
  hook_ = {&frames_, limit_};
  sqlite3_wal_hook(connection.raw(), &note_commit_frames, &hook_);
}

CommitFrames::~CommitFrames() {
  if (previous_) sqlite3_wal_autocheckpoint(connection_.raw(), *previous_);
}

WalCheckpointer::WalCheckpointer(store::Connection connection) : connection_(std::move(connection)) {
  if (auto thread = start_thread("wal checkpoints", [this] { loop(); })) thread_.emplace(std::move(*thread));
}

WalCheckpointer::~WalCheckpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_) thread_->join();
}

void WalCheckpointer::loop() {
  std::unique_lock lock(mutex_);
  while (true) {
    changed_.wait(lock, [&] { return stopping_ || asked_; });
    if (stopping_) return;
    asked_ = false;
    running_ = true;
    lock.unlock();
    // Beside the writes the WAL is never copied whole: starting it over is
    // catch_up's.
    const bool done = checkpoint_wal(connection_, false).has_value();
    lock.lock();
    running_ = false;
    if (!done) failed_ = true;
    copied_ = done;
    changed_.notify_all();
  }
}

void WalCheckpointer::ask() {
  {
    std::lock_guard lock(mutex_);
    if (failed_ || running_ || asked_) return;
    if (thread_) {
      asked_ = true;
    } else {
      if (!checkpoint_wal(connection_, true)) failed_ = true;
      return;
    }
  }
  changed_.notify_all();
}

Result<void> WalCheckpointer::catch_up(bool last) {
  std::unique_lock lock(mutex_);
  asked_ = false;
  changed_.wait(lock, [&] { return !running_; });
  if (failed_) return fail("Checkpoint failed");
  // The thread waits for an ask, which only this caller makes: the
  // connection is this thread's meanwhile.
  lock.unlock();
  // The last start-over cuts the WAL's file back, rather than leave it at
  // the longest it grew to beside the writes until the workspace closes;
  // the ones before leave it as it is, for the writes to come (growing it
  // again costs more than the space). Without the limit it is only longer.
  if (last) (void)connection_.exec("PRAGMA journal_size_limit=" + std::to_string(kWalFileLimit));
  auto done = checkpoint_wal(connection_, true);
  lock.lock();
  if (!done) failed_ = true;
  copied_ = false;
  return done;
}

bool WalCheckpointer::failed() {
  std::lock_guard lock(mutex_);
  return failed_;
}

bool WalCheckpointer::copied() {
  std::lock_guard lock(mutex_);
  return copied_ && !asked_ && !running_;
}

}  // namespace velmar::imports
