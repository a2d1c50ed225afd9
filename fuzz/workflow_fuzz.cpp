// Workflow files: the bytes parsed with the reader's limits, then turned
// into the unsaved workflow against a small list of agents.
#include <cstdlib>

#include "fuzz_input.h"
#include "requests/unicode_text.h"
#include "workflows/file_reader.h"

void velmar::fuzz::fuzz_one(std::string_view data) {
  auto parsed = workflows::parse_workflow_file(data);
  if (!parsed) return;
  static const std::vector<nlohmann::json> agents = {{{"id", "a1"}, {"name", "Scout"}},
                                                     {{"id", "a2"}, {"name", " Writer "}},
                                                     {{"name", 7}}};
  auto imported = workflows::imported_workflow(*parsed, agents);
  if (!imported) return;
  const nlohmann::json& steps = (*imported)["steps"];
  if (!steps.is_array() || steps.empty() || steps.size() > workflows::kMaxImportedSteps) std::abort();
  if (requests::char_count((*imported)["name"].get<std::string>()) > 81) std::abort();
}
