#pragma once
// The few P-256 operations of the relay, on OpenSSL's EC_POINT interface.
#include <optional>
#include <string>
#include <string_view>

#include "relay/relay_pairing.h"

namespace velmar::relay {

// True for a scalar in 1..n-1.
bool is_valid_p256_scalar(const RelaySecretKey& scalar);

// scalar x G in the 65-byte uncompressed form.
std::optional<std::string> p256_public_point(const RelaySecretKey& scalar);

// The X coordinate (32 bytes) of scalar x P, where P is a SEC1 point: the
// uncompressed form (0x04, 65 bytes), the compressed forms (0x02 / 0x03, 33
// bytes) or the compact form (0x05, 33 bytes, read with the even Y). Nothing
// for any other length, the point at infinity or a point off the curve.
std::optional<std::string> p256_shared_x(const RelaySecretKey& scalar, std::string_view point);

// Fills the bytes from the system's secure random source; false when it fails.
bool random_bytes(unsigned char* out, size_t size);

}  // namespace velmar::relay
