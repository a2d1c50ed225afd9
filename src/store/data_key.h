#pragma once
// The data-protection key and sealed values. Every payload written to the
// workspace and preferences databases is a "VLM1" envelope:
//   "VLM1" | 12-byte random nonce | AES-256-GCM ciphertext | 16-byte tag
// with empty associated data. The 32-byte key lives in the key store
// (platform/keystore.h): the Secret Service, or the explicit key-file setting
// VELMAR_DATA_KEY_FILE for headless machines and tests.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::store {

struct DataKeyEnvelope {
  static constexpr std::string_view kMagic = "VLM1";
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;
  static constexpr size_t kOverhead = 4 + kNonceSize + kTagSize;  // 32 bytes
};

inline constexpr std::string_view kDataProtectionFailed = "Data protection failed; local data was not reset";

// How the key may be obtained when it is not cached yet.
enum class DataKeyAccess {
  // Read only; a missing key is an error. Tool-server processes and every
  // implicit first use (a seal or open before any open_data_key).
  existing_only,
  // Read, and create a new key only when neither database in the workspace
  // root holds sealed data. The window application's read-write open.
  create_if_no_sealed_data,
};

// Makes sure the key is loaded into the process cache. With
// create_if_no_sealed_data, a missing key is created only when
// `workspace_root` has no workspace.sqlite3 / halyx-v1.sqlite3 holding rows;
// otherwise it fails saying nothing was reset. Called by open_workspace_store
// and open_preferences_db; callers rarely need it directly.
Result<void> open_data_key(const std::filesystem::path& workspace_root, DataKeyAccess access);

// seal=true: plaintext -> envelope. seal=false: envelope -> plaintext.
Result<std::string> apply_data_key(std::string_view bytes, bool seal);

// A 32-byte key for one purpose, derived from the data key by HKDF-SHA256
// (`purpose` as its info), so that a leak of one derived key reveals neither
// the data key nor the others.
Result<std::array<unsigned char, 32>> derive_data_key(std::string_view purpose);

// Compact JSON text, sealed. "Invalid data" when it cannot be serialised.
Result<std::string> seal_json_value(const nlohmann::json& value);
// Opens and parses one JSON value; "Invalid encrypted data" when the
// plaintext is not JSON. The plaintext buffer is wiped before returning.
Result<nlohmann::json> open_json_value(std::string_view envelope);

// Whole seconds since 1970-01-01T00:00:00Z; 0 for a clock before 1970.
uint64_t unix_now_secs();

// Tests only: forget the cached key so the next use reads the key store again.
void reset_data_key_cache_for_tests();

}  // namespace velmar::store
