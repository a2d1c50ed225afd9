#pragma once
// Workflow files ("<name>.velmar-workflow.json"): a workflow's name, input
// label and steps, with each agent named by its name and role instead of its
// id. Reading a file never saves anything: it gives the window an unsaved
// workflow, its agents found again by name in this workspace.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"
#include "workflows/file_reader.h"

namespace velmar::workflows {

using Json = nlohmann::json;


// What a workflow file dialog answers: the chosen path, or none when cancelled.
using ChoosePath = std::function<Result<std::optional<std::filesystem::path>>(const std::string& suggested_name)>;

Result<Json> build_workflow_file(store::WorkspaceStore& store, const Json& record);
Result<Json> read_workflow_file(store::WorkspaceStore& store, const Json& file);

// At most kMaxWorkflowFileBytes of the file; larger files are not read.
Result<std::string> read_workflow_file_bytes(const std::filesystem::path& path);

// The proposed file name: the name made safe ("postup" when it is no text).
std::string workflow_file_name(const Json& name);
// Asks for a path and writes the file atomically; {path} or null.
Result<Json> export_workflow_file(const ChoosePath& choose, const Json& file);
// Asks for a file and reads its bytes; the parsed value, or null when cancelled.
Result<std::optional<Json>> pick_workflow_file(const ChoosePath& choose);

}  // namespace velmar::workflows
