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
  return [flag = flag_] { return flag->load(); };
}

bool StopSwitches::stop(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = flags_.find(key);
  if (it == flags_.end()) return false;
  it->second->store(true);
  return true;
}

}  // namespace velmar
