#pragma once
// One stage of a team run as an ordinary, already approved task: its
// team-internal conversation, the member's frozen account and model, the
// tools the stage grants, and its request messages frozen at once. The
// member's rights are read again from the current agent record, so what
// the user revoked after confirming is not granted.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/neighbours.h"
#include "store/workspace_store.h"

namespace velmar::teams {

using Json = nlohmann::json;

inline constexpr std::string_view kPlanning = "planning";
inline constexpr std::string_view kWorker = "worker";
inline constexpr std::string_view kReview = "review";

struct StageTools {
  Json groups = Json::array();
  Json plugins = nullptr;
};

StageTools stage_tool_groups(const Json& run, std::string_view stage, const Json& member);
bool uses_text_only_tools(std::string_view stage, const Json& member, bool has_groups);
void lock_text_only_stage(Json& task);
Json team_publish_channels(const Json& run);

// The member narrowed to the rights its current agent record still gives.
Result<Json> member_with_current_rights(store::WorkspaceStore& store, const Json& member);

// Writes the conversation, the task (queued), its approval and the run
// (taskIds, activeTaskId, stage); the caller's transaction or savepoint
// rolls everything back on a message.
Result<Json> create_team_stage_task(const requests::RequestNeighbours& neighbours, store::WorkspaceStore& store,
                                    Json& run, const Json& member, std::string_view stage, std::string_view prompt);

}  // namespace velmar::teams
