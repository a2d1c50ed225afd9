#pragma once
// The key store layer: where the data-protection key lives. By default the
// Secret Service (through libsecret, the user's keyring). For headless
// machines and tests only, the explicit setting VELMAR_DATA_KEY_FILE names a
// key file (mode 0600, owned by the user) instead. There is never a silent
// fallback from one to the other.
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velmar::platform {

// The environment variable of the key-file setting.
inline constexpr std::string_view kDataKeyFileVariable = "VELMAR_DATA_KEY_FILE";

// Names of the one secret item.
struct SecretItemName {
  std::string service;  // e.g. "com.velmar.data-key"
  std::string account;  // e.g. "Velmar"
};

enum class SecretLookupStatus {
  found,        // `secret` holds the stored bytes (any length)
  not_found,    // the store works and holds no such item
  unavailable,  // the store cannot be reached (no Secret Service, no D-Bus session)
  denied,       // the store refused access (locked and not unlocked, bad permissions)
};

struct SecretLookup {
  SecretLookupStatus status = SecretLookupStatus::unavailable;
  std::string secret;  // raw bytes when found
  std::string detail;  // a short technical reason for unavailable/denied
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  virtual SecretLookup lookup(const SecretItemName& name) = 0;
  // Stores a new item. Where the store can do it, creation is exclusive: an
  // item that appeared meanwhile is left alone and the call fails with
  // "exists" in the message so the caller reads it again.
  virtual Result<void> store_new(const SecretItemName& name, std::string_view secret) = 0;
  // "keyring" or "key file <path>", for messages.
  virtual std::string description() const = 0;
};

// The Secret Service through libsecret.
std::unique_ptr<SecretStore> make_secret_service_store();
// A key file at `path` (must be a regular file of mode 0600 owned by the user).
std::unique_ptr<SecretStore> make_key_file_store(std::string path);
// The configured store: the key file when VELMAR_DATA_KEY_FILE is set and not
// empty, otherwise the Secret Service.
std::unique_ptr<SecretStore> make_configured_secret_store();

}  // namespace velmar::platform
