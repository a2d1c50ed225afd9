#pragma once
// A project's weekly posting rhythm: up to 21 slots (English weekday, HH:MM,
// kind of post, network, note), three ready-made templates, and the plan of
// the coming seven days with every slot on its real local date.
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "store/workspace_store.h"

namespace velmar::media {

inline constexpr std::string_view kRhythmPrefix = "promo-rhythm-";
inline constexpr size_t kMaxRhythmSlots = 21;
// Local time is UTC plus this when the user has not set it.
inline constexpr long long kDefaultUtcOffsetMinutes = 60;

// The template's slots, or the refusal for any other name (exact case).
Result<nlohmann::json> rhythm_template_slots(std::string_view name);

// The agent's own slots checked and cut to their limits.
Result<nlohmann::json> parse_rhythm_slots(const nlohmann::json& slots);

// The slots still to come today and those of the next six days, from
// `local_now` (seconds since 1970 in local time).
nlohmann::json plan_next_week(const nlohmann::json& slots, long long local_now);

// `utcOffsetMinutes` of the settings record `local-time`, else the default.
long long local_utc_offset_minutes(store::WorkspaceStore& store);

// The project's record as {slots, upcoming, notice}; without one the notice
// asks for a rhythm.
Result<nlohmann::json> read_project_rhythm(const health::WorkspaceServices& services, std::string_view project);

// Saves the named template's slots, or else the given slots once checked;
// answers {slots, upcoming}.
Result<nlohmann::json> save_project_rhythm(const health::WorkspaceServices& services, std::string_view project,
                                           const nlohmann::json& template_name, const nlohmann::json& slots);

}  // namespace velmar::media
