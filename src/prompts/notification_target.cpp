/*
 * Keeps one process-wide target behind a mutex: setting replaces it and stamps the time, and
 * taking empties the slot whether or not the target is still fresh.
 */
#include "prompts/notification_target.h"

#include <mutex>

namespace velmar::prompts {

namespace {

struct Slot {
  std::mutex mutex;
  std::optional<nlohmann::json> target;
  std::chrono::steady_clock::time_point at;
};

Slot& slot() {
  static Slot value;
  return value;
}

}  // namespace

void set_notification_target(const nlohmann::json& target) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  s.target = target;
  s.at = std::chrono::steady_clock::now();
}

nlohmann::json take_notification_target(std::chrono::steady_clock::time_point now) {
  Slot& s = slot();
  std::lock_guard lock(s.mutex);
  std::optional<nlohmann::json> target = std::move(s.target);
  // Moving out of an optional leaves it engaged, so this reset is what empties the slot.
  s.target.reset();
  if (!target) return nullptr;
  // A `now` before the stamp counts as no time elapsed.
  const auto elapsed = now > s.at ? now - s.at : std::chrono::steady_clock::duration::zero();
  if (elapsed > std::chrono::seconds(90)) return nullptr;
  return *target;
}

nlohmann::json take_notification_target() { return take_notification_target(std::chrono::steady_clock::now()); }

}  // namespace velmar::prompts
