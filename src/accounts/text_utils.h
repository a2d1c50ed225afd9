#pragma once
// Character-level helpers for account texts, on the common UTF-8 toolkit.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "base/digest.h"
#include "base/text.h"
#include "base/utf8.h"

namespace velmar::accounts {

inline bool is_white_space(char32_t c) { return is_unicode_space(c); }
inline char32_t next_char(std::string_view text, size_t& pos) { return next_utf8_char(text, pos); }
inline std::string_view trim_white_space(std::string_view text) { return trim_unicode(text); }
using velmar::ascii_lower;
using velmar::char_count;
using velmar::first_chars;
using velmar::last_chars;
using velmar::sha256_hex;

bool contains_white_space(std::string_view text);
// Pieces between runs of white space (no empty pieces).
std::vector<std::string_view> split_white_space(std::string_view text);

bool is_ascii_alnum(char c);
// 1..max_bytes of ASCII letters, digits, "-" or "_".

}  // namespace velmar::accounts
