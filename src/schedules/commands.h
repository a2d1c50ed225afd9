#pragma once
// The window's schedule command: save, delete, runNow, tick, localizePreset.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "schedules/services.h"

namespace velmar::schedules {

Result<Json> schedule_action(ScheduleServices& services, const std::string& action, const Json& payload);
// The one way a schedule is stored with the user's consent.
Result<Json> save_schedule(store::WorkspaceStore& store, Json schedule, bool confirmed, uint64_t now);
bool is_builtin_preset_prompt(std::string_view prompt);
std::optional<std::string> schedule_id_of(const Json& value);

}  // namespace velmar::schedules
