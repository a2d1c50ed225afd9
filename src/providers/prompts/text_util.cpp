/*
 * Reads prompt text by character instead of by byte, and reads JSON members without throwing.
 * Trimming, counting, cutting and joining all step through the text with next_char, so they agree
 * on where a character starts and do not cut inside a valid sequence. The typed JSON readers rest
 * on member(), which answers null for a missing key or a non-object.
 */
#include "providers/prompts/text_util.h"

#include <unicode/uchar.h>

namespace velmar::prompts::text {

// Needs pos < s.size(). Every path advances by at least one byte, so loops over it end. The bytes
// C3 89 give 3, then (3 << 6) | 9 = 0xC9, and pos moves by 2.
char32_t next_char(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++pos;
    return 0xFFFD;
  }
  // A sequence cut off by the end of the text uses up only its first byte; the remaining ones are
  // then read on their own.
  if (pos + len > s.size()) {
    ++pos;
    return 0xFFFD;
  }
  for (size_t i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return 0xFFFD;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  // Refuses overlong forms, surrogates and values past the Unicode range. C0 80 decodes to 0,
  // below the minimum 0x80, and so reads as two U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++pos;
    return 0xFFFD;
  }
  pos += len;
  return cp;
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }
bool is_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)); }
char32_t lower_char(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

// Returns a view into the caller's text. One forward pass is enough, as `end` follows the last
// character that is not white space: "  a b " gives start 2, end 5.
std::string_view trim(std::string_view s) {
  size_t start = 0;
  size_t end = s.size();
  size_t pos = 0;
  bool seen = false;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t c = next_char(s, pos);
    if (!is_white_space(c)) {
      if (!seen) start = at, seen = true;
      end = pos;
    }
  }
  if (!seen) return s.substr(0, 0);
  return s.substr(start, end - start);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); ++n) next_char(s, pos);
  return n;
}

std::string first_chars(std::string_view s, size_t limit) {
  size_t pos = 0;
  for (size_t n = 0; n < limit && pos < s.size(); ++n) next_char(s, pos);
  return std::string(s.substr(0, pos));
}

std::string last_chars(std::string_view s, size_t limit) {
  size_t total = char_count(s);
  if (total <= limit) return std::string(s);
  size_t pos = 0;
  // The early return above keeps total - limit from wrapping below zero.
  for (size_t n = 0; n < total - limit; ++n) next_char(s, pos);
  return std::string(s.substr(pos));
}

std::string shorten_to_one_line(std::string_view s, size_t limit) {
  std::string joined;
  size_t pos = 0;
  bool pending_space = false;
  size_t chars = 0;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t c = next_char(s, pos);
    if (is_white_space(c)) {
      // Leading white space leaves nothing pending, and trailing white space is never written out.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      joined += ' ';
      ++chars;
      pending_space = false;
    }
    joined.append(s.substr(at, pos - at));
    ++chars;
  }
  if (chars <= limit) return joined;
  // The ellipsis comes on top of the limit: "a  b c" with limit 3 gives "a b…".
  return first_chars(joined, limit) + "\u2026";
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

const std::string* member_string(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  if (value == nullptr || !value->is_string()) return nullptr;
  return &value->get_ref<const std::string&>();
}

std::string member_text(const Json& object, std::string_view key) {
  const std::string* value = member_string(object, key);
  return value ? *value : std::string();
}

bool member_true(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  // An empty `from` matches at every position, so the loop would not end.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text, so replacing "a" with "aa" ends.
    pos += to.size();
  }
  return s;
}

}  // namespace velmar::prompts::text
