#include "base/digest.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cstdio>
#include <cstdlib>
#include <exception>

namespace velmar {

std::string hex_lower(const unsigned char* bytes, size_t size) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0xF]);
  }
  return out;
}

namespace {

// Only a broken crypto library (or no memory) fails here; an empty digest
// would match another empty digest, so stop instead.
[[noreturn]] void sha256_unavailable() {
  std::fputs("Velmar: SHA-256 is unavailable\n", stderr);
  std::abort();
}

}  // namespace

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(new State) {
  state_->context = EVP_MD_CTX_new();
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) sha256_unavailable();
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(state_->context);
  delete state_;
}

void Sha256::add(std::string_view bytes) {
  if (EVP_DigestUpdate(state_->context, bytes.data(), bytes.size()) != 1) sha256_unavailable();
}

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(state_->context, digest, &length) != 1) sha256_unavailable();
  return hex_lower(digest, length);
}

namespace {

// Fetched once: EVP_sha256() is fetched again at every init, which takes the
// library's provider locks each time (an import derives an id per message).
const EVP_MD* sha256_method() {
  static EVP_MD* method = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  return method;
}

struct DigestContext {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~DigestContext() { EVP_MD_CTX_free(context); }
};

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  thread_local DigestContext reused;
  const EVP_MD* method = sha256_method();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (!reused.context || !method || EVP_DigestInit_ex2(reused.context, method, nullptr) != 1 ||
      EVP_DigestUpdate(reused.context, bytes.data(), bytes.size()) != 1 ||
      EVP_DigestFinal_ex(reused.context, digest, &length) != 1)
    sha256_unavailable();
  return hex_lower(digest, length);
}

std::string new_uuid() {
  try {
    // Boost's generator reads getrandom()/the system source on every thread.
    thread_local boost::uuids::random_generator generator;
    return boost::uuids::to_string(generator());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Velmar: the system random source failed: %s\n", e.what());
    std::abort();
  }
}

std::string random_letters(size_t count) {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string out;
  out.reserve(count);
  unsigned char pool[64];
  while (out.size() < count) {
    if (RAND_bytes(pool, sizeof pool) != 1) {
      std::fputs("Velmar: the system random source failed\n", stderr);
      std::abort();
    }
    for (unsigned char b : pool) {
      // 248 = 4 * 62: larger bytes would favour the first letters.
      if (b < 248 && out.size() < count) out.push_back(kChars[b % 62]);
    }
  }
  return out;
}

}  // namespace velmar
