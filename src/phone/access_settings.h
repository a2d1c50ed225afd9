#pragma once
// The `mobile-access` settings record (is phone access on, on which port)
// and the computer's addresses that phone access shows or stores. Finding an
// address opens a UDP socket and "connects" it, which picks a route and
// sends nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::phone {

using Json = nlohmann::json;

inline constexpr std::string_view kAccessRecordId = "mobile-access";
inline constexpr std::string_view kRelayRecordId = "mobile-relay";
inline constexpr std::uint16_t kDefaultPort = 7731;

// The record's `port` when it is a non-negative integer below 65,536, else 7731.
std::uint16_t access_port(const std::optional<Json>& record);
// Only the JSON value true counts as on.
bool access_enabled(const std::optional<Json>& record);
// A settings record's `enabled` (the relay pairing's too).
bool record_enabled(const std::optional<Json>& record);

// The settings record by id; nothing when it is absent.
Result<std::optional<Json>> read_settings_record(store::WorkspaceStore& store, std::string_view id);

// "a.b.c" for an IPv4 address in 10/8, 172.16/12 or 192.168/16; nothing for
// anything else (IPv6, public addresses, text that is no address).
std::optional<std::string> private_network_prefix(std::string_view address);
// True for an IPv4 address in 100.64.0.0/10.
bool is_tailnet_ipv4(std::string_view address);

// The local address the system picks for a UDP route to `target` (port
// `target_port`), or the system's error. No packet is sent.
Result<std::string> route_local_address(std::string_view target, std::uint16_t target_port);
// The address through which the computer reaches the local network.
Result<std::string> local_network_address();
// home_network_prefix: the private prefix of local_network_address.
std::optional<std::string> home_network_prefix();
// "http://<local address>:<port>", nothing without an address.
std::optional<std::string> lan_address(std::uint16_t port);
// The computer's Tailscale IPv4 address (100.64.0.0/10), nothing when
// Tailscale is not up.
std::optional<std::string> tailscale_ip();
// "http://<tailscale address>:<port>".
std::optional<std::string> tailscale_address(std::uint16_t port);

// The four keys the phone access command writes, replacing what was stored.
Json access_record(bool enabled, std::uint16_t port, const std::optional<std::string>& home_network);

}  // namespace velmar::phone
