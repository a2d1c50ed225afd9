/*
 * Splits text at Unicode white space and tests characters, stepping through UTF-8 one whole
 * character at a time.
 */
#include "accounts/text_utils.h"

namespace velmar::accounts {

bool contains_white_space(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size())
    if (is_white_space(next_char(text, pos))) return true;
  return false;
}

// The returned views point into text, so its bytes must outlive them.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> out;
  size_t pos = 0, word_start = std::string_view::npos;
  while (pos < text.size()) {
    // next_char moves pos past the character, so its start is kept first: a word begins at, or
    // ends just before, that position.
    const size_t at = pos;
    if (is_white_space(next_char(text, pos))) {
      if (word_start != std::string_view::npos) out.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (word_start != std::string_view::npos) out.push_back(text.substr(word_start));
  return out;
}

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }


}  // namespace velmar::accounts
