#pragma once
// The computer's one relay pairing, the settings record "mobile-relay": the
// public pair id that names the computer at the relay, the secret it proves
// itself with, its P-256 secret scalar and the relay address. The record is
// stored like every other record, sealed under the workspace's data key.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::relay {

inline constexpr std::string_view kRelayPairingId = "mobile-relay";
// The product's relay service, and the address it had before on the
// product's own domain (a record that still names it is read as the new one).
inline constexpr std::string_view kDefaultRelayAddress = "https://relay.velmar.app";
inline constexpr std::string_view kFormerRelayAddress = "https://velmar.app/relay";
inline constexpr std::string_view kRelayKeyDamaged = "Relay key damaged";

// A P-256 secret scalar, 32 bytes big-endian.
using RelaySecretKey = std::array<unsigned char, 32>;

// The stored record as read; its members are read leniently.
struct RelayPairing {
  nlohmann::json record = nlohmann::json::object();

  std::string pair() const;
  std::string secret() const;
  bool enabled() const;
};

// True when the stored value is a pairing at all: an object whose `pair`,
// `key` and `secret` are texts. Anything else is replaced whole.
bool is_relay_pairing(const nlohmann::json& value);

// The stored pairing, or a new one (switched off, the built-in address)
// written first. The caller holds the workspace lock.
Result<RelayPairing> load_or_create_relay_pairing(store::WorkspaceStore& store);

// The relay address without trailing slashes, the former address read as
// the current one. Never fails.
std::string relay_server_address(const RelayPairing& pairing);

// The pairing's secret scalar: 32 bytes, or 24 to 31 widened in front; it
// must lie in 1..n-1. Else kRelayKeyDamaged.
Result<RelaySecretKey> load_relay_secret_key(const RelayPairing& pairing);

// The public point in the uncompressed SEC1 form, relay Base64 (87 characters).
Result<std::string> relay_public_key(const RelayPairing& pairing);

// A fresh pairing record (not stored): new scalar, pair id and secret.
nlohmann::json new_relay_pairing_record();

}  // namespace velmar::relay
