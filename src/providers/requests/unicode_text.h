#pragma once
// Character-level text operations used by request checks and prompt texts.
// "Characters" are Unicode scalar values of UTF-8 text; "white space" is the
// Unicode White_Space property. Invalid UTF-8 bytes count as one character each.
#include <cstddef>
#include <string>
#include <string_view>

#include "workfolders/unicode_lower.h"

namespace velmar::requests {

bool is_unicode_space(char32_t c);

// Decodes the character at byte `pos` (U+FFFD for an invalid byte) and moves
// `pos` past it.
char32_t next_utf8_char(std::string_view text, size_t& pos);

// Trims Unicode white space at both ends / at the start / at the end.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// True when the text is empty or white space only.
bool is_blank(std::string_view text);

size_t char_count(std::string_view text);
// The first / last `limit` characters of the text.
std::string first_chars(std::string_view text, size_t limit);
std::string last_chars(std::string_view text, size_t limit);

// Full Unicode lower-casing (root locale), and A-Z to a-z only.
using workfolders::ascii_lower;
using workfolders::unicode_lower;

}  // namespace velmar::requests
