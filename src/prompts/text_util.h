#pragma once
// Text helpers for prompt texts, on the common UTF-8 toolkit.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_members.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmar::prompts::text {

using Json = nlohmann::json;

inline char32_t next_char(std::string_view text, size_t& pos) { return next_utf8_char(text, pos); }
using velmar::append_utf8;
inline bool is_white_space(char32_t c) { return is_unicode_space(c); }
inline bool is_letter(char32_t c) { return is_unicode_letter(c); }
inline char32_t lower_char(char32_t c) { return unicode_lower_char(c); }
using velmar::ascii_lower;
using velmar::unicode_lower;
inline std::string_view trim(std::string_view text) { return trim_unicode(text); }
using velmar::char_count;
using velmar::first_chars;
using velmar::is_blank;
using velmar::last_chars;

// The words of the text joined by single spaces; longer than `limit`
// characters: its first `limit` characters and "…".
std::string shorten_to_one_line(std::string_view text, size_t limit);

// JSON member readers: an absent member or one of another type is "none".
inline const Json* member(const Json& object, std::string_view key) { return json_member(object, key); }
inline std::string member_text(const Json& object, std::string_view key) { return json_text(object, key); }
inline const std::string* member_string(const Json& object, std::string_view key) { return json_string(object, key); }
inline bool member_true(const Json& object, std::string_view key) { return json_true(object, key); }

// Replaces every occurrence of `from` in `text`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace velmar::prompts::text
