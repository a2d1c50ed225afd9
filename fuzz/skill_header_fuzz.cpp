// The metadata header of a SKILL.md, and resource paths, as a package brings them.
#include "fuzz_input.h"
#include "tools/skill_metadata.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  (void)tools::parse_native_skill_metadata(data);
  (void)tools::is_reviewed_relative_path(data);
}
