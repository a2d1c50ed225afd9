/*
 * Picks query values and headers out of a phone request and tidies text and file names for its
 * callers. query_value expects the part of a target after the question mark, as split_target cuts
 * it, and decodes just the value it returns. The two views from split_target point into the
 * caller's text, so that text must outlive them. Apart from the cached host name, nothing here
 * keeps state between calls.
 */
#include "phone/text_helpers.h"

#include <mutex>

#include "base/text.h"
#include "base/utf8.h"
#include "dashboard/feed_client.h"
#include "platform/process.h"

namespace velmar::phone {

std::string percent_decode_lossy(std::string_view text) { return utf8_lossy(percent_decode(text, true)); }

std::string query_value(std::string_view query, std::string_view name) {
  for (auto piece : split_text(query, '&')) {
    // The byte after the name must be "=", so "ab=1" does not match the name "a"; the strict size
    // test keeps that index in range. Keys are compared undecoded.
    if (piece.size() > name.size() && piece.substr(0, name.size()) == name && piece[name.size()] == '=')
      return percent_decode_lossy(piece.substr(name.size() + 1));
  }
  return {};
}

std::pair<std::string_view, std::string_view> split_target(std::string_view target) {
  auto mark = target.find('?');
  if (mark == std::string_view::npos) return {target, {}};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

std::string request_header_text(const HeaderList& headers, std::string_view name) {
  std::string wanted = ascii_lower(name);
  for (const auto& [key, value] : headers)
    if (ascii_lower(key) == wanted) return value;
  return {};
}

std::string compact_text(const nlohmann::json& value, std::size_t limit) {
  if (!value.is_string()) return {};
  const std::string& text = value.get_ref<const std::string&>();
  std::string joined;
  std::string word;
  size_t pos = 0;
  // The space goes in front of a later word, never after one, so white space at the ends leaves
  // nothing behind: "  a   b " becomes "a b".
  auto flush = [&] {
    if (word.empty()) return;
    if (!joined.empty()) joined += ' ';
    joined += word;
    word.clear();
  };
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = next_utf8_char(text, pos);
    if (is_unicode_space(c)) {
      flush();
    } else {
      word.append(text, start, pos - start);
    }
  }
  flush();
  // A cut inside the text can end on the space between two words.
  return std::string(trim_unicode_end(first_chars(joined, limit)));
}

std::string percent_encode_component(std::string_view text) { return dashboard::percent_encode(text); }

bool is_image_file_name(std::string_view name) {
  if (name.size() < 4) return false;
  std::string lower = unicode_lower(name);
  for (std::string_view ending : {".png", ".jpg", ".jpeg", ".webp", ".gif", ".avif", ".heic", ".heif"})
    if (lower.size() >= ending.size() && lower.compare(lower.size() - ending.size(), ending.size(), ending) == 0)
      return true;
  return false;
}

std::optional<std::string> computer_short_name() {
  // The static is filled by the first call, and callers arriving meanwhile wait for it. A failure
  // is kept too: after a timeout, later calls return nothing without starting the program again.
  static const std::optional<std::string> name = []() -> std::optional<std::string> {
    platform::ProcessSpec spec;
    spec.program = "hostname";
    spec.args = {"-s"};
    spec.timeout = std::chrono::milliseconds(5'000);
    auto ran = platform::run_process(spec);
    if (!ran || !ran->succeeded()) return std::nullopt;
    std::string text(trim_unicode(utf8_lossy(ran->standard_output)));
    if (text.empty()) return std::nullopt;
    return text;
  }();
  return name;
}

}  // namespace velmar::phone
