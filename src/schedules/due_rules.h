#pragma once
// Which schedules are due at a tick, the slot a dispatch belongs to, and
// whether an interrupted run may be repeated today. Pure functions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "schedules/records.h"

namespace velmar::schedules {

std::vector<Json> select_due_schedules(std::vector<Json> records, const std::vector<Json>& task_summaries,
                                       const ScheduleClock& clock, uint64_t now);
std::optional<std::string> current_schedule_slot(const Json& schedule, std::string_view date, uint32_t minute);
bool last_run_interrupted_today(const Json& schedule, std::string_view date, const Json* last_task);

}  // namespace velmar::schedules
