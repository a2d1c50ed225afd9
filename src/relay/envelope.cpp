/*
 * Derives the key shared with a phone and uses it to seal and open text with AES-256-GCM.
 * derive_phone_key turns the ECDH result into a PhoneKey through hkdf_sha256_32;
 * open_phone_message and seal_answer_message then call the general functions with a fixed label
 * for their direction. Sealing and opening mirror each other and work in place on one buffer laid
 * out as nonce, ciphertext, tag. Nothing is kept between calls, so the caller holds the key.
 */
#include "relay/envelope.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <algorithm>
#include <memory>

#include "relay/p256.h"
#include "relay/relay_base64.h"

namespace velmar::relay {
namespace {

constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
  void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
  void operator()(EVP_KDF_CTX* k) const { EVP_KDF_CTX_free(k); }
};

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

Result<PhoneKey> hkdf_sha256_32(std::string_view salt, std::string_view input, std::string_view info) {
  std::unique_ptr<EVP_KDF, CipherFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  // A failed fetch leaves this null as well, so the one check below covers both.
  std::unique_ptr<EVP_KDF_CTX, CipherFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
  if (!ctx) return fail("Key derivation failed");
  // A writable array, because the parameter constructor takes a char pointer; the length 0 given
  // there makes OpenSSL measure the string itself.
  char digest[] = "SHA256";
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(salt.data()), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<char*>(input.data()), input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, const_cast<char*>(info.data()), info.size()),
      OSSL_PARAM_construct_end(),
  };
  PhoneKey key{};
  if (EVP_KDF_derive(ctx.get(), key.data(), key.size(), params) != 1) return fail("Key derivation failed");
  return key;
}

// The pair serves as the salt, so the same two key pairs give a different key under another pair.
Result<PhoneKey> derive_phone_key(const RelaySecretKey& secret, std::string_view pair, std::string_view phone_public) {
  auto point = relay_base64_decode(phone_public);
  if (!point) return fail("Bad phone key");
  auto shared = p256_shared_x(secret, *point);
  if (!shared) return fail("Bad phone key");
  auto key = hkdf_sha256_32(pair, *shared, kRelayKeyInfo);
  // Done before the result is returned, and so also when the derivation failed.
  std::fill(shared->begin(), shared->end(), '\0');
  return key;
}

Result<std::string> seal_relay_text(const PhoneKey& key, std::string_view label, std::string_view nonce,
                                    std::string_view plaintext) {
  // The cipher is told to read exactly 12 nonce bytes from the start of the buffer, so another
  // length would shift the layout. The caller must not use a nonce twice with one key, which GCM
  // does not withstand.
  if (nonce.size() != kNonceBytes || plaintext.size() > (size_t{1} << 36)) return fail("Encryption failed");
  // One buffer: nonce, then the ciphertext in place of the plaintext, then the tag.
  std::string sealed;
  sealed.reserve(kNonceBytes + plaintext.size() + kTagBytes);
  sealed.append(nonce);
  sealed.append(plaintext);
  sealed.append(kTagBytes, '\0');
  auto* data = reinterpret_cast<unsigned char*>(sealed.data());
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  // The order matters: choose the cipher, set the nonce length, and only then give key and nonce.
  // The update without an output buffer adds the label as authenticated data, which has to come
  // before the plaintext.
  bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), data) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &written, bytes_of(label), static_cast<int>(label.size())) == 1;
  // The cipher takes lengths as int: feed the plaintext in pieces.
  for (size_t at = 0; ok && at < plaintext.size();) {
    // Pieces of at most 1 GiB: 2.5 GiB go as 1, 1 and 0.5. An empty plaintext skips the loop and
    // still gets a tag.
    const size_t piece = std::min<size_t>(plaintext.size() - at, size_t{1} << 30);
    unsigned char* place = data + kNonceBytes + at;
    ok = EVP_EncryptUpdate(ctx.get(), place, &written, place, static_cast<int>(piece)) == 1 &&
         static_cast<size_t>(written) == piece;
    at += piece;
  }
  // The tag exists only after the final call. For 5 bytes of plaintext the ciphertext fills bytes
  // 12 to 16 and the tag 17 to 32.
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), data + kNonceBytes + plaintext.size(), &written) == 1 &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes),
                           data + kNonceBytes + plaintext.size()) == 1;
  if (!ok) return fail("Encryption failed");
  return relay_base64_encode(sealed);
}

Result<std::string> open_relay_text(const PhoneKey& key, std::string_view label, std::string_view sealed) {
  auto bytes = relay_base64_decode(sealed);
  // Fewer than 28 bytes would make the subtraction below wrap around. Exactly 28 is a sealed empty
  // text.
  if (!bytes || bytes->size() < kNonceBytes + kTagBytes) return fail("Bad message");
  const size_t length = bytes->size() - kNonceBytes - kTagBytes;
  auto* data = reinterpret_cast<unsigned char*>(bytes->data());
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), data) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &written, bytes_of(label), static_cast<int>(label.size())) == 1;
  for (size_t at = 0; ok && at < length;) {
    const size_t piece = std::min<size_t>(length - at, size_t{1} << 30);
    unsigned char* place = data + kNonceBytes + at;
    ok = EVP_DecryptUpdate(ctx.get(), place, &written, place, static_cast<int>(piece)) == 1;
    at += piece;
  }
  if (!ok) return fail("Bad message");
  // The text decrypted so far is unproven until this check passes, so none of it is returned on
  // failure. A wrong key, another label or a changed byte all end here.
  if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), data + kNonceBytes + length) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), data + kNonceBytes + length, &written) != 1)
    return fail("Message could not be opened");
  return bytes->substr(kNonceBytes, length);
}

Result<std::string> open_phone_message(const PhoneKey& key, std::string_view sealed) {
  // An answer of the computer sent back to it does not open, because it was sealed with the other
  // label.
  return open_relay_text(key, kFromPhone, sealed);
}

Result<std::string> seal_answer_message(const PhoneKey& key, std::string_view plaintext) {
  unsigned char nonce[kNonceBytes];
  // Each answer gets new random bytes, and without them nothing is sealed, since the nonce array
  // would hold no defined value.
  if (!random_bytes(nonce, sizeof nonce)) return fail("Encryption failed");
  return seal_relay_text(key, kFromComputer, std::string_view(reinterpret_cast<const char*>(nonce), sizeof nonce),
                         plaintext);
}

}  // namespace velmar::relay
