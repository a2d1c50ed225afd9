#pragma once
// The web interface's files compiled into the executable: Brotli-compressed
// contents keyed by path in a perfect-hash table, plus the script hashes the
// content-security policy needs. The tables are generated at build time
// (tools/embed_assets); this is the read-only view the framework serves from.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gtk/perfect_hash.h"

namespace velmar::gtk {

struct AssetEntry {
  std::string_view path;
  const unsigned char* data;  // one Brotli stream
  std::size_t size;
};

struct PageHashesEntry {
  std::string_view path;
  const std::string_view* hashes;
  std::size_t count;
};

template <typename Entry>
struct PerfectHashTable {
  std::uint64_t seed = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;

  const Entry* find(std::string_view key) const {
    if (entries.empty() || displacements.empty()) return nullptr;
    const PerfectHash h = perfect_hash(seed, key);
    const Displacement& d = displacements[h.g % displacements.size()];
    const Entry& entry = entries[perfect_hash_slot(h, d, entries.size())];
    return entry.path == key ? &entry : nullptr;
  }
};

struct EmbeddedAssets {
  PerfectHashTable<AssetEntry> assets;
  // "'sha256-…'" of every script file, in ascending order.
  std::span<const std::string_view> script_hashes;
  PerfectHashTable<PageHashesEntry> pages;

  // The uncompressed contents of the asset with exactly this key; nothing
  // when there is none or its stream does not decompress.
  std::optional<std::string> get(std::string_view path) const;
  std::optional<std::span<const unsigned char>> compressed(std::string_view path) const;
  // Every (path, uncompressed contents) pair; undecodable assets are skipped.
  void iterate(const std::function<void(std::string_view, const std::string&)>& visit) const;
  // The script hashes, then the page's own inline-script hashes.
  std::vector<std::string> hashes_for_page(std::string_view path) const;
  std::size_t size() const { return assets.entries.size(); }
};

// Decompresses one Brotli stream into a buffer that starts at the
// compressed size; nothing when the stream is damaged or truncated.
std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream);

}  // namespace velmar::gtk
