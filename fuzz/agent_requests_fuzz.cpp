// A run's requests.jsonl as the window reads it after the run: written by a
// child of the agent program and possibly edited by hand.
#include "agents/request_lines.h"
#include "fuzz_input.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  for (const nlohmann::json& value : velmar::agents::parse_agent_request_lines(data)) {
    (void)value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}
