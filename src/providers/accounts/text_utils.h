#pragma once
// Character-level helpers for account texts. "Characters" are Unicode scalar
// values of UTF-8 text (an invalid byte counts as one); "white space" is the
// Unicode White_Space property.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace velmar::accounts {

bool is_white_space(char32_t c);

// Decodes the character at `pos` and advances past it; an invalid byte reads as U+FFFD.
char32_t next_char(std::string_view text, size_t& pos);

std::string_view trim_white_space(std::string_view text);
bool contains_white_space(std::string_view text);
// Pieces between runs of white space (no empty pieces).
std::vector<std::string_view> split_white_space(std::string_view text);

size_t char_count(std::string_view text);
std::string first_chars(std::string_view text, size_t limit);
std::string last_chars(std::string_view text, size_t limit);

std::string ascii_lower(std::string_view text);
bool is_ascii_alnum(char c);
// 1..max_bytes of ASCII letters, digits, "-" or "_".
bool is_plain_id(std::string_view text, size_t max_bytes);

// Lowercase hexadecimal SHA-256 of the bytes.
std::string sha256_hex(std::string_view bytes);

}  // namespace velmar::accounts
