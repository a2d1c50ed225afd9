/*
 * Hands out exclusive use of the store through a guard and carries the news of a failed holder to
 * the next one. A guard's release records the failure in the shared poisoned flag while the mutex
 * is still held; the next repairing lock sees it, cleans up and clears it. Blocked threads are
 * counted, so a long pass can give them time to take their turn.
 */
#include "store/workspace_lock.h"

#include <exception>
#include <thread>

namespace velmar::store {

WorkspaceGuard::WorkspaceGuard(SharedWorkspaceStore& shared, std::unique_lock<std::mutex> lock)
    : shared_(&shared), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

WorkspaceGuard::WorkspaceGuard(WorkspaceGuard&& other) noexcept
    : shared_(other.shared_),
      lock_(std::move(other.lock_)),
      exceptions_at_entry_(other.exceptions_at_entry_),
      poison_(other.poison_) {
  other.shared_ = nullptr;
}

void WorkspaceGuard::unlock() {
  if (shared_ && lock_.owns_lock()) {
    // Compares with the count at entry, not with zero: a guard taken while one exception is
    // already unwinding starts at 1 and, released at 1, does not poison. The flag is set before
    // the mutex is freed so that the next holder cannot miss it.
    if (poison_ || std::uncaught_exceptions() > exceptions_at_entry_) shared_->poisoned_ = true;
    lock_.unlock();
  }
  shared_ = nullptr;
}

WorkspaceGuard::~WorkspaceGuard() { unlock(); }

namespace {

// Counts the caller among the waiters while it blocks on the mutex.
std::unique_lock<std::mutex> take_counted(std::mutex& mutex, std::atomic<int>& waiting) {
  std::unique_lock lock(mutex, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  waiting.fetch_add(1);
  lock.lock();
  waiting.fetch_sub(1);
  return lock;
}

}  // namespace

void hand_over_workspace(const SharedWorkspaceStore& shared, std::chrono::microseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (shared.waiting() > 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

Result<WorkspaceGuard> lock_workspace(SharedWorkspaceStore& shared) {
  std::unique_lock lock = take_counted(shared.mutex_, shared.waiting_);
  if (!shared.poisoned_) return WorkspaceGuard(shared, std::move(lock));
  // An earlier holder stopped midway: undo what it left open, then make sure
  // the file is sound before anyone uses the store again.
  WorkspaceStore& store = shared.store_;
  if (!store.connection.autocommit()) {
    if (!store.connection.exec("ROLLBACK")) return fail(std::string(kWorkspaceRecoveryFailed));
  }
  auto check = store.connection.prepare_uncached("PRAGMA quick_check");
  if (!check) return fail(std::string(kWorkspaceRecoveryFailed));
  auto row = check->step();
  if (!row || !*row) return fail(std::string(kWorkspaceRecoveryFailed));
  if (check->column_text(0) != "ok") return fail(std::string(kWorkspaceNeedsCheck));
  // Reached only when the rollback, if needed, and the check succeeded; the failure returns above
  // keep the flag, so the next caller tries the repair again.
  shared.poisoned_ = false;
  return WorkspaceGuard(shared, std::move(lock));
}

Result<void> WorkspaceGuard::hand_over() {
  SharedWorkspaceStore* shared = shared_;
  if (!shared) return fail("Workspace unavailable");
  // Clears shared_, hence the copy above, and passes a pending poison on to the shared flag, which
  // lock_workspace then repairs.
  unlock();
  hand_over_workspace(*shared);
  VELMAR_TRY(again, lock_workspace(*shared));
  shared_ = again->shared_;
  lock_ = std::move(again->lock_);
  exceptions_at_entry_ = std::uncaught_exceptions();
  poison_ = false;
  again->shared_ = nullptr;
  return {};
}

Result<WorkspaceGuard> lock_workspace_plain(SharedWorkspaceStore& shared) {
  std::unique_lock lock = take_counted(shared.mutex_, shared.waiting_);
  if (shared.poisoned_) return fail("Workspace unavailable");
  return WorkspaceGuard(shared, std::move(lock));
}

}  // namespace velmar::store
