/*
 * Checks a tool name in one pass over its bytes; one flag, whether the last byte was a dash, is
 * all it remembers.
 */
#include "base/tool_names.h"

namespace velmar {
namespace {

bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_char(char c) { return is_letter(c) || (c >= '0' && c <= '9') || c == '_'; }

}  // namespace

bool is_tool_name(std::string_view name) {
  if (name.empty() || name.size() > kToolNameLimit || !is_letter(name.front())) return false;
  bool after_dash = false;
  for (char c : name.substr(1)) {
    if (c == '-') {
      if (after_dash) return false;  // "--" or a dash right after a dash
      after_dash = true;
    } else if (is_word_char(c)) {
      after_dash = false;
    } else {
      return false;
    }
  }
  // A dash still pending here ends the name: "a-" fails, "a-b" passes.
  return !after_dash;
}

}  // namespace velmar
