#pragma once
#include <string>
#include <string_view>

namespace velmar {

// Converts raw bytes to UTF-8 text, replacing every invalid sequence with
// U+FFFD (the same rule as a lossy conversion: each maximal invalid subpart
// becomes one replacement character).
std::string utf8_lossy(std::string_view bytes);

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Appends the UTF-8 form of a code point; the caller passes a Unicode
// scalar value (no check is made).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace velmar
