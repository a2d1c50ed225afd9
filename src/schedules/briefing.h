#pragma once
// Context of a scheduled run: the short account of recent agent activity and
// the conversation the schedule reports into.
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::schedules {

using Json = nlohmann::json;

inline constexpr size_t kMaxBriefingLines = 60;
inline constexpr size_t kBriefingPromptChars = 140;

Result<std::string> build_activity_briefing(store::WorkspaceStore& store, uint64_t cutoff, const Json& agent);
Result<std::string> choose_report_conversation(store::WorkspaceStore& store, const Json& schedule, const Json& agent,
                                               const std::string& account_id);

}  // namespace velmar::schedules
