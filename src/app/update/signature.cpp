/*
 * Checks a package against a minisign signature with libsodium. The key and the signature both
 * arrive as Base64 of a whole minisign text, whose data lines are Base64 again, hence the two
 * rounds of decoding. parse_public_key yields the key id and Ed25519 key that verify_signature
 * needs. Two signatures must then hold: one over the package, and one that binds the trusted
 * comment to the first. The first step that fails ends the check with an error.
 */
#include "app/update/signature.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "base/base64.h"

namespace velmar::app::update {
namespace {

// Inputs are small texts; a signature file is a few hundred bytes.
constexpr size_t kMaxTextBytes = 4096;

// The limit counts encoded characters and applies before decoding: 4096 of them give at most 3072
// bytes.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() > kMaxTextBytes) return std::nullopt;
  return base64_decode(text, {.skip_white_space = true});
}

// The views point into the given text, which must outlive them. A final line feed adds no empty
// line: "a\nb\n" gives two lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

bool ready() {
  // Runs once per process, even with several threads calling. sodium_init returns 1 when the
  // library was already initialised, so only a negative value is a failure.
  static const bool initialised = sodium_init() >= 0;
  return initialised;
}

}  // namespace

Result<PublicKey> parse_public_key(std::string_view base64_text) {
  auto text = decode_base64(base64_text);
  if (!text) return fail("the public key is not Base64");
  auto lines = lines_of(*text);
  if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:")) return fail("the public key is not a minisign key");
  auto raw = decode_base64(lines[1]);
  // 42 bytes are 2 of algorithm tag, 8 of key id and 32 of key, which gives the offsets 2 and 10
  // below.
  if (!raw || raw->size() != 42 || raw->substr(0, 2) != "Ed") return fail("the public key is not an Ed25519 minisign key");
  PublicKey key;
  std::copy_n(reinterpret_cast<const std::uint8_t*>(raw->data()) + 2, 8, key.key_id.begin());
  std::copy_n(reinterpret_cast<const std::uint8_t*>(raw->data()) + 10, 32, key.key.begin());
  return key;
}

Result<void> verify_signature(const PublicKey& key, std::string_view signature, std::string_view content) {
  if (!ready()) return fail("the signature library could not start");
  auto text = decode_base64(signature);
  if (!text) return fail("the signature is not Base64");
  auto lines = lines_of(*text);
  // The four lines are the untrusted comment, the signature, the trusted comment and the signature
  // over that comment.
  if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:")) return fail("the signature is not a minisign signature");
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines[2].starts_with(kTrusted)) return fail("the signature has no trusted comment");
  auto raw = decode_base64(lines[1]);
  // 74 bytes are 2 of algorithm tag, 8 of key id and 64 of signature.
  if (!raw || raw->size() != 74) return fail("the signature is not a minisign signature");
  const std::string_view algorithm = std::string_view(*raw).substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail("the signature uses an unknown algorithm");
  const auto* bytes = reinterpret_cast<const unsigned char*>(raw->data());
  // A matching id proves nothing by itself; the comparison gives a package signed with another key
  // its own message.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), bytes + 2)) {
    return fail("the package was signed with another key");
  }
  const unsigned char* sig = bytes + 10;
  int checked = -1;
  // "ED" signs the 64-byte BLAKE2b hash of the content, "Ed" the content itself. The tag picks
  // what is verified; the key is the same.
  if (algorithm == "ED") {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                       nullptr, 0);
    checked = crypto_sign_verify_detached(sig, digest, sizeof digest, key.key.data());
  } else {
    checked = crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                                          key.key.data());
  }
  if (checked != 0) return fail("the signature does not match the package");
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return fail("the signature's trusted comment is not signed");
  // The second signature covers the raw first signature followed by the comment without its
  // prefix: "trusted comment: v2" gives 64 + 2 = 66 bytes. A comment taken from another signature
  // therefore fails here.
  std::string signed_part(reinterpret_cast<const char*>(sig), crypto_sign_BYTES);
  signed_part.append(lines[2].substr(kTrusted.size()));
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(global->data()),
                                  reinterpret_cast<const unsigned char*>(signed_part.data()), signed_part.size(),
                                  key.key.data()) != 0) {
    return fail("the signature's trusted comment was changed");
  }
  return {};
}

}  // namespace velmar::app::update
