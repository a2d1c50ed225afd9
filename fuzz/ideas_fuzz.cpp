// Answers of the shared ideas service: parsed within the depth limit, then
// read strictly into ideas.
#include "base/json_limits.h"
#include "fuzz_input.h"
#include "organiser/shared_ideas.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  auto value = parse_outside_json(data);
  if (value.is_discarded()) return;
  auto ideas = organiser::parse_shared_ideas_list(value);
  if (ideas) (void)ideas->dump();
}
