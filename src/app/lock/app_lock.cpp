/*
 * Decides whether the window counts as locked and carries out the four lock actions. The answer
 * combines the stored settings record with an in-memory flag that says a check has confirmed the
 * user. An action reads the record first; where the user has to be asked, the rest of the work
 * moves into a callback that sets the flag, writes the record if needed and replies with a fresh
 * status. The workspace lock is held only around a single read or write, not while the user is
 * being asked.
 */
#include "app/lock/app_lock.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <optional>

#include "store/entities.h"
#include "store/workspace_lock.h"

namespace velmar::app::lock {
namespace {

// One flag for the whole process, shared by the calling threads and the threads that deliver check
// results, hence atomic. It has no effect while the stored lock is off.
std::atomic<bool> g_unlocked{false};

// A missing or non-boolean value counts as off: the string "true" does not switch the lock on.
bool enabled_in(const Json& record) {
  auto it = record.find("enabled");
  return it != record.end() && it->is_boolean() && it->get<bool>();
}

// A non-negative integer, however the JSON holds it (5.0 is not one).
std::optional<std::uint64_t> whole_minutes(const Json& value) {
  // Unsigned comes first because is_number_integer also holds for unsigned values, and one above
  // the int64 range would not survive the signed conversion. The next line then sees only signed
  // ones: 5 passes, -5 does not.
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

// Anything but an offered value silently becomes the default: 30 stays 30 and 0 stays 0, while 7,
// -5 or "30" gives 15.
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
// locked and says why, and without an authentication agent the unlock
// says how to be asked in a terminal.
bool locked(const Json& record) { return enabled_in(record) && !g_unlocked.load(std::memory_order_acquire); }

std::string not_available_text(const Availability& availability) {
  return "Velmar can't check who you are: " + availability.reason + ". Fix that, then switch the lock on";
}

}  // namespace


void reset_app_unlocked_for_tests() { g_unlocked.store(false, std::memory_order_release); }

Json read_app_lock_settings(const store::WorkspaceStoreHandle& store) {
  if (!store) return Json::object();
  auto guard = store::lock_workspace_plain(*store);
  if (!guard) return Json::object();
  auto record = store::read_entity(guard->store(), "settings", kAppLockId);
  // The result has two layers, a failed read and then an absent record; only an object gets past
  // this line.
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

namespace {

// What a user without a polkit authentication agent is told: why nothing
// asks for the password, and how to be asked in a terminal instead.
std::string no_agent_text() {
  // The pid belongs in the text because pkttyagent registers its agent for the one process it is
  // given, here this one.
  return "Velmar can't ask for your password: no polkit authentication agent is running in this session. Run "
         "\"pkttyagent --process " +
         std::to_string(::getpid()) + "\" in a terminal, then try again; the password is asked there";
}

Result<Json> write_settings(health::WorkspaceServices& services, bool enable, unsigned idle,
                            Authenticator& authenticator) {
  {
    // The inner block releases the guard before app_lock_status takes the same workspace lock
    // again through read_app_lock_settings.
    VELMAR_TRY(guard, store::lock_workspace_plain(*services.store));
    const Json record = {{"id", kAppLockId}, {"kind", kAppLockId}, {"enabled", enable}, {"idleMinutes", idle}};
    VELMAR_TRY_VOID(store::write_entity(guard->store(), "settings", record));
  }
  return app_lock_status(services.store, authenticator);
}

}  // namespace

void app_lock_action(std::string_view action, const Json& payload, health::WorkspaceServices services,
                     std::shared_ptr<Authenticator> authenticator, AppLockReply reply) {
  // For use during this call only. The callbacks may run after it has returned, so they capture
  // the shared pointer, which keeps the authenticator alive, and their own copies of services and
  // reply.
  Authenticator& check = *authenticator;
  // The answer of a check comes on another thread: a fault there is still
  // an answer to the window.
  const auto guarded = [reply](auto then) {
    return [reply, then = std::move(then)](CheckResult result) mutable {
      try {
        then(result);
      } catch (...) {
        reply(fail(std::string(kLockFailed)));
      }
    };
  };
  if (action == "status") return reply(app_lock_status(services.store, check));
  if (action == "lock") {
    // With the lock off there is nothing to lock, so the flag keeps its value and the status
    // reports locked as false.
    if (enabled_in(read_app_lock_settings(services.store))) g_unlocked.store(false, std::memory_order_release);
    return reply(app_lock_status(services.store, check));
  }
  if (action == "unlock") {
    // Lock off or user already confirmed: answered at once, without asking.
    if (!locked(read_app_lock_settings(services.store))) return reply(app_lock_status(services.store, check));
    return check.authenticate_async(
        std::string(kUnlockReason), kAuthenticationWait,
        guarded([services, authenticator, reply](CheckResult result) mutable {
          if (result == CheckResult::confirmed) g_unlocked.store(true, std::memory_order_release);
          // Only a missing agent is an error here. After refused or failed the flag is unchanged,
          // and the ordinary status tells the window whether it is still locked.
          if (result == CheckResult::no_agent) return reply(fail(no_agent_text()));
          reply(app_lock_status(services.store, *authenticator));
        }));
  }
  if (action != "set") return reply(fail(std::string(kUnknownAction)));

  // Anything other than a boolean true, including a missing key, asks for the lock to be off.
  const bool enable = payload.is_object() && payload.contains("enabled") && payload["enabled"].is_boolean() &&
                      payload["enabled"].get<bool>();
  const unsigned idle = chosen_idle_minutes(payload);
  const Json current = read_app_lock_settings(services.store);
  if (locked(current)) {
    // A locked window changes the lock only after the same check that
    // unlocks it.
    return check.authenticate_async(
        std::string(kUnlockReason), kAuthenticationWait,
        guarded([services, authenticator, reply, enable, idle](CheckResult result) mutable {
          if (result == CheckResult::no_agent) return reply(fail(no_agent_text()));
          if (result != CheckResult::confirmed) return reply(fail(std::string(kStillLocked)));
          // Set before the write, because write_settings builds its status from the flag:
          // switching to enabled must answer with locked false, not lock out the user who was just
          // confirmed.
          g_unlocked.store(true, std::memory_order_release);
          reply(write_settings(services, enable, idle, *authenticator));
        }));
  }
  if (enable && !enabled_in(current)) {
    // Asked before the user is bothered: unlocking later goes through the same check, so a lock
    // that could not be opened again is not switched on.
    const Availability availability = check.availability();
    if (!availability.available) return reply(fail(not_available_text(availability)));
    return check.authenticate_async(
        std::string(kSwitchOnReason), kAuthenticationWait,
        guarded([services, authenticator, reply, enable, idle](CheckResult result) mutable {
          // Only confirmed leaves the switch; the other results reply with their own text and
          // write nothing, so the lock stays off.
          switch (result) {
            case CheckResult::confirmed: break;
            case CheckResult::no_agent: return reply(fail(no_agent_text()));
            case CheckResult::failed:
              return reply(fail(not_available_text({false, "the polkit check could not run"})));
            case CheckResult::refused: return reply(fail(std::string(kNotConfirmed)));
          }
          g_unlocked.store(true, std::memory_order_release);
          reply(write_settings(services, enable, idle, *authenticator));
        }));
  }
  // Reached without a check when the lock is on but already unlocked, so the idle time can change
  // or the lock go off, or when it is off and stays off.
  reply(write_settings(services, enable, idle, check));
}

}  // namespace velmar::app::lock
