#include "app/lock/app_lock.h"

#include <atomic>
#include <cstdint>
#include <optional>

#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::app::lock {
namespace {

std::atomic<bool> g_unlocked{false};

bool enabled_in(const Json& record) {
  auto it = record.find("enabled");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// A non-negative integer, however the JSON holds it (5.0 is not one).
std::optional<std::uint64_t> whole_minutes(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return std::nullopt;
}

// As stored, without a range check: only set keeps to the offered values.
std::uint64_t idle_minutes_in(const Json& record) {
  auto it = record.find("idleMinutes");
  if (it == record.end()) return kDefaultIdleMinutes;
  return whole_minutes(*it).value_or(kDefaultIdleMinutes);
}

unsigned chosen_idle_minutes(const Json& payload) {
  if (!payload.is_object()) return kDefaultIdleMinutes;
  auto it = payload.find("idleMinutes");
  if (it == payload.end()) return kDefaultIdleMinutes;
  const auto v = whole_minutes(*it);
  if (!v) return kDefaultIdleMinutes;
  for (unsigned allowed : {0u, 5u, 15u, 30u, 60u}) {
    if (*v == allowed) return allowed;
  }
  return kDefaultIdleMinutes;
}

// Locked while the lock is on and no check confirmed the user since the
// start. A missing check never unlocks: without polkit the window stays
// locked and says why.
bool locked(const Json& record) { return enabled_in(record) && !g_unlocked.load(std::memory_order_acquire); }

std::string not_available_text(const Availability& availability) {
  return "Velmar can't check who you are: " + availability.reason + ". Fix that, then switch the lock on";
}

}  // namespace

bool app_unlocked() { return g_unlocked.load(std::memory_order_acquire); }
void reset_app_unlocked_for_tests() { g_unlocked.store(false, std::memory_order_release); }

Json read_app_lock_settings(const store::WorkspaceStoreHandle& store) {
  if (!store) return Json::object();
  auto guard = store::lock_workspace_plain(*store);
  if (!guard) return Json::object();
  auto record = store::read_entity(guard->store(), "settings", kAppLockId);
  if (!record || !*record || !(*record)->is_object()) return Json::object();
  return std::move(**record);
}

Json app_lock_status(const store::WorkspaceStoreHandle& store, Authenticator& authenticator) {
  const Json record = read_app_lock_settings(store);
  const Availability availability = authenticator.availability();
  Json status = {{"enabled", enabled_in(record)},
                 {"idleMinutes", idle_minutes_in(record)},
                 {"locked", locked(record)},
                 {"available", availability.available ? "available" : "not-set-up"}};
  if (!availability.available) status["unavailableReason"] = availability.reason;
  return status;
}

Result<Json> app_lock_worker(std::string_view action, const Json& payload, health::WorkspaceServices& services,
                             Authenticator& authenticator) {
  if (action == "status") return app_lock_status(services.store, authenticator);
  if (action == "lock") {
    if (enabled_in(read_app_lock_settings(services.store))) g_unlocked.store(false, std::memory_order_release);
    return app_lock_status(services.store, authenticator);
  }
  if (action == "unlock") {
    if (locked(read_app_lock_settings(services.store))) {
      if (authenticator.authenticate(std::string(kUnlockReason), kAuthenticationWait) == CheckResult::confirmed) {
        g_unlocked.store(true, std::memory_order_release);
      }
    }
    return app_lock_status(services.store, authenticator);
  }
  if (action != "set") return fail(std::string(kUnknownAction));

  const bool enable = payload.is_object() && payload.contains("enabled") && payload["enabled"].is_boolean() &&
                      payload["enabled"].get<bool>();
  const unsigned idle = chosen_idle_minutes(payload);
  const Json current = read_app_lock_settings(services.store);
  if (locked(current)) {
    // A locked window changes the lock only after the same check that
    // unlocks it.
    if (authenticator.authenticate(std::string(kUnlockReason), kAuthenticationWait) != CheckResult::confirmed) {
      return fail(std::string(kStillLocked));
    }
    g_unlocked.store(true, std::memory_order_release);
  } else if (enable && !enabled_in(current)) {
    const Availability availability = authenticator.availability();
    if (!availability.available) return fail(not_available_text(availability));
    switch (authenticator.authenticate(std::string(kSwitchOnReason), kAuthenticationWait)) {
      case CheckResult::confirmed: break;
      case CheckResult::no_agent:
        return fail(not_available_text({false, "no polkit authentication agent is running in this session"}));
      case CheckResult::failed:
        return fail(not_available_text({false, "the polkit check could not run"}));
      case CheckResult::refused: return fail(std::string(kNotConfirmed));
    }
    g_unlocked.store(true, std::memory_order_release);
  }

  {
    VELMAR_TRY(guard, store::lock_workspace_plain(*services.store));
    const Json record = {{"id", kAppLockId}, {"kind", kAppLockId}, {"enabled", enable}, {"idleMinutes", idle}};
    VELMAR_TRY_VOID(store::write_entity(guard->store(), "settings", record));
  }
  return app_lock_status(services.store, authenticator);
}

}  // namespace velmar::app::lock
