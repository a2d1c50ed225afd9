#pragma once
// One SHA-256, one hexadecimal form and one UUID maker for every folder.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmar {

// Lower-case hexadecimal digits of the bytes.
std::string hex_lower(const unsigned char* bytes, size_t size);
inline std::string hex_lower(std::string_view bytes) {
  return hex_lower(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// The same digest over bytes that come in pieces (a file read in blocks).
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes);
  // The digest of everything added; the object is spent afterwards.
  std::string hex();

 private:
  struct State;
  State* state_;
};

// A random (version 4) UUID in its lower-case text form, from the system's
// random source. There is no weaker fallback: without that source the
// process stops rather than hand out guessable ids.
std::string new_uuid();

// `count` random letters and digits (A-Z, a-z, 0-9), for free file names.
std::string random_letters(size_t count);

}  // namespace velmar
