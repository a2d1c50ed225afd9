#pragma once
// Where a click on the most recent desktop notification leads (a chat, a
// task, a screen). The window asks once when it comes forward; a target is
// answered at most once and only within 90 seconds of its notification.
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

namespace velmar::prompts {

// Replaces any earlier target.
void set_notification_target(const nlohmann::json& target);

// Window command `notification_target`: the stored target, or null when
// there is none or it is older than 90 s; the slot is empty afterwards.
nlohmann::json take_notification_target();
// The same at a given moment of the monotonic clock (tests).
nlohmann::json take_notification_target(std::chrono::steady_clock::time_point now);

}  // namespace velmar::prompts
