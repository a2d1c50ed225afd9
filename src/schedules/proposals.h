#pragma once
// Schedule proposals: agents never create schedules, they propose them
// ("schedule-proposal:<id>" records, written after their runs), and only the
// user's answer on the chat card saves one. A confirmation saves the schedule
// and answers the proposal in one savepoint, so a retry never makes a second
// schedule.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "schedules/services.h"
#include "store/workspace_store.h"

namespace velmar::schedules {

bool is_schedule_proposal_record(const Json& value);
// A new, unsaved schedule from the proposal; never fails.
Json schedule_from_proposal(const Json& proposal);
Result<Json> pending_schedule_proposal(store::WorkspaceStore& store, std::string_view id);

// The window command: "edit", "confirm" or "dismiss".
Result<Json> schedule_proposal_action(ScheduleServices& services, std::string_view action, const Json& payload);

}  // namespace velmar::schedules
