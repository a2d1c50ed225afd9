#pragma once
// The files tool server: lists and reads the files attached to one
// conversation (its attachment folder), read-only.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tools/mcp_protocol.h"
#include "tools/project_tools.h"

namespace velmar::tools {

std::string list_attachments_text(const std::filesystem::path& folder);
Result<std::filesystem::path> resolve_attachment_path(const std::filesystem::path& folder,
                                                      const nlohmann::json& arguments);
// `pages` keeps the last file's text between calls of one server.
McpToolResult read_attachment_call(const std::filesystem::path& folder, const nlohmann::json& arguments,
                                   const std::filesystem::path& resolved, TextPages& pages);
Result<void> run_files_mcp_server(const std::filesystem::path& folder);

}  // namespace velmar::tools
