/*
 * Prepares text for storage in a single pass over its characters.
 */
#include "organiser/organiser_text.h"

namespace velmar::organiser {

std::string clean_stored_text(std::string_view text, size_t limit) {
  std::string_view trimmed = trim_text(text);
  std::string out;
  size_t kept = 0;
  for (size_t pos = 0; pos < trimmed.size() && kept < limit;) {
    size_t start = pos;
    char32_t c = next_char(trimmed, pos);
    // Tabs and carriage returns go too, with no space in their place: "a\tb" becomes "ab".
    if (c != U'\n' && (c <= 0x1F || (c >= 0x7F && c <= 0x9F))) continue;
    out.append(trimmed.substr(start, pos - start));
    ++kept;
  }
  return out;
}

}  // namespace velmar::organiser
