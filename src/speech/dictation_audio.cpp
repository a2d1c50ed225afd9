// The samples of one dictation, as the window sends them.
#include <bit>
#include <cstdint>

#include "base/base64.h"
#include "speech/dictation.h"

namespace velmar::speech {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Base64 whose unused low bits in the last group are not zero reads the same
// bytes as its canonical form; only the canonical one is accepted.
bool canonical_tail(std::string_view text) {
  if (text.size() < 4) return true;
  auto tail = text.substr(text.size() - 4);
  auto value = [&](char c) { return kAlphabet.find(c); };
  if (tail[3] != '=') return true;
  if (tail[2] == '=') return value(tail[1]) != std::string_view::npos && (value(tail[1]) & 0x0F) == 0;
  return value(tail[2]) != std::string_view::npos && (value(tail[2]) & 0x03) == 0;
}

}  // namespace

Result<std::vector<float>> decode_dictation_audio(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes || !canonical_tail(base64)) return fail("Invalid audio");
  if (bytes->size() % 4 != 0) return fail("Invalid audio");
  if (bytes->size() > kDictationBytes) return fail("Dictate at most 5 minutes at once");
  std::vector<float> samples(bytes->size() / 4);
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto* b = reinterpret_cast<const unsigned char*>(bytes->data() + 4 * i);
    uint32_t bits = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    if ((bits & 0x7f800000u) == 0x7f800000u) return fail("Invalid audio");
    samples[i] = std::bit_cast<float>(bits);
  }
  return samples;
}

}  // namespace velmar::speech
