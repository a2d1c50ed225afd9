/*
 * Decodes UTF-8 text one character at a time and builds trimming, splitting, counting and cutting
 * on that single decoder. The caller owns the byte position, and next_char moves it forward by at
 * least one byte on every call, so the loops end even on malformed text. Helpers that return views
 * point into the caller's text and must not outlive it. The ASCII tests and the digest work on raw
 * bytes and do not decode.
 */
#include "providers/accounts/text_utils.h"

#include <openssl/evp.h>

namespace velmar::accounts {

bool is_white_space(char32_t c) {
  if (c >= 0x09 && c <= 0x0D) return true;
  switch (c) {
    case 0x20: case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Reads s[pos] without a bounds check, so pos must be below s.size().
char32_t next_char(std::string_view s, size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  int need = 0;
  char32_t cp = 0;
  // These bounds apply to the first continuation byte only. E0 and F0 raise the lower one to shut
  // out overlong forms, ED lowers the upper one to shut out surrogates, and F4 lowers it to stop
  // at U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++pos;
    return 0xFFFD;
  }
  size_t i = pos + 1;
  for (int k = 0; k < need; ++k, ++i) {
    if (i >= s.size()) {
      pos = i;
      return 0xFFFD;
    }
    const auto b = static_cast<unsigned char>(s[i]);
    const unsigned char l = k == 0 ? lo : 0x80, h = k == 0 ? hi : 0xBF;
    if (b < l || b > h) {
      // The byte that broke the sequence is not consumed. E2 82 41 reads as one U+FFFD with pos at
      // 2, and the next call returns "A".
      pos = i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  pos = i;
  return cp;
}

std::string_view trim_white_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t next = start;
    if (!is_white_space(next_char(text, next))) break;
    start = next;
  }
  size_t end = start;  // end of the last non-space character
  size_t pos = start;
  // The scan runs forward because the decoder cannot step back. For "a b " end goes to 1, then to
  // 3, which keeps the inner space; text of white space alone leaves end at start and gives an
  // empty view.
  while (pos < text.size()) {
    if (!is_white_space(next_char(text, pos))) end = pos;
  }
  return text.substr(start, end - start);
}

bool contains_white_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size())
    if (is_white_space(next_char(text, pos))) return true;
  return false;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0, word_start = std::string_view::npos;
  while (pos < text.size()) {
    const size_t at = pos;
    if (is_white_space(next_char(text, pos))) {
      if (word_start != std::string_view::npos) out.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

size_t char_count(std::string_view text) {
  size_t n = 0, pos = 0;
  while (pos < text.size()) next_char(text, pos), ++n;
  return n;
}

std::string first_chars(std::string_view text, size_t limit) {
  size_t pos = 0, n = 0;
  while (pos < text.size() && n < limit) next_char(text, pos), ++n;
  return std::string(text.substr(0, pos));
}

std::string last_chars(std::string_view text, size_t limit) {
  const size_t total = char_count(text);
  if (total <= limit) return std::string(text);
  size_t pos = 0;
  // Skips whole characters, so a multi-byte one is not cut: 5 characters with a limit of 2 skip 3.
  for (size_t skip = total - limit; skip > 0; --skip) next_char(text, pos);
  return std::string(text.substr(pos));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool is_plain_id(std::string_view text, size_t max_bytes) {
  if (text.empty() || text.size() > max_bytes) return false;
  for (char c : text)
    if (!is_ascii_alnum(c) && c != '-' && c != '_') return false;
  return true;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(len * 2);
  for (unsigned int i = 0; i < len; ++i) {
    // The high half comes first, so 0x0A becomes "0a".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace velmar::accounts
