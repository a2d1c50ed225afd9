// Watched web pages: the first line is the Content-Type header (none when
// empty), the rest the page bytes, decoded, reduced to lines and compared
// with its own first half as the previous copy.
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "requests/unicode_text.h"
#include "schedules/page_lines.h"
#include "web/public_web.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  size_t end = data.find('\n');
  std::optional<std::string> content_type;
  if (end != std::string_view::npos && end > 0) content_type = std::string(data.substr(0, end));
  std::string_view bytes = end == std::string_view::npos ? data : data.substr(end + 1);

  const std::string decoded = web::decode_page_text(bytes, content_type);
  (void)web::html_to_plain_text(decoded);
  const std::string now = schedules::watched_page_text(decoded);
  if (requests::char_count(now) > schedules::kMaxPageChars) std::abort();
  const std::string before = schedules::watched_page_text(std::string_view(decoded).substr(0, decoded.size() / 2));
  (void)schedules::page_line_changes(before, now);
}
