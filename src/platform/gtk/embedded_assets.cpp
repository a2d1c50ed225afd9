#include "platform/gtk/embedded_assets.h"

#include <brotli/decode.h>

namespace velmar::gtk {

std::optional<std::string> brotli_decompress(std::span<const unsigned char> stream) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (state == nullptr) return std::nullopt;
  std::string out;
  out.resize(stream.size() < 64 ? 64 : stream.size());
  std::size_t available_in = stream.size();
  const std::uint8_t* next_in = stream.data();
  std::size_t written = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    if (written == out.size()) out.resize(out.size() * 2);
    std::size_t available_out = out.size() - written;
    auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + written);
    result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                           &next_out, nullptr);
    written = out.size() - available_out;
  }
  BrotliDecoderDestroyInstance(state);
  // Trailing bytes after the stream's end mean the stream is not one stream.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<std::span<const unsigned char>> EmbeddedAssets::compressed(std::string_view path) const {
  const AssetEntry* entry = assets.find(path);
  if (entry == nullptr) return std::nullopt;
  return std::span<const unsigned char>(entry->data, entry->size);
}

std::optional<std::string> EmbeddedAssets::get(std::string_view path) const {
  auto stream = compressed(path);
  if (!stream) return std::nullopt;
  return brotli_decompress(*stream);
}

void EmbeddedAssets::iterate(
    const std::function<void(std::string_view, const std::string&)>& visit) const {
  for (const AssetEntry& entry : assets.entries) {
    if (auto contents = brotli_decompress({entry.data, entry.size})) visit(entry.path, *contents);
  }
}

std::vector<std::string> EmbeddedAssets::hashes_for_page(std::string_view path) const {
  std::vector<std::string> hashes(script_hashes.begin(), script_hashes.end());
  if (const PageHashesEntry* page = pages.find(path)) {
    for (std::size_t i = 0; i < page->count; ++i) hashes.emplace_back(page->hashes[i]);
  }
  return hashes;
}

}  // namespace velmar::gtk
