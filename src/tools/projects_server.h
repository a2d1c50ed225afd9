#pragma once
// The projects tool server (the user's project folders opened to agents) and
// the work-folder tool server (an agent's own work folder, read-only).
#include <filesystem>

#include "base/error.h"
#include "tools/mcp_protocol.h"
#include "tools/project_paths.h"

namespace velmar::tools {

McpServerSpec projects_server_spec(const ProjectToolScope& scope);
Result<void> run_projects_mcp_server(const ProjectToolScope& scope);

// Builds the work-folder scope (parent as base, the folder's name as the one
// project), or "The work folder is unavailable".
Result<ProjectToolScope> work_folder_scope(const std::filesystem::path& work_folder);
McpServerSpec work_folder_server_spec(const ProjectToolScope& scope);
Result<void> run_work_folder_mcp_server(const std::filesystem::path& work_folder);

}  // namespace velmar::tools
