#pragma once
// The media tools of one agent run: the run is checked at every call (it
// must still be running as a media preparation run), every project and copy
// it names against the run's frozen media scope, and heavy work goes to the
// media host as a job. The tool server, directly or through the run's
// broker, answers with these.
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "tools/mcp_protocol.h"

namespace velmar::media {

inline constexpr std::string_view kRunInactive = "This media run is no longer active";
inline constexpr std::string_view kProjectNotGranted = "This project was not granted to this run";

// The tools in their listed order, schemas with the limits every call is
// checked against.
const std::vector<tools::McpToolDefinition>& media_tool_list();

// One call: a JSON result (one with a `content` array is already MCP
// content) or the message for the agent.
Result<nlohmann::json> run_media_tool(const health::WorkspaceServices& services, const std::string& task_id,
                                      const std::string& name, const nlohmann::json& arguments);

// `list_cloud_media` and `import_cloud_media` reach the run's granted cloud
// folders through what start-up installs here (promotion's cloud reader);
// without one they answer "Cloud reader unavailable".
using CloudMediaTool = std::function<Result<nlohmann::json>(const health::WorkspaceServices& services,
                                                            const nlohmann::json& task, const std::string& name,
                                                            const nlohmann::json& arguments)>;
void set_cloud_media_tool(CloudMediaTool tool);

// The same as MCP content: an `isError` text for a failure, the result as
// compact JSON text unless it carries its own content.
tools::McpToolResult media_tool_result(const Result<nlohmann::json>& result);

}  // namespace velmar::media
