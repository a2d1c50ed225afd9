#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace velmar {

// Converts raw bytes to UTF-8 text, replacing every invalid sequence with
// U+FFFD (the same rule as a lossy conversion: each maximal invalid subpart
// becomes one replacement character).
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The pieces between the separators, in order; empty pieces stay (an empty
// text gives one empty piece, "a." gives "a" and "").
std::vector<std::string_view> split_text(std::string_view text, char separator);

// True for a non-empty id of ASCII letters, digits, '-' and '_' of at most
// max_bytes bytes: safe as one file name and in a command line, never "." or "..".
bool is_plain_id(std::string_view id, size_t max_bytes = 120);

// %XX sequences (either letter case) turned back into their bytes; a '%'
// without two hex digits after it stays as it is. With plus_as_space, '+'
// becomes a space, as in a form-encoded query.
std::string percent_decode(std::string_view text, bool plus_as_space = false);

// Appends the text with & first, then < > and the double quotation mark
// written as HTML references (apostrophes stay): safe in element content
// and in double-quoted attributes.
void append_html_escaped(std::string& out, std::string_view text);

// Appends the UTF-8 form of a code point; the caller passes a Unicode
// scalar value (no check is made).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace velmar
