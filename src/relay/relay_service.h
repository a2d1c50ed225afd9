#pragma once
// What phone access calls of the relay: the pairing link's data, switching
// the relay on and off, starting and stopping its connection, its status
// and the reset that makes the relay service forget the pairing.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "relay/connection.h"
#include "relay/relay_pairing.h"

namespace velmar::relay {

// The relay's part of the pairing link: the relay address, the pair id and
// the computer's public key text (the link's `k`).
struct RelayPairingLink {
  std::string server;
  std::string pair;
  std::string public_key;
};
// Creates the pairing first when there is none.
Result<RelayPairingLink> relay_pairing_link(const health::WorkspaceServices& services);

// The stored pairing without creating one (the supervisor's check of
// `enabled` at start-up); nothing when there is none.
Result<std::optional<RelayPairing>> read_relay_pairing(const health::WorkspaceServices& services);

Result<RelayPairing> set_relay_enabled(const health::WorkspaceServices& services, bool on);

// Starts a new connection loop for the phone server's port (an older loop
// ends at its next check). It does not look at `enabled`: the caller decides.
Result<void> start_relay_connection(const health::WorkspaceServices& services, uint16_t port,
                                    RelayLoopOptions options = {});
void stop_relay_connection(RelayRuntimeState& state = relay_runtime());

// {"connected", "error", "running"}, and "retryAt" (seconds since the
// epoch) while a running loop waits before its next try.
nlohmann::json relay_status(const RelayRuntimeState& state = relay_runtime());

// Asks the relay service to forget the pairing (POST <relay>/remove; its
// answer, or none, changes nothing), stops the connection and deletes the
// record; the next use makes a new pairing.
Result<void> unregister_relay_pairing(const health::WorkspaceServices& services,
                                      RelayRuntimeState& state = relay_runtime());

}  // namespace velmar::relay
