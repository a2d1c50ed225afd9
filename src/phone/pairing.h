#pragma once
// Pairing phones: the one pending code (in memory only), the exchange of
// the code for a device token, and the list of paired phones in the
// settings record `mobile-devices`, which keeps only each token's SHA-256.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::phone {

using Json = nlohmann::json;

inline constexpr std::string_view kDevicesRecordId = "mobile-devices";
inline constexpr std::string_view kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::string_view kTokenAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
inline constexpr std::uint64_t kCodeLifetimeSecs = 600;
inline constexpr std::uint32_t kMaxFailedCodes = 30;
inline constexpr std::uint32_t kMaxFailedCodesPerAddress = 5;
inline constexpr std::uint64_t kLastSeenInterval = 300;
inline constexpr std::string_view kPairingRefused = "Kód je špatně nebo vypršel. Na počítači zobraz nový.";
inline constexpr std::string_view kPairingUnavailable = "Pairing unavailable";

// Wall-clock seconds since the epoch (0 before 1970).
std::uint64_t unix_now_secs();

// `length` (at most 64) symbols of the alphabet from the system's secure
// random source, without the bias of a plain modulo.
std::string random_text(std::size_t length, std::string_view alphabet);

// Replaces any pending code; the counts start again at 0.
Result<void> set_pending_pairing(const std::string& code, std::uint64_t now = unix_now_secs());
void clear_pending_pairing();

// The /api/pair exchange: the token, or a message. The caller holds the
// workspace lock (workspace lock, then pairing lock, never the other way).
Result<std::string> pair_phone(const Json& body, const std::string& remote_address, store::WorkspaceStore& store,
                               std::uint64_t now = unix_now_secs());

Result<Json> read_phone_devices(store::WorkspaceStore& store);
Result<void> write_phone_devices(store::WorkspaceStore& store, const Json& devices);
// id, name, createdAt, lastSeen of each device (never its hash).
Result<Json> phone_device_summaries(store::WorkspaceStore& store);
Result<Json> revoke_phone_device(store::WorkspaceStore& store, std::string_view id);
// Refreshes `lastSeen` of the matched device at most every 300 seconds.
void touch_device_last_seen(store::WorkspaceStore& store, const Json& device, std::uint64_t now = unix_now_secs());

// The first device whose hash equals the token's digest, compared in
// constant time; tokens shorter than 32 characters match nothing.
std::optional<Json> device_for_token(const Json& devices, std::string_view token);

}  // namespace velmar::phone
