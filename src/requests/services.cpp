/*
 * Keeps the registry of live work and the small helpers that carry events, end-of-task hooks and
 * work items. Access to the entries goes through a Guard, which holds the mutex, records a broken
 * registry and wakes waiters when it ends; wait_until_gone sleeps on that same signal. The helpers
 * of RequestServices put up with a missing emitter, hook or spawner.
 */
#include "requests/services.h"

#include "base/threads.h"

#include <exception>
#include <memory>
#include <thread>

namespace velmar::requests {

// Remembers how many exceptions are in flight now, so a guard taken inside a destructor during
// unwinding (count 1) and released at 1 does not break the registry; only a higher count does.
TaskManager::Guard::Guard(TaskManager& owner, std::unique_lock<std::mutex> lock)
    : owner_(&owner), lock_(std::move(lock)), exceptions_at_entry_(std::uncaught_exceptions()) {}

TaskManager::Guard::Guard(Guard&& other) noexcept
    : owner_(other.owner_),
      lock_(std::move(other.lock_)),
      exceptions_at_entry_(other.exceptions_at_entry_),
      broken_(other.broken_) {
  // The moved-from guard must lose its owner, or its destructor would act on a lock it no longer
  // holds.
  other.owner_ = nullptr;
}

TaskManager::Guard::~Guard() {
  if (owner_ == nullptr || !lock_.owns_lock()) return;
  // The mutex is still held here, as lock_ is released only after this body; waiters therefore see
  // the flag and the entries together.
  if (broken_ || std::uncaught_exceptions() > exceptions_at_entry_) owner_->broken_ = true;
  owner_->changed_.notify_all();
}

Result<TaskManager::Guard> TaskManager::lock() {
  std::unique_lock lock(mutex_);
  if (broken_) return fail(std::string(kTaskManagerUnavailable));
  return Guard(*this, std::move(lock));
}

Result<StopFlag> TaskManager::register_work(const std::string& key) {
  VELMAR_TRY(guard, lock());
  StopFlag flag = std::make_shared<prompts::RunStopFlag>();
  guard->entries()[key] = flag;
  return flag;
}

// A key that is not there counts as removed, so callers need not check first.
Result<void> TaskManager::remove_work(std::string_view key) {
  VELMAR_TRY(guard, lock());
  auto it = guard->entries().find(key);
  if (it != guard->entries().end()) guard->entries().erase(it);
  return {};
}

Result<std::vector<std::string>> TaskManager::keys() {
  VELMAR_TRY(guard, lock());
  std::vector<std::string> out;
  for (const auto& [key, flag] : guard->entries()) out.push_back(key);
  return out;
}

// Locks the mutex directly instead of through lock(), because a broken registry must end the wait
// with true rather than an error. The caller must hold no Guard, or it would block on its own
// mutex.
bool TaskManager::wait_until_gone(std::string_view key, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  auto gone = [&] { return broken_ || entries_.find(key) == entries_.end(); };
  changed_.wait_for(lock, timeout, gone);
  return gone();
}

bool TaskManager::broken() const {
  std::lock_guard lock(mutex_);
  return broken_;
}

Result<StopFlag> TaskManager::find_run(std::string_view task_id) {
  VELMAR_TRY(guard, lock());
  auto it = guard->entries().find(run_key(task_id));
  // An empty flag in a successful result means no such run; an error means the registry is broken.
  if (it == guard->entries().end()) return StopFlag();
  return it->second;
}

void RequestServices::emit_event(const std::string& event, const Json& payload) const {
  if (!emit) return;
  try {
    emit(event, payload);
  } catch (...) {
    // A failed emit is not the sender's failure.
  }
}

void RequestServices::task_ended(const Json& task) const {
  for (const auto& hook : task_end_hooks) {
    try {
      if (hook) hook(task);
    } catch (...) {
      // One follower's fault does not keep the others from their turn.
    }
  }
}

void RequestServices::spawn_work(std::function<void()> work) const {
  if (spawn) {
    spawn(std::move(work));
    return;
  }
  // The work still happens when no thread can be had, only on the caller's.
  auto shared = std::make_shared<std::function<void()>>(std::move(work));
  // The lambda shares ownership of the work, so it is still there to run on this thread when
  // starting one fails.
  if (!start_detached_thread("request work", [shared] { (*shared)(); })) run_guarded("request work", *shared);
}

RequestServices make_request_services(const std::filesystem::path& root, store::WorkspaceStoreHandle store,
                                      EventEmitter emit, std::shared_ptr<RunEngine> engine, Spawner spawn) {
  // `tasks` and `neighbours` keep their member defaults, so each call makes a separate registry.
  RequestServices services;
  services.root = root;
  services.store = std::move(store);
  services.emit = std::move(emit);
  services.engine = std::move(engine);
  services.spawn = std::move(spawn);
  return services;
}

}  // namespace velmar::requests
