/*
 * Creates, stores and reads the relay pairing, a JSON settings record whose random values are kept
 * as relay Base64. load_or_create_relay_pairing() supplies the record, and the other functions
 * derive the server address and the keys from it. load_relay_secret_key() hands out the bare
 * scalar, which its caller has to wipe, as relay_public_key() does.
 */
#include "relay/relay_pairing.h"

#include <algorithm>
#include <cstdlib>

#include "base/json_members.h"
#include "relay/p256.h"
#include "relay/relay_base64.h"
#include "store/entities.h"

namespace velmar::relay {

using Json = nlohmann::json;

std::string RelayPairing::pair() const { return json_text(record, "pair"); }
std::string RelayPairing::secret() const { return json_text(record, "secret"); }
bool RelayPairing::enabled() const { return json_true(record, "enabled"); }

bool is_relay_pairing(const Json& value) {
  return value.is_object() && json_string(value, "pair") && json_string(value, "key") && json_string(value, "secret");
}

Json new_relay_pairing_record() {
  RelaySecretKey scalar{};
  // Draws again when the scalar is 0 or not below the group order. Reducing it instead would make
  // some keys likelier than others.
  do {
    if (!random_bytes(scalar.data(), scalar.size())) std::abort();  // no guessable keys, ever
  } while (!is_valid_p256_scalar(scalar));
  // In Base64 these become 24 and 43 characters.
  std::string pair(18, '\0'), secret(32, '\0');
  if (!random_bytes(reinterpret_cast<unsigned char*>(pair.data()), pair.size()) ||
      !random_bytes(reinterpret_cast<unsigned char*>(secret.data()), secret.size()))
    std::abort();
  Json record = {
      {"id", kRelayPairingId},
      {"pair", relay_base64_encode(pair)},
      {"secret", relay_base64_encode(secret)},
      {"key", relay_base64_encode(std::string_view(reinterpret_cast<const char*>(scalar.data()), scalar.size()))},
      {"server", kDefaultRelayAddress},
      {"enabled", false},
  };
  scalar.fill(0);
  return record;
}

Result<RelayPairing> load_or_create_relay_pairing(store::WorkspaceStore& store) {
  VELMAR_TRY(stored, store::read_entity(store, store::EntityKind::settings, kRelayPairingId));
  // A record lacking one of the three strings is replaced by a new pairing with new keys. Only
  // their presence is checked, so a damaged key passes here and is reported by
  // load_relay_secret_key().
  if (*stored && is_relay_pairing(**stored)) return RelayPairing{std::move(**stored)};
  RelayPairing created{new_relay_pairing_record()};
  VELMAR_TRY_VOID(store::write_entity(store, store::EntityKind::settings, created.record));
  return created;
}

std::string relay_server_address(const RelayPairing& pairing) {
  std::string address = json_text_if(pairing.record, "server").value_or(std::string(kDefaultRelayAddress));
  while (!address.empty() && address.back() == '/') address.pop_back();
  // Compared after the slashes are gone, so the former address matches with or without them. The
  // stored record is not changed.
  if (address == kFormerRelayAddress) return std::string(kDefaultRelayAddress);
  return address;
}

Result<RelaySecretKey> load_relay_secret_key(const RelayPairing& pairing) {
  auto bytes = relay_base64_decode(json_text(pairing.record, "key"));
  if (!bytes || bytes->size() < 24 || bytes->size() > 32) return fail(std::string(kRelayKeyDamaged));
  RelaySecretKey scalar{};
  // Shorter keys are aligned to the right, because the scalar is read as a big-endian number: 30
  // bytes start at index 2, behind two zeros.
  std::copy(bytes->begin(), bytes->end(), scalar.begin() + (32 - bytes->size()));
  std::fill(bytes->begin(), bytes->end(), '\0');
  if (!is_valid_p256_scalar(scalar)) return fail(std::string(kRelayKeyDamaged));
  return scalar;
}

Result<std::string> relay_public_key(const RelayPairing& pairing) {
  VELMAR_TRY(scalar, load_relay_secret_key(pairing));
  auto point = p256_public_point(*scalar);
  // Wiped before the point is checked, so the failing path leaves no copy in this buffer either.
  scalar->fill(0);
  if (!point) return fail(std::string(kRelayKeyDamaged));
  return relay_base64_encode(*point);
}

}  // namespace velmar::relay
