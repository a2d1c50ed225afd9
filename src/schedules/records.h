#pragma once
// Schedule records (settings "schedule:<id>"): the checks every stored
// schedule passes, clock times, times of day, the end test and the agent
// scope that auto-approval is bound to.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::schedules {

using Json = nlohmann::json;

// The local clock reading of a tick.
struct ScheduleClock {
  std::string date;  // "YYYY-MM-DD"
  int weekday = 1;   // 1 Monday .. 7 Sunday
  int minute = 0;    // 0 .. 1439
};

// "HH:MM" (exactly 5 bytes; a leading "+" allowed) -> minute of the day.
std::optional<uint32_t> parse_clock_time(std::string_view text);
// Distinct ascending minutes of `time` and the first 11 `moreTimes`.
std::vector<uint32_t> schedule_times_of_day(const Json& schedule);
bool is_schedule_record(const Json& value);
bool schedule_end_reached(const Json& schedule, uint64_t now);
// The scope of an agent that auto-approval is bound to.
Json approved_scope(const Json& agent);
// "YYYY-MM-DD HH:MM".
std::string slot_key(std::string_view date, uint32_t minute);

// The first failed check's message, or success. Reads agents and accounts.
Result<void> validate_schedule(store::WorkspaceStore& store, const Json& schedule, uint64_t now);

inline constexpr size_t kMaxNameChars = 120;
inline constexpr size_t kMaxPromptChars = 8000;
inline constexpr size_t kMaxMoreTimes = 11;

}  // namespace velmar::schedules
