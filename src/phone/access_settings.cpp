/*
 * Reads phone access settings out of loosely typed JSON records and works out which IPv4 addresses
 * this computer has. The address lookups all go through route_local_address, which asks the system
 * which local address it would use for a given target. The LAN and Tailscale helpers differ in the
 * target they pass and in the result they accept. Nothing is cached, so each call reflects the
 * network as it is at that moment.
 */
#include "phone/access_settings.h"

#include <arpa/inet.h>
#include <cerrno>
#include <array>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "store/entities.h"

namespace velmar::phone {
namespace {

// inet_pton needs a terminated string, so the view is copied first. It returns 1 for a valid
// dotted address; any other result becomes nullopt.
std::optional<in_addr> parse_ipv4(std::string_view address) {
  std::string text(address);
  in_addr parsed{};
  if (inet_pton(AF_INET, text.c_str(), &parsed) != 1) return std::nullopt;
  return parsed;
}

std::array<unsigned, 4> octets(in_addr address) {
  std::uint32_t host = ntohl(address.s_addr);
  return {host >> 24, (host >> 16) & 0xff, (host >> 8) & 0xff, host & 0xff};
}

}  // namespace

std::uint16_t access_port(const std::optional<Json>& record) {
  if (!record || !record->is_object()) return kDefaultPort;
  auto it = record->find("port");
  if (it == record->end()) return kDefaultPort;
  // JSON integers may be held as unsigned or signed, hence two branches. The range is checked
  // before the cast, since 65536 cast to 16 bits would become 0. A fraction, a string or a
  // negative number ends at the default port.
  if (it->is_number_unsigned() && it->get<std::uint64_t>() < 65536) return static_cast<std::uint16_t>(it->get<std::uint64_t>());
  if (it->is_number_integer() && it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() < 65536)
    return static_cast<std::uint16_t>(it->get<std::int64_t>());
  return kDefaultPort;
}

bool record_enabled(const std::optional<Json>& record) {
  if (!record || !record->is_object()) return false;
  auto it = record->find("enabled");
  return it != record->end() && it->is_boolean() && it->get<bool>();
}

bool access_enabled(const std::optional<Json>& record) { return record_enabled(record); }

Result<std::optional<Json>> read_settings_record(store::WorkspaceStore& store, std::string_view id) {
  return store::read_entity(store, store::EntityKind::settings, id);
}

std::optional<std::string> private_network_prefix(std::string_view address) {
  auto parsed = parse_ipv4(address);
  if (!parsed) return std::nullopt;
  auto o = octets(*parsed);
  bool is_private = o[0] == 10 || (o[0] == 172 && o[1] >= 16 && o[1] <= 31) || (o[0] == 192 && o[1] == 168);
  if (!is_private) return std::nullopt;
  return std::to_string(o[0]) + "." + std::to_string(o[1]) + "." + std::to_string(o[2]);
}

bool is_tailnet_ipv4(std::string_view address) {
  auto parsed = parse_ipv4(address);
  if (!parsed) return false;
  auto o = octets(*parsed);
  // A /10 fixes the top two bits of the second octet, which leaves 64 to 127.
  return o[0] == 100 && o[1] >= 64 && o[1] <= 127;
}

Result<std::string> route_local_address(std::string_view target, std::uint16_t target_port) {
  auto destination = parse_ipv4(target);
  if (!destination) return fail("Invalid address");
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(std::strerror(errno));
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_addr.s_addr = htonl(INADDR_ANY);
  any.sin_port = 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr = *destination;
  to.sin_port = htons(target_port);
  sockaddr_in own{};
  socklen_t own_size = sizeof(own);
  std::string error;
  // Port 0 lets the system choose a port, connect fixes the source address for the route, and
  // getsockname reads it back. The chain stops at the first failure, and its errno is saved before
  // close can overwrite it.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof(any)) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &own_size) != 0)
    error = std::strerror(errno);
  ::close(fd);
  if (!error.empty()) return fail(error);
  char text[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &own.sin_addr, text, sizeof(text))) return fail("Invalid address");
  return std::string(text);
}

Result<std::string> local_network_address() { return route_local_address("192.168.0.1", 80); }

std::optional<std::string> home_network_prefix() {
  auto address = local_network_address();
  if (!address) return std::nullopt;
  return private_network_prefix(*address);
}

std::optional<std::string> lan_address(std::uint16_t port) {
  auto address = local_network_address();
  if (!address || *address == "0.0.0.0") return std::nullopt;
  return "http://" + *address + ":" + std::to_string(port);
}

std::optional<std::string> tailscale_ip() {
  auto address = route_local_address("100.100.100.100", 53);
  // Without Tailscale the target may still be routed through the ordinary network and yield a LAN
  // address; the range check turns that into nullopt.
  if (!address || !is_tailnet_ipv4(*address)) return std::nullopt;
  return *address;
}

std::optional<std::string> tailscale_address(std::uint16_t port) {
  auto ip = tailscale_ip();
  if (!ip) return std::nullopt;
  return "http://" + *ip + ":" + std::to_string(port);
}

Json access_record(bool enabled, std::uint16_t port, const std::optional<std::string>& home_network) {
  // An unknown home network is written as null, so the record has the same four keys in both
  // cases.
  return Json{{"id", kAccessRecordId},
              {"enabled", enabled},
              {"port", port},
              {"homeNetwork", home_network ? Json(*home_network) : Json(nullptr)}};
}

}  // namespace velmar::phone
