#pragma once
// Update package signatures in the minisign format: a public key of an
// 8-byte key id and a 32-byte Ed25519 key; a signature of the package (or,
// in the "ED" form, of its BLAKE2b-512 digest) plus a global signature over
// that signature and the trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::app::update {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// The key from the Base64 of the two-line minisign public-key text.
Result<PublicKey> parse_public_key(std::string_view base64_text);

// Checks `signature` (the Base64 of the four-line minisign signature text)
// over `content`. The error says what did not match.
Result<void> verify_signature(const PublicKey& key, std::string_view signature, std::string_view content);

}  // namespace velmar::app::update
