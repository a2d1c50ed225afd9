// JSON from outside: parsed within the depth limit, then written again as
// the servers and the agent stream do.
#include "base/json_limits.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  auto value = parse_outside_json(data);
  if (!value.is_discarded()) (void)value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
