/*
 * Splits the log into lines in one pass and keeps the values that parse, in their order.
 */
#include "agents/request_lines.h"

#include "base/json_limits.h"
#include "base/text.h"

namespace velmar::agents {

std::vector<nlohmann::json> parse_agent_request_lines(std::string_view text) {
  std::vector<nlohmann::json> values;
  // The cut may fall inside a line; the remaining piece is then judged like any other line.
  if (text.size() > kMaxRequestLogBytes) text = text.substr(0, kMaxRequestLogBytes);
  size_t lines = 0;
  // Blank and skipped lines count towards kMaxRequestLines too, since the counter also advances on
  // continue.
  for (size_t start = 0; start <= text.size() && lines < kMaxRequestLines; ++lines) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    start = end + 1;
    if (line.empty() || line.size() > kMaxRequestLineBytes || !is_valid_utf8(line)) {
      if (last) break;
      continue;
    }
    nlohmann::json value = parse_outside_json(line, kMaxRequestDepth);
    if (!value.is_discarded()) values.push_back(std::move(value));
    if (last) break;
  }
  return values;
}

}  // namespace velmar::agents
