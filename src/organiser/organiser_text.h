#pragma once
// Character-level helpers of the organiser: "characters" are Unicode scalar
// values of UTF-8 text (an invalid byte counts as one character), white space
// is the Unicode White_Space property, letters and digits are ICU's.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmar::organiser {

// The character at byte `pos` (U+FFFD for an invalid byte); moves `pos` past it.
char32_t next_char(std::string_view text, size_t& pos);
bool is_space_char(char32_t c);
bool is_alnum_char(char32_t c);

std::string_view trim_text(std::string_view text);
std::string lower_text(std::string_view text);
size_t count_chars(std::string_view text);
size_t count_utf16_units(std::string_view text);
// The first `limit` characters.
std::string first_chars_of(std::string_view text, size_t limit);

// Trimmed, control characters other than the line feed dropped, cut to
// `limit` characters (dropped characters do not count).
std::string clean_stored_text(std::string_view text, size_t limit);

// Member helpers over JSON objects: "" / false / nullptr when missing or of
// another type.
std::string string_of(const nlohmann::json& object, std::string_view key);
bool is_true(const nlohmann::json& object, std::string_view key);
bool has_string(const nlohmann::json& object, std::string_view key);
const nlohmann::json& member_of(const nlohmann::json& object, std::string_view key);

}  // namespace velmar::organiser
