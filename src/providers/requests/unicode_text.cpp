/*
 * Walks UTF-8 text by character instead of by byte, with ICU doing the decoding and the white
 * space test. Trimming, counting and cutting all step through next_char, so they agree on where a
 * character ends and never cut inside one. The trim functions return views into the caller's text,
 * which must outlive them, while first_chars and last_chars return copies.
 */
#include "providers/requests/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace velmar::requests {
namespace {

// Decodes one character at `pos`; returns its code point (or U+FFFD for an
// invalid byte) and advances `pos`.
char32_t next_char(std::string_view text, size_t& pos) {
  int32_t i = static_cast<int32_t>(pos);
  const int32_t length = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  // U8_NEXT reads a byte before it checks the length, so `pos` must be below text.size(); the
  // loops here test that first. It moves on even over invalid bytes, leaving `c` negative, so
  // those loops always end.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
  pos = static_cast<size_t>(i);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// Byte offsets of every character start, plus the end.
std::vector<size_t> char_offsets(std::string_view text) {
  std::vector<size_t> offsets;
  size_t pos = 0;
  while (pos < text.size()) {
    offsets.push_back(pos);
    next_char(text, pos);
  }
  offsets.push_back(text.size());
  return offsets;
}

}  // namespace

char32_t next_utf8_char(std::string_view text, size_t& pos) { return next_char(text, pos); }

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

std::string_view trim_unicode_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    // Decoding moves `next`, not `pos`, so `pos` still points at the first non-space character
    // when the loop stops.
    if (!is_unicode_space(next_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text) {
  // Walk forwards, remembering the end of the last non-space character.
  size_t pos = 0, keep = 0;
  while (pos < text.size()) {
    char32_t c = next_char(text, pos);
    // For "a b  " `keep` goes to 1, then 3, and stays there. Text of white space only leaves it at
    // 0, which gives an empty view.
    if (!is_unicode_space(c)) keep = pos;
  }
  return text.substr(0, keep);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

size_t char_count(std::string_view text) {
  size_t count = 0, pos = 0;
  while (pos < text.size()) {
    next_char(text, pos);
    ++count;
  }
  return count;
}

std::string first_chars(std::string_view text, size_t limit) {
  size_t pos = 0, count = 0;
  while (pos < text.size() && count < limit) {
    next_char(text, pos);
    ++count;
  }
  return std::string(text.substr(0, pos));
}

std::string last_chars(std::string_view text, size_t limit) {
  std::vector<size_t> offsets = char_offsets(text);
  size_t chars = offsets.size() - 1;
  if (chars <= limit) return std::string(text);
  // The list also holds the end offset, so "abcde" with limit 2 has chars = 5 and starts at
  // offsets[3], giving "de". A limit of 0 picks the end and gives "".
  return std::string(text.substr(offsets[chars - limit]));
}

}  // namespace velmar::requests
