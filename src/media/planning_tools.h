#pragma once
// The media tools that plan and write posts: check_post, get_insights,
// set_rhythm, get_rhythm and make_newsletter. The media tool table calls
// them after its run check; all but check_post check the project grant.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "tools/mcp_protocol.h"

namespace velmar::media {

struct PlanningTool {
  tools::McpToolDefinition definition;
  Result<nlohmann::json> (*run)(const health::WorkspaceServices& services, const nlohmann::json& task,
                                const nlohmann::json& arguments);
};

const std::vector<PlanningTool>& planning_tools();

// How one Facebook or Instagram channel's recent posts did: {items: [{at,
// likes, comments, shares, saved, ...}], ...} or the reason it cannot be
// read. Start-up installs publishing's reader of the platforms; without
// one the figures stored in the channel record (`insights`) are used.
using ChannelInsightsReader = std::function<Result<nlohmann::json>(const nlohmann::json& channel)>;
void set_channel_insights_reader(ChannelInsightsReader reader);

}  // namespace velmar::media
