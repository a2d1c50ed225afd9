#pragma once
// The workspace store behind the process-wide mutex, and lock_workspace, the
// one way the window application's code reaches it. A holder that leaves by
// an exception (or calls poison()) poisons the lock; the next lock_workspace
// rolls back an open transaction and runs PRAGMA quick_check before the store
// is used again.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::store {

inline constexpr std::string_view kWorkspaceRecoveryFailed =
    "Workspace recovery failed; restart and check the database";
inline constexpr std::string_view kWorkspaceNeedsCheck = "Workspace needs an integrity check; no data was reset";

class WorkspaceGuard;

// The store shared by the window application's threads. Held through a
// std::shared_ptr (WorkspaceStoreHandle) by the shared services handle.
class SharedWorkspaceStore {
 public:
  explicit SharedWorkspaceStore(WorkspaceStore store) : store_(std::move(store)) {}
  SharedWorkspaceStore(const SharedWorkspaceStore&) = delete;
  SharedWorkspaceStore& operator=(const SharedWorkspaceStore&) = delete;

  // Readable without the lock (a snapshot).
  bool poisoned() const { return poisoned_.load(); }
  // Threads blocked in lock_workspace right now (a snapshot).
  int waiting() const { return waiting_.load(); }

 private:
  friend class WorkspaceGuard;
  friend Result<WorkspaceGuard> lock_workspace(SharedWorkspaceStore& shared);
  friend Result<WorkspaceGuard> lock_workspace_plain(SharedWorkspaceStore& shared);
  mutable std::mutex mutex_;
  std::atomic<bool> poisoned_{false};  // written under mutex_
  std::atomic<int> waiting_{0};
  WorkspaceStore store_;
};

using WorkspaceStoreHandle = std::shared_ptr<SharedWorkspaceStore>;

// Exclusive use of the store while alive. Move-only.
class WorkspaceGuard {
 public:
  WorkspaceGuard(WorkspaceGuard&& other) noexcept;
  WorkspaceGuard& operator=(WorkspaceGuard&&) = delete;
  WorkspaceGuard(const WorkspaceGuard&) = delete;
  ~WorkspaceGuard();  // poisons when left by a propagating exception

  WorkspaceStore& operator*() const { return shared_->store_; }
  WorkspaceStore* operator->() const { return &shared_->store_; }
  WorkspaceStore& store() const { return shared_->store_; }

  // Marks the lock poisoned on release (a holder that failed midway).
  void poison() { poison_ = true; }
  // Releases early; the guard is empty afterwards.
  void unlock();
  // For a long operation between two of its batches, outside any
  // transaction: releases the lock, lets the waiting threads have it
  // (hand_over_workspace) and takes it again, repairing a poisoned lock as
  // lock_workspace does. On failure the guard is empty.
  Result<void> hand_over();

 private:
  friend Result<WorkspaceGuard> lock_workspace(SharedWorkspaceStore& shared);
  friend Result<WorkspaceGuard> lock_workspace_plain(SharedWorkspaceStore& shared);
  WorkspaceGuard(SharedWorkspaceStore& shared, std::unique_lock<std::mutex> lock);
  SharedWorkspaceStore* shared_ = nullptr;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_ = 0;
  bool poison_ = false;
};

// Locks the store; repairs a poisoned lock first (ROLLBACK when inside a
// transaction, then quick_check "ok"). Failures: kWorkspaceRecoveryFailed or
// kWorkspaceNeedsCheck; the lock then stays poisoned.
Result<WorkspaceGuard> lock_workspace(SharedWorkspaceStore& shared);
inline Result<WorkspaceGuard> lock_workspace(const WorkspaceStoreHandle& handle) { return lock_workspace(*handle); }

// Locks without repair: fails with "Workspace unavailable" when poisoned.
// For the few users that take the lock directly for one read or write.
Result<WorkspaceGuard> lock_workspace_plain(SharedWorkspaceStore& shared);

// For a background pass between two units of work, after it released the
// lock: lets the threads that are waiting for the lock take it first (a
// std::mutex hands it to whoever asks first, so a pass that asks again at
// once would keep it). Returns after they took it, or after at most `limit`.
void hand_over_workspace(const SharedWorkspaceStore& shared,
                         std::chrono::microseconds limit = std::chrono::milliseconds(10));

inline WorkspaceStoreHandle make_workspace_handle(WorkspaceStore store) {
  return std::make_shared<SharedWorkspaceStore>(std::move(store));
}

}  // namespace velmar::store
