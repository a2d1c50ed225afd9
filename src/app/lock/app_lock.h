#pragma once
// The app lock: the settings record "app-lock" in the workspace, the
// unlocked state in memory only (locked again at every start), and the
// `app_lock` window command with its actions status, lock, unlock and set.
// No other command consults the state; the window decides what to show.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/lock/authenticator.h"
#include "base/error.h"
#include "health/workspace_services.h"

namespace velmar::app::lock {

using Json = nlohmann::json;

inline constexpr std::string_view kAppLockId = "app-lock";
inline constexpr unsigned kDefaultIdleMinutes = 15;
inline constexpr std::chrono::seconds kAuthenticationWait{300};

inline constexpr std::string_view kUnlockReason = "Odemknout Velmar / Unlock Velmar";
inline constexpr std::string_view kSwitchOnReason = "Zapnout zámek Velmar / Switch on the Velmar lock";

inline constexpr std::string_view kUnknownAction = "Unknown action";
inline constexpr std::string_view kNotConfirmed = "The check did not confirm it; the lock stays off";
inline constexpr std::string_view kStillLocked = "The check did not confirm it; Velmar stays locked";
inline constexpr std::string_view kLockFailed = "The app lock failed";

// The record, or {} when it can't be read (a poisoned lock, a failed read,
// no record).
Json read_app_lock_settings(const store::WorkspaceStoreHandle& store);

// {enabled, idleMinutes, locked, available} and, when the check is not
// available, unavailableReason.
Json app_lock_status(const store::WorkspaceStoreHandle& store, Authenticator& authenticator);

// One action. `reply` gets its answer once: at once, or, when the user is
// asked, from the check's answer, so no thread waits for the user.
using AppLockReply = std::function<void(Result<Json>)>;
void app_lock_action(std::string_view action, const Json& payload, health::WorkspaceServices services,
                     std::shared_ptr<Authenticator> authenticator, AppLockReply reply);

// A new start, for tests that run several in one process.
void reset_app_unlocked_for_tests();

}  // namespace velmar::app::lock
