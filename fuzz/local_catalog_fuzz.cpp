// A SKILL.md's front matter and a plugin manifest, as the catalog of the
// user's own agent-program setup reads them.
#include "base/json_limits.h"
#include "fuzz_input.h"
#include "localtools/catalog.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  (void)localtools::read_skill_front_matter(data.substr(0, localtools::kSkillFileReadLimit), "folder");
  const nlohmann::json manifest = parse_outside_json(data);
  if (!manifest.is_discarded())
    (void)localtools::plugin_entry(data.substr(0, 200), "/nonexistent/velmar-fuzz-plugin", manifest, manifest);
  (void)localtools::clean_catalog_text(data, 40);
}
