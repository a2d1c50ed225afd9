#pragma once
#include <string>
#include <string_view>

namespace velmar::workfolders {

// Unicode lower case of UTF-8 text (invalid UTF-8 is replaced by U+FFFD first).
std::string unicode_lower(std::string_view text);

// ASCII-only lower case; other bytes are kept.
std::string ascii_lower(std::string_view text);

}  // namespace velmar::workfolders
