/*
 * Packs three bytes at a time into four characters of one table, and unpacks them by searching the
 * same table. The URL-safe and line-wrapped forms rework the finished output of base64_encode, so
 * the bit packing exists once. base64_decode reverses the padded standard form and does not map
 * "-" and "_" back.
 */
#include "base/base64.h"

#include <cstdint>

namespace velmar {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  // Each started group of three takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    // The missing bytes of a short last group count as zero bits: "M" (0x4D) gives the indices 19
    // and 16, then two pads, so "TQ==".
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

std::string base64url_encode(std::string_view bytes) {
  std::string out = base64_encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::string base64_encode_lines(std::string_view bytes, size_t line_length) {
  const std::string all = base64_encode(bytes);
  if (line_length == 0) line_length = all.size();
  std::string out;
  out.reserve(all.size() + (all.size() / line_length + 1) * 2);
  for (size_t i = 0; i < all.size(); i += line_length) {
    // append() stops at the end of `all`, so the last line may be shorter.
    out.append(all, i, line_length);
    out += "\r\n";
  }
  return out;
}

std::optional<std::string> base64_decode(std::string_view text, Base64Read read) {
  std::string kept;
  if (read.skip_white_space && text.find_first_of(" \t\r\n") != std::string_view::npos) {
    for (char c : text)
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') kept += c;
    // The view now points into `kept`, which must therefore live as long as the decoding loop.
    text = kept;
  }
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t n = 0;
    int pad = 0;
    for (size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      n <<= 6;
      // "=" counts as padding only in the last two places of the last group; elsewhere it falls
      // through to the table search and is refused.
      if (c == '=' && i + 4 == text.size() && j >= 2) {
        ++pad;
        continue;
      }
      // Nothing but padding may follow padding, so "TQ=A" is refused.
      if (pad) return std::nullopt;
      const size_t at = kAlphabet.find(c);
      if (at == std::string_view::npos) return std::nullopt;
      n |= static_cast<uint32_t>(at);
    }
    // Each pad drops one byte: "TQ==" gives n = 0x4D0000 with two pads, and only 0x4D is written.
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

}  // namespace velmar
