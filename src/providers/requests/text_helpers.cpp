/*
 * Turns chat messages and task records, held as JSON, into plain text for prompts, and decides
 * from a task whether its run needs a browser. The chat functions build on each other:
 * earlier_chat_reference_text uses earlier_chat_lines, and both render a message through
 * message_content_text, so content looks the same wherever it appears. No state is kept, and input
 * of an unexpected shape gives an empty list or a plain JSON dump instead of an error.
 */
#include "providers/requests/text_helpers.h"

#include <array>

#include "providers/requests/json_fields.h"
#include "providers/requests/unicode_text.h"

namespace velmar::requests {
namespace {

// Matched as substrings of lower-cased text, so each entry must itself be lower case. Stems cover
// several endings: "klikn" matches any word that contains it.
constexpr std::array<std::string_view, 34> kBrowserPhrases = {
    "prohlíž",   "prohliz",   "browser",          "přihlas",    "prihlas",        "klikn",     "vyplň",
    "vypln",     "formulář",  "formular",         "registr",    "log in",         "login",     "sign in",
    "sign up",   "click",     "fill in",          "web form",   "screenshot",     "snímek obrazovky",
    "navegador", "navigateur", "navigator",       "przeglądar", "browse",         "anmeld",    "einlogg",
    "klick",     "formulier", "inloggen",         "iniciar sesión", "connexion",  "accedi",    "zaloguj",
};

std::string dump_compact(const Json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8, where the default handler would throw.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string shorten_to_one_line(std::string_view text, size_t limit) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool in_space = false;
  std::string_view trimmed = trim_unicode(text);
  // Re-walk the trimmed text character by character, folding white space runs.
  size_t pos = 0;
  while (pos < trimmed.size()) {
    size_t start = pos;
    char32_t c = next_utf8_char(trimmed, pos);
    // Any run of white space, line breaks included, becomes one space: "a \n\tb" gives "a b".
    if (is_unicode_space(c)) {
      if (!in_space) collapsed.push_back(' ');
      in_space = true;
    } else {
      collapsed.append(trimmed.substr(start, pos - start));
      in_space = false;
    }
  }
  if (char_count(collapsed) <= limit) return collapsed;
  // The ellipsis comes on top of the limit: "abcdefg" with limit 5 gives "abcde…", six characters.
  return first_chars(collapsed, limit) + "\u2026";
}

std::string message_content_text(const Json& message) {
  const Json* content = field(message, "content");
  if (content == nullptr) return "null";
  if (content->is_string()) return content->get<std::string>();
  return dump_compact(*content);
}

std::vector<std::string> earlier_chat_lines(const Json& messages) {
  std::vector<std::string> lines;
  if (!messages.is_array()) return lines;
  for (const Json& message : messages) {
    if (text_equals(message, "role", "system")) continue;
    std::string role = text_field(message, "role").value_or("user");
    lines.push_back(role + ": " + message_content_text(message));
  }
  return lines;
}

std::string earlier_chat_reference_text(const Json& messages) {
  // The emptiness test must come before back(), which is undefined on an empty array. A chat that
  // does not end with a user message has no current request to set apart, so it is dumped whole.
  if (!messages.is_array() || messages.empty() || !text_equals(messages.back(), "role", "user")) {
    return dump_compact(messages);
  }
  Json before = Json::array();
  for (size_t i = 0; i + 1 < messages.size(); ++i) before.push_back(messages[i]);

  std::string out;
  bool first = true;
  for (const Json& message : before) {
    // System messages are gathered first, wherever they stood; earlier_chat_lines skips them, so
    // none appears twice.
    if (!text_equals(message, "role", "system")) continue;
    if (!first) out += "\n\n";
    out += message_content_text(message);
    first = false;
  }
  std::vector<std::string> lines = earlier_chat_lines(before);
  if (!lines.empty()) {
    out += "\n\nEarlier in this chat (for reference):\n";
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\n\n";
      out += lines[i];
    }
  }
  out += "\n\nThe user's request now:\n";
  out += message_content_text(messages.back());
  // Without system messages the text would begin with the blank lines of a heading. A lone user
  // message "Hi" gives "The user's request now:", a line break and "Hi".
  return std::string(trim_unicode_start(out));
}

std::vector<std::string> string_items_of_array(const Json& array) { return string_items(array); }

std::vector<std::string> block_titles(const Json* records) {
  std::vector<std::string> titles;
  if (records == nullptr || !records->is_array()) return titles;
  for (const Json& record : *records) {
    auto title = text_field(record, "title");
    if (!title) continue;
    std::string quoted = "\"";
    // Inner double quotes become single ones, so the outer pair still marks where the title ends.
    for (char c : *title) quoted.push_back(c == '"' ? '\'' : c);
    quoted.push_back('"');
    titles.push_back(std::move(quoted));
  }
  return titles;
}

bool request_needs_browser(const Json& task) {
  if (is_true(task, "continued") || is_true(task, "needsBrowser")) return true;
  std::string prompt = unicode_lower(text_or_empty(task, "prompt"));
  for (std::string_view phrase : kBrowserPhrases) {
    if (prompt.find(phrase) != std::string::npos) return true;
  }
  return false;
}

}  // namespace velmar::requests
