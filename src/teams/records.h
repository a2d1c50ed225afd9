#pragma once
// Which settings records are team runs: the window's generic record writer
// refuses them, since a team run comes into being only through team_action.
#include <nlohmann/json.hpp>

namespace velmar::teams {

bool is_team_run_record(const nlohmann::json& record);

}  // namespace velmar::teams
