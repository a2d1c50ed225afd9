/*
 * Turns chat messages held as JSON into plain prompt text. earlier_chat_reference_text splits a
 * chat at its last message, puts the system texts first, takes the lines between from
 * earlier_chat_lines and closes with the newest request. message_content_text supplies the text of
 * a message to both.
 */
#include "requests/text_helpers.h"

#include "requests/json_fields.h"
#include "requests/unicode_text.h"

namespace velmar::requests {
namespace {

std::string dump_compact(const Json& value) {
  // The replace handler writes U+FFFD for invalid UTF-8; the default strict handler would throw
  // instead.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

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
  if (!messages.is_array() || messages.empty() || !text_equals(messages.back(), "role", "user")) {
    return dump_compact(messages);
  }
  Json before = Json::array();
  for (size_t i = 0; i + 1 < messages.size(); ++i) before.push_back(messages[i]);

  std::string out;
  bool first = true;
  for (const Json& message : before) {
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
  // Without system text the result starts with the blank lines before the next heading, and this
  // removes them. A chat of one user message "Hi" gives the request heading and then Hi, with
  // nothing in front.
  return std::string(trim_unicode_start(out));
}


std::vector<std::string> block_titles(const Json* records) {
  std::vector<std::string> titles;
  if (records == nullptr || !records->is_array()) return titles;
  for (const Json& record : *records) {
    auto title = text_field(record, "title");
    if (!title) continue;
    std::string quoted = "\"";
    // An inner double quote would look like the end of the title, so it becomes an apostrophe.
    for (char c : *title) quoted.push_back(c == '"' ? '\'' : c);
    quoted.push_back('"');
    titles.push_back(std::move(quoted));
  }
  return titles;
}

}  // namespace velmar::requests
