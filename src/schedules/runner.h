#pragma once
// One dispatch of one schedule: the start stamp under the lock, the gathering
// without it (watched pages, request text), then the task in one transaction.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "schedules/services.h"

namespace velmar::schedules {

// The created task, nothing (nothing to do, or the dispatch is no longer
// current), or the failure. `schedule` is the caller's copy and receives the
// start stamp.
Result<std::optional<Json>> run_schedule(ScheduleServices& services, Json& schedule, const std::string& date,
                                         bool by_hand);

inline constexpr std::string_view kWaitingNotice =
    "Waiting for your approval: the agent's permissions or project changed since you approved starting this "
    "schedule without asking. Open the schedule and save it again to start without asking.";

}  // namespace velmar::schedules
