/*
 * Joins words into one bounded line and substitutes text, leaving character decoding to the shared
 * UTF-8 helpers.
 */
#include "prompts/text_util.h"

namespace velmar::prompts::text {

std::string shorten_to_one_line(std::string_view s, size_t limit) {
  std::string joined;
  size_t pos = 0;
  bool pending_space = false;
  size_t chars = 0;
  while (pos < s.size()) {
    size_t at = pos;
    char32_t c = next_char(s, pos);
    if (is_white_space(c)) {
      // Leading space is dropped; trailing space stays pending and is never written.
      pending_space = !joined.empty();
      continue;
    }
    if (pending_space) {
      joined += ' ';
      ++chars;
      pending_space = false;
    }
    joined.append(s.substr(at, pos - at));
    ++chars;
  }
  if (chars <= limit) return joined;
  // The ellipsis comes on top of the limit: "a  b c" with limit 3 gives "a b…".
  return first_chars(joined, limit) + "\u2026";
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Steps over the inserted text, so replacing "a" with "aa" ends.
    pos += to.size();
  }
  return s;
}

}  // namespace velmar::prompts::text
