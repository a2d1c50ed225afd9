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
Result<std::filesystem::path> prepare_copy_directory(const std::filesystem::path& destination,
                                                     const std::string& relative_file);
Result<void> check_source_note(const std::filesystem::path& destination, const std::filesystem::path& note,
                               const std::filesystem::path& project);
Result<PublishOutcome> publish_without_overwrite(const std::filesystem::path& staged,
                                                 const std::filesystem::path& final_path);

// ".tmp" and six random letters and digits.
std::string staged_file_name();

}  // namespace velmar::tools
