/*
 * Recognises a team run by its kind or, failing that, by its id prefix.
 */
#include "teams/records.h"

#include "teams/team_json.h"

namespace velmar::teams {

bool is_team_run_record(const nlohmann::json& record) {
  if (text_is(record, "kind", "team-run")) return true;
  const std::string* id = json_string(record, "id");
  return id != nullptr && id->starts_with("team-run:");
}

}  // namespace velmar::teams
