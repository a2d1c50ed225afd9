/*
 * Guards the error text with a mutex and lets a new generation cut a loop's pause short.
 */
#include "relay/runtime_state.h"

namespace velmar::relay {

void RelayRuntimeState::set_error(std::string text) {
  std::lock_guard lock(mutex_);
  last_error_ = std::move(text);
}

std::string RelayRuntimeState::error() const {
  std::lock_guard lock(mutex_);
  return last_error_;
}

uint64_t RelayRuntimeState::next_generation() {
  uint64_t next = 0;
  {
    // Raised under the mutex, so that a pause cannot check the old number and then miss the
    // wake-up.
    std::lock_guard lock(mutex_);
    next = generation.fetch_add(1) + 1;
  }
  changed_.notify_all();
  return next;
}

void RelayRuntimeState::pause(std::chrono::milliseconds wait, uint64_t own) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, wait, [&] { return generation.load() != own; });
}

RelayRuntimeState& relay_runtime() {
  static RelayRuntimeState state;
  return state;
}

}  // namespace velmar::relay
