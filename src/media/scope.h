#pragma once
// The media a marketing run may touch, decided once when its task is
// created and frozen into the task record (mediaAgent, mediaChatAssets,
// mediaPreparation, mediaProjects, mediaProjectNames, mediaLibraryGranted,
// mediaAssets, mediaSources), and the two checks that read it. Turning a
// project's media off ("promotion-media:<projectId>") takes effect at once.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::media {

using Json = nlohmann::json;

inline constexpr std::string_view kMediaSettingPrefix = "promotion-media:";

// Whether a request gets the marketing kit: its explicit `promotionKit`, else
// whether one of its `publishChannels` is not an e-mail channel. A failed read
// of the channels gives no kit: an error never widens what a run may do.
bool request_uses_marketing_kit(store::WorkspaceStore& store, const Json& request);

// Fills the scope members of the task being built. `request` is what the
// caller takes the kit choice, channels and further `projects` from (the
// agent record), so the projects named there are the agent's own. Changes
// nothing in the store.
Result<void> build_managed_media_scope(store::WorkspaceStore& store, std::string_view agent_project,
                                       const Json& request, Json& task);

// A project's media switch: true when there is no record or its `enabled`
// is no boolean.
Result<bool> read_project_media_setting(store::WorkspaceStore& store, std::string_view project_id);
// The same, a read error counted as switched off.
bool project_media_enabled(store::WorkspaceStore& store, std::string_view project_id);

// The run's `mediaProjects` texts, its own `projectId` put first when missing.
std::vector<std::string> media_projects_of_request(const Json& task);

// Whether the run may use the copy (a "promotion-asset" record).
bool is_media_asset_granted(store::WorkspaceStore& store, const Json& task, const Json& asset);

}  // namespace velmar::media
