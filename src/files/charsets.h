#pragma once
// Old code pages and UTF-16 as UTF-8, by ICU's converters.
#include <string>
#include <string_view>

namespace velmar::files {

// The bytes in `charset` (an ICU converter name such as "UTF-16LE",
// "ibm-437" or "windows-1250") as UTF-8; malformed or unmapped input, and
// an unpaired surrogate, becomes U+FFFD. "" when ICU has no such converter.
std::string decode_charset(std::string_view bytes, const char* charset);

// Windows-1250 as UTF-8; its five unassigned bytes become U+FFFD, not the
// control characters ICU's table gives them.
std::string decode_windows_1250(std::string_view bytes);

}  // namespace velmar::files
