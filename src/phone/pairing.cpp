/*
 * Trades a short code for a long device token and keeps the list of paired phones. The pending
 * code lives in memory under its own mutex; pair_phone checks it, uses it up and adds a device
 * with the token's digest to the settings record. Later a token is recognised by hashing it and
 * comparing digests. Changes to the list read it whole and write it back whole, so the caller must
 * hold the workspace lock throughout.
 */
#include "phone/pairing.h"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "base/digest.h"
#include "base/utf8.h"
#include "store/entities.h"

namespace velmar::phone {
namespace {

// One code with its two failure counts: it dies for everyone after 30 wrong tries, and for a
// single address after 5.
struct PendingPairing {
  std::string code;
  std::uint64_t expires_at = 0;
  std::uint32_t failed_attempts = 0;
  std::map<std::string, std::uint32_t> failures_by_address;
};

std::mutex g_pairing_mutex;
std::optional<PendingPairing> g_pending;

std::string upper_ascii_and_unicode(std::string_view text) {
  // Codes are ASCII letters and digits: upper-casing ASCII is all a typed
  // code needs, and no other letter can fold into a code symbol.
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

}  // namespace

std::uint64_t unix_now_secs() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return secs < 0 ? 0 : static_cast<std::uint64_t>(secs);
}

std::string random_text(std::size_t length, std::string_view alphabet) {
  if (length > 64) length = 64;
  std::string out;
  // Must precede the modulo below, which would divide by zero.
  if (alphabet.empty()) return out;
  // Bytes at or above the largest multiple of n are drawn again.
  const unsigned n = static_cast<unsigned>(alphabet.size());
  // With 62 symbols the bound is 248, as bytes 248 to 255 would favour the first eight. With 32
  // symbols it is 256 and no byte is rejected.
  const unsigned bound = 256 - (256 % n);
  while (out.size() < length) {
    unsigned char bytes[64];
    if (RAND_bytes(bytes, sizeof(bytes)) != 1) std::abort();  // no weaker source
    for (unsigned char b : bytes) {
      if (b >= bound) continue;
      out += alphabet[b % n];
      if (out.size() == length) break;
    }
  }
  return out;
}

Result<void> set_pending_pairing(const std::string& code, std::uint64_t now) {
  std::lock_guard lock(g_pairing_mutex);
  // A code set at second 1000 works up to 1599 and is refused from 1600.
  g_pending = PendingPairing{.code = code, .expires_at = now + kCodeLifetimeSecs, .failed_attempts = 0, .failures_by_address = {}};
  return {};
}

void clear_pending_pairing() {
  std::lock_guard lock(g_pairing_mutex);
  g_pending.reset();
}

// A missing or malformed record reads as an empty list, but a store error is passed on, so callers
// stop instead of writing an empty list over the real one.
Result<Json> read_phone_devices(store::WorkspaceStore& store) {
  VELMAR_TRY(record, store::read_entity(store, store::EntityKind::settings, kDevicesRecordId));
  if (!*record || !(*record)->is_object()) return Json::array();
  auto it = (*record)->find("devices");
  if (it == (*record)->end() || !it->is_array()) return Json::array();
  return *it;
}

Result<void> write_phone_devices(store::WorkspaceStore& store, const Json& devices) {
  return store::write_entity(store, store::EntityKind::settings, Json{{"id", kDevicesRecordId}, {"devices", devices}});
}

Result<Json> phone_device_summaries(store::WorkspaceStore& store) {
  VELMAR_TRY(devices, read_phone_devices(store));
  Json out = Json::array();
  for (const auto& device : *devices) {
    Json summary = Json::object();
    // The fixed key list keeps the hash out; a new device field stays hidden until it is named
    // here.
    for (const char* key : {"id", "name", "createdAt", "lastSeen"})
      summary[key] = device.is_object() && device.contains(key) ? device[key] : Json(nullptr);
    out.push_back(std::move(summary));
  }
  return out;
}

Result<Json> revoke_phone_device(store::WorkspaceStore& store, std::string_view id) {
  VELMAR_TRY(devices, read_phone_devices(store));
  Json kept = Json::array();
  for (const auto& device : *devices) {
    bool match = device.is_object() && device.contains("id") && device["id"].is_string() &&
                 device["id"].get_ref<const std::string&>() == id;
    // Entries without a text id are kept, and an unknown id leaves the list as it was.
    if (!match) kept.push_back(device);
  }
  VELMAR_TRY_VOID(write_phone_devices(store, kept));
  return phone_device_summaries(store);
}

Result<std::string> pair_phone(const Json& body, const std::string& remote_address, store::WorkspaceStore& store,
                               std::uint64_t now) {
  std::string code;
  std::string name = "Telefon";
  if (body.is_object()) {
    if (auto it = body.find("code"); it != body.end() && it->is_string()) code = it->get<std::string>();
    if (auto it = body.find("name"); it != body.end() && it->is_string()) name = it->get<std::string>();
  }
  // Held to the end, so that checking the code and using it up are one step and two phones cannot
  // both spend it.
  std::lock_guard lock(g_pairing_mutex);
  if (!g_pending || now >= g_pending->expires_at || g_pending->failed_attempts >= kMaxFailedCodes)
    return fail(std::string(kPairingRefused));
  // Refused before anything is counted, so one address can add at most 5 to the total of 30 and
  // cannot use up the code alone.
  if (auto it = g_pending->failures_by_address.find(remote_address);
      it != g_pending->failures_by_address.end() && it->second >= kMaxFailedCodesPerAddress)
    return fail(std::string(kPairingRefused));

  std::string typed = upper_ascii_and_unicode(trim_unicode(code));
  // The sizes must match first, because the comparison reads that many bytes from both texts.
  bool equal = typed.size() == g_pending->code.size() &&
               CRYPTO_memcmp(typed.data(), g_pending->code.data(), typed.size()) == 0;
  if (!equal) {
    ++g_pending->failed_attempts;
    ++g_pending->failures_by_address[remote_address];
    return fail(std::string(kPairingRefused));
  }
  g_pending.reset();  // used up, whatever happens next

  // The plain token exists only in the return value; the record gets its digest, so a lost token
  // means pairing again.
  std::string token = random_text(48, kTokenAlphabet);
  VELMAR_TRY(devices, read_phone_devices(store));
  devices->push_back(Json{{"id", new_uuid()},
                          {"name", first_chars(name, 60)},
                          {"hash", sha256_hex(token)},
                          {"createdAt", now},
                          {"lastSeen", now}});
  VELMAR_TRY_VOID(write_phone_devices(store, *devices));
  return token;
}

void touch_device_last_seen(store::WorkspaceStore& store, const Json& device, std::uint64_t now) {
  if (!device.is_object()) return;
  if (auto it = device.find("lastSeen"); it != device.end() && it->is_number_unsigned()) {
    auto last = it->get<std::uint64_t>();
    // A clock set back gives 0 instead of wrapping round to a huge number. With lastSeen 1000 the
    // next write comes from 1301 on; a missing lastSeen skips this check and is refreshed.
    std::uint64_t elapsed = now > last ? now - last : 0;
    if (elapsed <= kLastSeenInterval) return;
  }
  // Read afresh, because the caller's copy of the device may be older than the stored list.
  auto devices = read_phone_devices(store);
  if (!devices) return;
  Json id = device.contains("id") ? device["id"] : Json(nullptr);
  for (auto& entry : *devices)
    if (entry.is_object() && entry.contains("id") && entry["id"] == id) entry["lastSeen"] = now;
  (void)write_phone_devices(store, *devices);
}

std::optional<Json> device_for_token(const Json& devices, std::string_view token) {
  if (token.size() < 32 || !devices.is_array()) return std::nullopt;
  std::string digest = sha256_hex(token);
  std::optional<Json> found;
  for (const auto& device : devices) {
    if (!device.is_object()) continue;
    auto it = device.find("hash");
    if (it == device.end() || !it->is_string()) continue;
    const auto& hash = it->get_ref<const std::string&>();
    // The test for an earlier match comes last and the loop never breaks, so the time taken does
    // not show which entry matched.
    if (hash.size() == digest.size() && CRYPTO_memcmp(hash.data(), digest.data(), digest.size()) == 0 && !found)
      found = device;
  }
  return found;
}

}  // namespace velmar::phone
