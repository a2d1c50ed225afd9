// A fetched web page read for a link preview, and a photo search answer.
#include "boards/web.h"
#include "base/json_limits.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  const auto preview = velmar::boards::link_preview_of_page("https://example.com/a/b", data, std::string("text/html"));
  (void)preview.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  (void)velmar::boards::tag_attribute(data, "src");
  (void)velmar::boards::normalize_picture_address(data);
  nlohmann::json answer = velmar::parse_outside_json(data);
  if (!answer.is_discarded() && answer.is_object() && answer.contains("results"))
    (void)velmar::boards::photo_candidates(answer["results"]).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
