#pragma once
// The work-programs tool server (`--work-programs-mcp <policy file>`): one
// tool, `execute`, that runs an approved program confined to its work folder.
#include <filesystem>

#include "base/error.h"
#include "tools/mcp_protocol.h"
#include "workfolders/work_programs.h"

namespace velmar::tools {

McpServerSpec work_programs_server_spec(const workfolders::ProgramPolicy& policy);

// Reads the policy, holds its folder for the whole service, serves standard
// input and output until the input ends, then lets go of the folder.
Result<void> run_work_programs_mcp_mode(const std::filesystem::path& policy_file, int in_fd = 0, int out_fd = 1);

}  // namespace velmar::tools
