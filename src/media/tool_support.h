#pragma once
// What the media tools of every family share: the entry of one tool in the
// run's tool table, the grant checks and the schema pieces, so that each
// family keeps its tools in a file of its own.
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "tools/mcp_protocol.h"

namespace velmar::media {

using MediaTool = Result<nlohmann::json> (*)(const health::WorkspaceServices&, const nlohmann::json& task,
                                             const nlohmann::json& arguments);
struct MediaToolEntry {
  tools::McpToolDefinition definition;
  MediaTool run;
};

// Whether the project is one of the run's media projects.
bool media_project_granted(const nlohmann::json& task, std::string_view project);
// The copy when the run may use it, else `refusal`.
Result<nlohmann::json> granted_media_asset(const health::WorkspaceServices& services, const nlohmann::json& task,
                                           const std::string& id, std::string_view refusal);

// Schema pieces: a closed object, a record id, a text of at most `most`
// characters, a number range, a choice of names, a "#rrggbb" colour, the
// formats array and the MCP hints.
nlohmann::json closed_schema(nlohmann::json properties, nlohmann::json required = nlohmann::json::array());
nlohmann::json id_schema();
nlohmann::json text_schema(size_t most);
nlohmann::json number_schema(double least, double most);
nlohmann::json choice_schema(std::initializer_list<const char*> names);
nlohmann::json colour_schema();
nlohmann::json formats_array_schema();
nlohmann::json tool_hints(bool read_only);

// The picture tools (brand, backdrops, references, covers, cleaning, previews).
const std::vector<MediaToolEntry>& picture_tool_entries();

}  // namespace velmar::media
