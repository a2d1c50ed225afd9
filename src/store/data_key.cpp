/*
 * Loads one 32-byte key from the platform key store into a process-wide cache, then uses it to
 * seal and open "VLM1" envelopes and to derive further keys. Sealing, opening and deriving all go
 * through key_bytes, which loads on first use and afterwards returns the cached bytes without
 * locking. Only open_data_key can lead to a new key being made, so in a workspace without one it
 * must run before the first seal. A new key is refused when either workspace database holds rows
 * or cannot be examined. The JSON helpers wrap apply_data_key and wipe their plaintext buffers.
 */
#include "store/data_key.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>
#include <mutex>

#include <openssl/crypto.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <sqlite3.h>

#include "platform/keystore.h"

namespace velmar::store {

namespace {

constexpr size_t kKeySize = 32;
// Names the item for both lookup and store_new. With a changed name an existing key would no
// longer be found, and a workspace that holds rows would refuse to open.
const platform::SecretItemName kKeyItem{"com.velmar.data-key", "Velmar"};

// Held during a load and during the test reset, so neither sees the other half done.
std::mutex g_key_mutex;
std::atomic<bool> g_key_ready{false};
// Holds the key only while g_key_ready is true; before that it is zeros.
std::array<unsigned char, kKeySize> g_key{};

// Prefix test on the description: rfind with position 0 can match only at the start. The answer
// merely picks the wording of the errors in load_key_locked.
bool is_key_file(const platform::SecretStore& store) { return store.description().rfind("key file", 0) == 0; }

std::string damaged_text(const platform::SecretStore& store) {
  return "The Velmar key in the " + store.description() + " is damaged; local data was not reset";
}

// A database that exists and holds at least one row in any table, or that
// cannot be examined, counts as holding sealed data.
bool database_holds_rows(const std::filesystem::path& file) {
  std::error_code ec;
  bool exists = std::filesystem::exists(file, ec);
  // A missing file does not set ec, so an error here means the path could not be examined.
  if (ec) return true;
  if (!exists) {
    // A write-ahead log without its database still means data once existed.
    return std::filesystem::exists(file.string() + "-wal", ec) || ec;
  }
  sqlite3* db = nullptr;
  // Read-only, so that probing never creates or alters a database. SQLite may hand back a handle
  // even when the open fails, hence the close before returning.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
    if (db) sqlite3_close_v2(db);
    return true;
  }
  // Waits up to ten seconds for another connection's lock. Without the wait, a briefly busy
  // database would count as holding data.
  sqlite3_busy_timeout(db, 10'000);
  bool holds = false;
  std::vector<std::string> tables;
  sqlite3_stmt* list = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'", -1,
                         &list, nullptr) != SQLITE_OK) {
    holds = true;
  } else {
    int rc;
    while ((rc = sqlite3_step(list)) == SQLITE_ROW) {
      const unsigned char* name = sqlite3_column_text(list, 0);
      if (name) tables.emplace_back(reinterpret_cast<const char*>(name));
    }
    // Any end other than SQLITE_DONE leaves the table list incomplete, and an unlisted table might
    // hold rows.
    if (rc != SQLITE_DONE) holds = true;
  }
  sqlite3_finalize(list);
  for (const auto& table : tables) {
    if (holds) break;
    std::string quoted = "\"";
    // Doubles each quote inside the name, as SQL asks of quoted identifiers: a table called a"b is
    // probed as "a""b".
    for (char c : table) quoted += (c == '"') ? std::string("\"\"") : std::string(1, c);
    quoted += "\"";
    std::string sql = "SELECT 1 FROM " + quoted + " LIMIT 1";
    sqlite3_stmt* probe = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &probe, nullptr) != SQLITE_OK) {
      holds = true;
    } else {
      int rc = sqlite3_step(probe);
      if (rc != SQLITE_DONE) holds = true;  // a row, or an error: either way, do not make a key
    }
    sqlite3_finalize(probe);
  }
  sqlite3_close_v2(db);
  return holds;
}

// The caller holds g_key_mutex. On success the key is in g_key and the ready flag is set; on
// failure both stay as they were, so a later call tries again.
Result<void> load_key_locked(const std::filesystem::path* root, DataKeyAccess access) {
  auto store = platform::make_configured_secret_store();
  const bool file = is_key_file(*store);
  auto found = store->lookup(kKeyItem);
  // The second round exists to handle the lookup made at the end of the first. For a new
  // workspace, round 0 finds nothing, stores a key and looks it up, and round 1 copies it into
  // g_key.
  for (int attempt = 0; attempt < 2; ++attempt) {
    switch (found.status) {
      case platform::SecretLookupStatus::found:
        // A secret of the wrong length is reported and never replaced, because rows may still
        // depend on the item in the store.
        if (found.secret.size() != kKeySize) {
          OPENSSL_cleanse(found.secret.data(), found.secret.size());
          return fail(damaged_text(*store));
        }
        std::copy(found.secret.begin(), found.secret.end(), g_key.begin());
        OPENSSL_cleanse(found.secret.data(), found.secret.size());
        // Must follow the copy. The release store pairs with the acquire load in key_bytes, so a
        // thread that sees true also sees all 32 bytes.
        g_key_ready.store(true, std::memory_order_release);
        return {};
      case platform::SecretLookupStatus::unavailable:
        if (file)
          return fail("Velmar cannot read its " + store->description() + " (" + found.detail +
                      "); local data was not reset");
        return fail(
            "Velmar cannot reach the keyring (no Secret Service is running), so it cannot read its key. Start the "
            "keyring, or set VELMAR_DATA_KEY_FILE, and start Velmar again; local data was not reset");
      case platform::SecretLookupStatus::denied:
        if (file)
          return fail("Velmar cannot use its " + store->description() + " (" + found.detail +
                      "); local data was not reset");
        return fail(
            "Velmar cannot read its key in the keyring. Allow the access and start Velmar again; local data was not "
            "reset");
      case platform::SecretLookupStatus::not_found:
        break;
    }
    // No key. Make one only for a workspace that holds no sealed data:
    // a new key could never open what the lost one sealed.
    if (access != DataKeyAccess::create_if_no_sealed_data || root == nullptr)
      return fail("The Velmar key is not in the " + store->description() +
                  "; local data was not reset. Start Velmar with the key store that holds its key");
    if (database_holds_rows(*root / "workspace.sqlite3") || database_holds_rows(*root / "halyx-v1.sqlite3"))
      return fail("The Velmar key is missing from the " + store->description() +
                  ", but this workspace holds data sealed with it; nothing was reset. Restore the key and start "
                  "Velmar again");
    std::array<unsigned char, kKeySize> fresh{};
    if (RAND_bytes(fresh.data(), static_cast<int>(fresh.size())) != 1) return fail("Cannot make the Velmar key");
    auto saved = store->store_new(kKeyItem, std::string_view(reinterpret_cast<const char*>(fresh.data()), kKeySize));
    // Wiped before the result is checked, so that no path leaves the local copy behind.
    OPENSSL_cleanse(fresh.data(), fresh.size());
    if (!saved) {
      // A lost race is recognised by the word "exists" in the store's error text, so that wording
      // matters here. It is accepted only in round 0, while a round remains to handle the new
      // lookup.
      if (saved.error().message.find("exists") != std::string::npos && attempt == 0) {
        found = store->lookup(kKeyItem);  // another process made it first: use theirs
        continue;
      }
      return fail("Cannot save the Velmar key in the " + store->description());
    }
    // Read back what the store now holds, so every process uses the same bytes.
    found = store->lookup(kKeyItem);
    // Stops here instead of letting the next round make another key. Other statuses go back to the
    // switch above.
    if (found.status == platform::SecretLookupStatus::not_found)
      return fail("Cannot save the Velmar key in the " + store->description());
  }
  return fail("Cannot save the Velmar key in the " + store->description());
}

// Both arguments matter only when the key is not cached yet. The pointer returned refers to g_key
// itself, not to a copy.
Result<const unsigned char*> key_bytes(const std::filesystem::path* root, DataKeyAccess access) {
  if (g_key_ready.load(std::memory_order_acquire)) return g_key.data();
  std::lock_guard lock(g_key_mutex);
  // Checked again because another thread may have finished loading while this one waited for the
  // lock.
  if (!g_key_ready.load(std::memory_order_acquire)) {
    VELMAR_TRY_VOID(load_key_locked(root, access));
  }
  return g_key.data();
}

// The cipher is fetched once and each thread keeps its own contexts: an
// implicit fetch on every call costs more than the encryption itself.
const EVP_CIPHER* gcm_cipher() {
  static EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
  return cipher;
}

// Owns one context per thread and frees it when the thread ends. Creation can give null, which
// seal_with and open_with check before use.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

EVP_CIPHER_CTX* thread_context() {
  thread_local CipherContext context;
  return context.ctx;
}

// Fills one buffer in place: magic at 0, nonce at 4, ciphertext at 16, tag last. A 5-byte
// plaintext gives 37 bytes, with ciphertext at 16 to 20 and the tag at 21 to 36.
Result<std::string> seal_with(const unsigned char* key, std::string_view plaintext) {
  std::string out;
  out.resize(DataKeyEnvelope::kOverhead + plaintext.size());
  std::memcpy(out.data(), DataKeyEnvelope::kMagic.data(), 4);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + 4);
  // GCM must not reuse a nonce under the same key, so each call draws a new one. Sealing the same
  // text twice therefore gives different envelopes.
  if (RAND_bytes(nonce, DataKeyEnvelope::kNonceSize) != 1) return fail(std::string(kDataProtectionFailed));
  EVP_CIPHER_CTX* ctx = thread_context();
  const EVP_CIPHER* cipher = gcm_cipher();
  if (!ctx || !cipher) return fail(std::string(kDataProtectionFailed));
  // AES-GCM's default IV length is the 12 bytes of the envelope's nonce.
  bool ok = EVP_EncryptInit_ex2(ctx, cipher, key, nonce, nullptr) == 1;
  int written = 0;
  auto* sealed = reinterpret_cast<unsigned char*>(out.data() + 16);
  // Empty plaintext skips the update, and the envelope is then just the 32 bytes of overhead.
  if (ok && !plaintext.empty())
    ok = EVP_EncryptUpdate(ctx, sealed, &written, reinterpret_cast<const unsigned char*>(plaintext.data()),
                           static_cast<int>(plaintext.size())) == 1;
  int final_len = 0;
  // GCM adds no bytes here, but the tag can be read only after this call.
  if (ok) ok = EVP_EncryptFinal_ex(ctx, sealed + written, &final_len) == 1;
  if (ok)
    ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, DataKeyEnvelope::kTagSize, sealed + plaintext.size()) == 1;
  if (!ok) return fail(std::string(kDataProtectionFailed));
  return out;
}

Result<std::string> open_with(const unsigned char* key, std::string_view envelope) {
  // The length test comes first, since the offsets and the subtraction below rely on at least 32
  // bytes.
  if (envelope.size() < DataKeyEnvelope::kOverhead || envelope.substr(0, 4) != DataKeyEnvelope::kMagic)
    return fail(std::string(kDataProtectionFailed));
  const auto* nonce = reinterpret_cast<const unsigned char*>(envelope.data() + 4);
  size_t cipher_len = envelope.size() - DataKeyEnvelope::kOverhead;
  const auto* sealed = reinterpret_cast<const unsigned char*>(envelope.data() + 16);
  unsigned char tag[DataKeyEnvelope::kTagSize];
  std::memcpy(tag, envelope.data() + 16 + cipher_len, sizeof tag);
  std::string plain(cipher_len, '\0');
  EVP_CIPHER_CTX* ctx = thread_context();
  const EVP_CIPHER* cipher = gcm_cipher();
  if (!ctx || !cipher) return fail(std::string(kDataProtectionFailed));
  bool ok = EVP_DecryptInit_ex2(ctx, cipher, key, nonce, nullptr) == 1;
  int written = 0;
  if (ok && cipher_len > 0)
    ok = EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(plain.data()), &written, sealed,
                           static_cast<int>(cipher_len)) == 1;
  // The expected tag must be set before the final call, which is the step that compares it.
  if (ok) ok = EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, DataKeyEnvelope::kTagSize, tag) == 1;
  int final_len = 0;
  if (ok) ok = EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(plain.data()) + written, &final_len) == 1;
  if (!ok) {
    // The update has already written plaintext that failed to authenticate, so it is wiped and not
    // returned.
    OPENSSL_cleanse(plain.data(), plain.size());
    return fail(std::string(kDataProtectionFailed));
  }
  return plain;
}

}  // namespace

// Called for its effect on the cache. Once a key is cached, it succeeds without looking at the
// root or the databases.
Result<void> open_data_key(const std::filesystem::path& workspace_root, DataKeyAccess access) {
  VELMAR_TRY(key, key_bytes(&workspace_root, access));
  return {};
}

// Passes no root and existing_only, so a first use here may load a key but cannot create one.
Result<std::string> apply_data_key(std::string_view bytes, bool seal) {
  VELMAR_TRY(key, key_bytes(nullptr, DataKeyAccess::existing_only));
  return seal ? seal_with(*key, bytes) : open_with(*key, bytes);
}

// Repeatable: no salt is given, so the same purpose under the same data key gives the same 32
// bytes.
Result<std::array<unsigned char, 32>> derive_data_key(std::string_view purpose) {
  VELMAR_TRY(key, key_bytes(nullptr, DataKeyAccess::existing_only));
  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
  // The context keeps its own reference to the KDF, so this one can go at once, also when the
  // context could not be made.
  EVP_KDF_free(kdf);
  if (!ctx) return fail(std::string(kDataProtectionFailed));
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(*key), kKeySize),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(purpose.data()), purpose.size()),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 32> derived{};
  bool ok = EVP_KDF_derive(ctx, derived.data(), derived.size(), params) == 1;
  EVP_KDF_CTX_free(ctx);
  if (!ok) return fail(std::string(kDataProtectionFailed));
  return derived;
}

Result<std::string> seal_json_value(const nlohmann::json& value) {
  std::string text;
  try {
    // Strict handling throws on text that is not valid UTF-8 instead of replacing characters, so a
    // record is never altered silently.
    text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
  } catch (...) {
    return fail("Invalid data");
  }
  auto sealed = apply_data_key(text, true);
  OPENSSL_cleanse(text.data(), text.size());
  return sealed;
}

Result<nlohmann::json> open_json_value(std::string_view envelope) {
  VELMAR_TRY(plain, apply_data_key(envelope, false));
  // With exceptions turned off, bad JSON comes back as a discarded value, which is tested after
  // the wipe.
  nlohmann::json value = nlohmann::json::parse(*plain, nullptr, false);
  OPENSSL_cleanse(plain->data(), plain->size());
  if (value.is_discarded()) return fail("Invalid encrypted data");
  return value;
}


uint64_t unix_now_secs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  // Tested before the cast: -5 would otherwise turn into a number near 2^64.
  return secs < 0 ? 0 : static_cast<uint64_t>(secs);
}

// Clears the flag as well as the bytes, so the next key_bytes call takes the lock and loads again
// instead of returning zeros.
void reset_data_key_cache_for_tests() {
  std::lock_guard lock(g_key_mutex);
  g_key_ready.store(false, std::memory_order_release);
  OPENSSL_cleanse(g_key.data(), g_key.size());
}

}  // namespace velmar::store
