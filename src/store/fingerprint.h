#pragma once
// Payload fingerprints: SipHash-1-3 with both keys zero over the stored
// (sealed) bytes. Caches reuse a decoded document while it is unchanged, and
// the window's digests are the same hash as 16 lower-case hex digits.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/digest.h"

namespace velmar::store {

uint64_t siphash13(std::string_view bytes, uint64_t k0 = 0, uint64_t k1 = 0);
inline uint64_t payload_fingerprint(std::string_view stored) { return siphash13(stored); }
// 16 zero-padded lower-case hexadecimal digits.
std::string hex_digest(uint64_t value);

using velmar::sha256_hex;

}  // namespace velmar::store
