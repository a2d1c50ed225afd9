#pragma once
// What phone access needs of the relay connection. The relay installs its
// implementation at start-up (set_relay_control); until then the relay
// actions answer that the relay is unavailable and its state reads as off.
#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::phone {

inline constexpr std::string_view kRelayUnavailable = "The encrypted connection is not available in this build";

class RelayControl {
 public:
  virtual ~RelayControl() = default;
  // Starts the relay's reconnecting connection towards 127.0.0.1:<port>
  // when its pairing record says it is enabled. Forwarded requests name
  // that address in their Host header: the server refuses other names.
  virtual Result<void> start(std::uint16_t port) = 0;
  // Ends the running connection (the relay route switched off).
  virtual void stop() = 0;
  // {"running", "connected", "error"} and, while it waits to try again,
  // "retryAt" (seconds since the epoch); never fails.
  virtual nlohmann::json status() = 0;
  // Writes the pairing record with `enabled` set; gives the record.
  virtual Result<nlohmann::json> set_enabled(bool on) = 0;
  // Unregisters the pairing at the relay and deletes the record.
  virtual Result<void> reset() = 0;
  // The pairing record, made and stored first when it is missing.
  virtual Result<nlohmann::json> load_or_create_pairing(store::WorkspaceStore& store) = 0;
  // The relay's base address for the pairing (no trailing slash).
  virtual std::string server_address(const nlohmann::json& pairing) = 0;
  // The computer's relay public key as URL-safe Base64.
  virtual Result<std::string> public_key(const nlohmann::json& pairing) = 0;
};

void set_relay_control(std::shared_ptr<RelayControl> control);
std::shared_ptr<RelayControl> relay_control();

// The relay state when no relay is installed.
nlohmann::json relay_state_off();

}  // namespace velmar::phone
