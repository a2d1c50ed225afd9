/*
 * Decodes, measures, trims, cuts and lower-cases UTF-8 text. The walks over characters go through
 * next_utf8_char, so broken bytes count alike in trimming, counting and cutting. The cuts are made
 * at the byte offsets it yields, which keeps a character from being split.
 */
#include "base/utf8.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "base/text.h"

namespace velmar {

// pos must be below text.size(), as U8_NEXT reads a byte before it looks at the length, and
// offsets must fit in 32 bits.
char32_t next_utf8_char(std::string_view text, size_t& pos) {
  int32_t i = static_cast<int32_t>(pos);
  const int32_t length = static_cast<int32_t>(text.size());
  UChar32 c = 0;
  // ICU steps over the maximal invalid subpart, as utf8_lossy does.
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), i, length, c);
  pos = static_cast<size_t>(i);
  // U8_NEXT leaves a negative value for an ill-formed sequence.
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_unicode_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }
bool is_unicode_letter(char32_t c) { return u_isalpha(static_cast<UChar32>(c)) != 0; }
// Digits are the decimal digits of any script; other number characters, such as "½", do not count.
bool is_unicode_alnum(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  return u_isalpha(u) != 0 || u_isdigit(u) != 0;
}
char32_t unicode_lower_char(char32_t c) { return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))); }

std::string_view trim_unicode_start(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t next = pos;
    if (!is_unicode_space(next_utf8_char(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_unicode_end(std::string_view text) {
  // Forwards, remembering where the last non-space character ends: a
  // backwards walk would have to guess where a character starts.
  size_t pos = 0, keep = 0;
  while (pos < text.size()) {
    // For "a b " keep ends at 3; for blank text it stays 0 and the result is empty.
    if (!is_unicode_space(next_utf8_char(text, pos))) keep = pos;
  }
  return text.substr(0, keep);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

bool is_blank(std::string_view text) { return trim_unicode_start(text).empty(); }

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) next_utf8_char(text, pos);
  return count;
}

size_t utf16_length(std::string_view text) {
  size_t units = 0;
  // Code points above U+FFFF take a surrogate pair, so U+1F600 counts as two.
  for (size_t pos = 0; pos < text.size();) units += next_utf8_char(text, pos) > 0xFFFF ? 2 : 1;
  return units;
}

size_t char_byte_offset(std::string_view text, size_t chars) {
  size_t pos = 0;
  for (size_t n = 0; n < chars && pos < text.size(); ++n) next_utf8_char(text, pos);
  return pos;
}

std::string first_chars(std::string_view text, size_t limit) {
  return std::string(text.substr(0, char_byte_offset(text, limit)));
}

std::string last_chars(std::string_view text, size_t limit) {
  const size_t total = char_count(text);
  if (total <= limit) return std::string(text);
  // Of 5 characters with limit 2, the cut falls where character 3 starts, counting from 0.
  return std::string(text.substr(char_byte_offset(text, total - limit)));
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
  std::string valid = utf8_lossy(text);
  bool ascii = true;
  for (unsigned char c : valid) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  // Plain ASCII needs no round trip through UTF-16.
  if (ascii) return ascii_lower(valid);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(valid.data(), static_cast<int32_t>(valid.size())));
  // The root locale keeps the result independent of the system language; Turkish rules would turn
  // "I" into a dotless i.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace velmar
