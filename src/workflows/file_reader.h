#pragma once
// The reader of workflow files, on its own: bytes to JSON with hard limits
// (512 KiB, nesting 16, 12 steps kept), and the unsaved workflow a file
// gives, its agents matched by name against a list of agent records.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::workflows {

using Json = nlohmann::json;

inline constexpr uintmax_t kMaxWorkflowFileBytes = 524'288;
inline constexpr size_t kMaxWorkflowFileDepth = 16;
inline constexpr size_t kMaxImportedSteps = 12;
inline constexpr std::string_view kNotAWorkflow = "This file is not a Velmar workflow";

// The file's bytes as JSON, or "This file is not a Velmar workflow".
Result<Json> parse_workflow_file(std::string_view bytes);
Json import_workflow_step(const Json& step, const std::vector<Json>& agents);
// The ImportedWorkflow of a parsed file, or why the file is refused.
Result<Json> imported_workflow(const Json& file, const std::vector<Json>& agents);

}  // namespace velmar::workflows
