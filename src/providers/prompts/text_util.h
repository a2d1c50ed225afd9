#pragma once
// Character-level helpers for prompt texts. "Characters" are Unicode scalar
// values of UTF-8 text (an invalid byte reads as one U+FFFD); "white space"
// is the Unicode White_Space property.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "workfolders/unicode_lower.h"

namespace velmar::prompts::text {

using Json = nlohmann::json;

// Decodes the character at `pos` and advances past it.
char32_t next_char(std::string_view text, size_t& pos);
using velmar::append_utf8;

bool is_white_space(char32_t c);
bool is_letter(char32_t c);
char32_t lower_char(char32_t c);
// Full Unicode lower-casing (root locale), and A-Z to a-z only.
using workfolders::ascii_lower;
using workfolders::unicode_lower;

std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);
size_t char_count(std::string_view text);
std::string first_chars(std::string_view text, size_t limit);
std::string last_chars(std::string_view text, size_t limit);

// The words of the text joined by single spaces; longer than `limit`
// characters: its first `limit` characters and "…".
std::string shorten_to_one_line(std::string_view text, size_t limit);

// JSON member readers: an absent member or one of another type is "none".
const Json* member(const Json& object, std::string_view key);
std::string member_text(const Json& object, std::string_view key);  // "" when none
const std::string* member_string(const Json& object, std::string_view key);
bool member_true(const Json& object, std::string_view key);

// Replaces every occurrence of `from` in `text`.
std::string replace_all(std::string text, std::string_view from, std::string_view to);

}  // namespace velmar::prompts::text
