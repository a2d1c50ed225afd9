#pragma once
// The hash behind the embedded asset tables. Header-only and dependency-free
// because the build-time generator and the program must compute it alike.
//
// Lookup: h = hash(seed, key); bucket = h.g % displacements; the slot is
// (h.f1 * d1 + d2 + h.f2) % entries, with (d1, d2) the bucket's displacement.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velmar::gtk {

struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

struct PerfectHash {
  std::uint32_t g;
  std::uint32_t f1;
  std::uint32_t f2;
};

constexpr std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

constexpr PerfectHash perfect_hash(std::uint64_t seed, std::string_view key) {
  // Two FNV-1a style lanes seeded differently, each finished by a mixer.
  std::uint64_t a = 0xcbf29ce484222325ULL ^ seed;
  std::uint64_t b = 0x84222325cbf29ce4ULL ^ mix64(seed + 0x9e3779b97f4a7c15ULL);
  for (unsigned char c : key) {
    a = (a ^ c) * 0x100000001b3ULL;
    b = (b ^ c) * 0x00000100000001b3ULL + 0x9e3779b97f4a7c15ULL;
  }
  a = mix64(a ^ key.size());
  b = mix64(b + key.size());
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b)};
}

constexpr std::size_t perfect_hash_slot(const PerfectHash& h, const Displacement& d,
                                        std::size_t entries) {
  const std::uint64_t mixed = static_cast<std::uint64_t>(h.f1) * d.d1 + d.d2 + h.f2;
  return static_cast<std::size_t>(mixed % entries);
}

}  // namespace velmar::gtk
