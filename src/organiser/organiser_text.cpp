#include "organiser/organiser_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace velmar::organiser {

char32_t next_char(std::string_view text, size_t& pos) {
  const auto* s = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t i = static_cast<int32_t>(pos);
  UChar32 c = 0;
  U8_NEXT(s, i, length, c);
  if (c < 0) {
    pos += 1;
    return U'\uFFFD';
  }
  pos = static_cast<size_t>(i);
  return static_cast<char32_t>(c);
}

bool is_space_char(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }
bool is_alnum_char(char32_t c) {
  auto u = static_cast<UChar32>(c);
  return u_isalpha(u) != 0 || u_isdigit(u) != 0;
}

std::string_view trim_text(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t at = start;
    if (!is_space_char(next_char(text, at))) break;
    start = at;
  }
  size_t end = start;
  for (size_t pos = start; pos < text.size();) {
    bool space = is_space_char(next_char(text, pos));
    if (!space) end = pos;
  }
  return text.substr(start, end - start);
}

std::string lower_text(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

size_t count_chars(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size(); ++n) next_char(text, pos);
  return n;
}

size_t count_utf16_units(std::string_view text) {
  size_t n = 0;
  for (size_t pos = 0; pos < text.size();) n += next_char(text, pos) > 0xFFFF ? 2 : 1;
  return n;
}

std::string first_chars_of(std::string_view text, size_t limit) {
  size_t pos = 0;
  for (size_t n = 0; n < limit && pos < text.size(); ++n) next_char(text, pos);
  return std::string(text.substr(0, pos));
}

std::string clean_stored_text(std::string_view text, size_t limit) {
  std::string_view trimmed = trim_text(text);
  std::string out;
  size_t kept = 0;
  for (size_t pos = 0; pos < trimmed.size() && kept < limit;) {
    size_t start = pos;
    char32_t c = next_char(trimmed, pos);
    if (c != U'\n' && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) continue;
    out.append(trimmed.substr(start, pos - start));
    ++kept;
  }
  return out;
}

const nlohmann::json& member_of(const nlohmann::json& object, std::string_view key) {
  static const nlohmann::json null_value;
  if (!object.is_object()) return null_value;
  auto it = object.find(key);
  return it == object.end() ? null_value : *it;
}

std::string string_of(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& v = member_of(object, key);
  return v.is_string() ? v.get<std::string>() : std::string();
}

bool is_true(const nlohmann::json& object, std::string_view key) {
  const nlohmann::json& v = member_of(object, key);
  return v.is_boolean() && v.get<bool>();
}

bool has_string(const nlohmann::json& object, std::string_view key) { return member_of(object, key).is_string(); }

}  // namespace velmar::organiser
