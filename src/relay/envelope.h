#pragma once
// The sealed envelope between a phone and the computer: the relay Base64 of
// a 12-byte nonce, the AES-256-GCM ciphertext and its 16-byte tag, with the
// direction ("p2c" from the phone, "c2p" from the computer) as additional
// data. The per-phone key comes from P-256 ECDH and HKDF-SHA256, exactly as
// the phone page derives it with the browser's WebCrypto.
#include <array>
#include <string>
#include <string_view>

#include "base/error.h"
#include "relay/relay_pairing.h"

namespace velmar::relay {

using PhoneKey = std::array<unsigned char, 32>;

inline constexpr std::string_view kRelayKeyInfo = "velmar-relay-v1";
inline constexpr std::string_view kFromPhone = "p2c";
inline constexpr std::string_view kFromComputer = "c2p";

// The phone's key from its public key text (the `pub` of its "hello"):
// "Bad phone key" or "Key derivation failed".
Result<PhoneKey> derive_phone_key(const RelaySecretKey& secret, std::string_view pair, std::string_view phone_public);

// A phone's message opened: "Bad message" or "Message could not be opened".
Result<std::string> open_phone_message(const PhoneKey& key, std::string_view sealed);

// The computer's answer sealed with a fresh nonce: "Encryption failed".
Result<std::string> seal_answer_message(const PhoneKey& key, std::string_view plaintext);

// Both directions with the label given, for the phone side of the tests
// and the fuzz targets; the nonce must be 12 bytes.
Result<std::string> seal_relay_text(const PhoneKey& key, std::string_view label, std::string_view nonce,
                                    std::string_view plaintext);
Result<std::string> open_relay_text(const PhoneKey& key, std::string_view label, std::string_view sealed);

// HKDF-SHA256 with one output block of 32 bytes.
Result<PhoneKey> hkdf_sha256_32(std::string_view salt, std::string_view input, std::string_view info);

}  // namespace velmar::relay
