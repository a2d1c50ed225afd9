#pragma once
// What an agent is told about publishing: the channels its request names,
// with their delivery policies, and how to propose posts (a velmar-posts
// block at the end of its answer).
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::publishing {

std::string describe_channel_policy(const nlohmann::json& channel);
// "" when none of the request's `publishChannels` is an enabled channel.
Result<std::string> describe_publish_channels_for_agent(store::WorkspaceStore& store, const nlohmann::json& request);
// The project's enabled Facebook and Instagram channels, whole.
Result<std::vector<nlohmann::json>> select_publish_channels(store::WorkspaceStore& store, std::string_view project_id);

}  // namespace velmar::publishing
