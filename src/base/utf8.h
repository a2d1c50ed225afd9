#pragma once
// The one character toolkit. "Characters" are Unicode scalar values of UTF-8
// text; an invalid sequence reads as one U+FFFD per maximal invalid subpart
// (the rule of utf8_lossy), so "at most N characters" means the same
// everywhere. "White space" is the Unicode White_Space property.
#include <cstddef>
#include <string>
#include <string_view>

namespace velmar {

// Decodes the character at byte `pos` and moves `pos` past it.
char32_t next_utf8_char(std::string_view text, size_t& pos);

bool is_unicode_space(char32_t c);
bool is_unicode_letter(char32_t c);
bool is_unicode_alnum(char32_t c);
char32_t unicode_lower_char(char32_t c);

// Unicode white space trimmed at both ends / at the start / at the end.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);
// Empty or white space only.
bool is_blank(std::string_view text);

size_t char_count(std::string_view text);
// UTF-16 code units the text takes (what a browser's length counts).
size_t utf16_length(std::string_view text);
// Byte offset where character number `chars` starts (the size when the text
// is shorter).
size_t char_byte_offset(std::string_view text, size_t chars);
// The first / last `limit` characters, bytes as they stand.
std::string first_chars(std::string_view text, size_t limit);
std::string last_chars(std::string_view text, size_t limit);

// Full Unicode lower case (root locale); invalid UTF-8 becomes U+FFFD first.
std::string unicode_lower(std::string_view text);
// A-Z to a-z only; other bytes kept.
std::string ascii_lower(std::string_view text);

}  // namespace velmar
