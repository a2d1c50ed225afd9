/*
 * Lets one thread ask a job on another to stop through flags that the job has to poll; nothing
 * here interrupts it. StopSwitches finds a shared flag by key, while WatchedJob keeps one flag and
 * the progress under its mutex. In both, an object held by the job signs it on when built and off
 * when destroyed, so the owner must outlive that object.
 */
#include "base/stop_switches.h"

#include <utility>

namespace velmar {

StopSwitches::Registration::Registration(StopSwitches& owner, std::string key)
    : owner_(owner), key_(std::move(key)), flag_(std::make_shared<std::atomic<bool>>(false)) {
  std::lock_guard lock(owner_.mutex_);
  owner_.flags_[key_] = flag_;
}

StopSwitches::Registration::~Registration() {
  std::lock_guard lock(owner_.mutex_);
  auto it = owner_.flags_.find(key_);
  if (it != owner_.flags_.end() && it->second == flag_) owner_.flags_.erase(it);
}

std::function<bool()> StopSwitches::Registration::asked() const {
  // Captures the shared pointer and not `this`, which keeps the flag alive without the
  // registration.
  return [flag = flag_] { return flag->load(); };
}

bool StopSwitches::stop(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(key);
  if (it == flags_.end()) return false;
  it->second->store(true);
  return true;
}

WatchedJob::Run::Run(WatchedJob& job) : job_(job) {
  std::lock_guard lock(job_.mutex_);
  job_.active_ = true;
  // Cleared so that a stop meant for the previous run does not end this one.
  job_.stop_ = false;
  job_.done_ = job_.total_ = 0;
  job_.started_ = std::chrono::steady_clock::now();
}

WatchedJob::Run::~Run() {
  std::lock_guard lock(job_.mutex_);
  // The last counts stay readable through snapshot() until the next run resets them.
  job_.active_ = false;
}

bool WatchedJob::Run::report(uint64_t done, uint64_t total) const {
  std::lock_guard lock(job_.mutex_);
  job_.done_ = done;
  job_.total_ = total;
  return !job_.stop_;
}

bool WatchedJob::Run::stopped() const {
  std::lock_guard lock(job_.mutex_);
  return job_.stop_;
}

WatchedJob::Snapshot WatchedJob::snapshot() {
  std::lock_guard lock(mutex_);
  return {active_, done_, total_, std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count()};
}

bool WatchedJob::stop() {
  std::lock_guard lock(mutex_);
  if (!active_) return false;
  stop_ = true;
  return true;
}

}  // namespace velmar
