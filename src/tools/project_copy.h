#pragma once
// Copies one of the user's project folders into an agent's own work folder
// without ever replacing a file there; a source note records the project.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "tools/project_paths.h"

namespace velmar::tools {

enum class PublishOutcome { published, already_existed };

Result<std::string> copy_project_tool(const ProjectToolScope& scope, const nlohmann::json& arguments);
// Creates or enters the folders of `relative_file` below the open
// destination folder, each through no link; answers the last one.
Result<UniqueFd> prepare_copy_directory(int destination, const std::string& relative_file);
// The destination's ".velmar-source" names `project` (read through no link).
Result<void> check_source_note(int folder, const std::filesystem::path& project);
// renameat2(RENAME_NOREPLACE) within the folder; the staged file is gone after.
Result<PublishOutcome> publish_without_overwrite(int folder, const std::string& staged, const std::string& final_name);

// ".tmp" and six random letters and digits.
std::string staged_file_name();

}  // namespace velmar::tools
