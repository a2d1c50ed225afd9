#pragma once
// The window's phone settings: the command `mobile_action` (status, enable,
// relay, relayReset, pairCode, revoke) and the supervisor that starts phone
// access with the workspace's background work.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "phone/router.h"

namespace velmar::phone {

inline constexpr std::uint64_t kPairingLinkLifetime = 600;

Result<Json> mobile_action(const PhoneContext& context, const std::string& action, const Json& payload);

// The start-up steps: when `mobile-access` says on, fills `homeNetwork`,
// starts the server and, when its record says so, the relay. Silent.
void run_phone_access_supervisor(const PhoneContext& context);
// The same on a thread of its own.
void start_phone_access_supervisor(const PhoneContext& context);

// "&lang=<code>" for one of the nine languages; empty otherwise.
std::string pairing_language_part(const Json& payload);

}  // namespace velmar::phone
