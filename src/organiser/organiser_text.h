#pragma once
// Text helpers of the organiser.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "base/utf8.h"

namespace velmar::organiser {

// The common UTF-8 toolkit under this folder's names.
inline char32_t next_char(std::string_view text, size_t& pos) { return next_utf8_char(text, pos); }
inline bool is_space_char(char32_t c) { return is_unicode_space(c); }
inline bool is_alnum_char(char32_t c) { return is_unicode_alnum(c); }
inline std::string_view trim_text(std::string_view text) { return trim_unicode(text); }
inline std::string lower_text(std::string_view text) { return unicode_lower(text); }
inline size_t count_chars(std::string_view text) { return char_count(text); }
inline size_t count_utf16_units(std::string_view text) { return utf16_length(text); }
inline std::string first_chars_of(std::string_view text, size_t limit) { return first_chars(text, limit); }

// Trimmed, control characters other than the line feed dropped, cut to
// `limit` characters (dropped characters do not count).
std::string clean_stored_text(std::string_view text, size_t limit);

// Member helpers over JSON objects: "" / false / nullptr when missing or of
// another type.
inline std::string string_of(const nlohmann::json& object, std::string_view key) { return json_text(object, key); }
inline bool is_true(const nlohmann::json& object, std::string_view key) { return json_true(object, key); }
inline bool has_string(const nlohmann::json& object, std::string_view key) { return json_string(object, key) != nullptr; }
inline const nlohmann::json& member_of(const nlohmann::json& object, std::string_view key) {
  return json_member_or_null(object, key);
}

}  // namespace velmar::organiser
