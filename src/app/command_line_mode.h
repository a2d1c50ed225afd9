#pragma once
// The executable's two roles: a tool server over standard input and output
// when argument 1 names one of the thirteen options, the window otherwise.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "tools/project_paths.h"

namespace velmar::app {

// Set once, as the entry's first action; read by the start-up times record.
void mark_process_start();
std::chrono::steady_clock::time_point process_start_instant();

using tools::ProjectToolScope;
using tools::parse_project_tool_scope;

// The option of a tool-server mode, or nothing for the window role.
struct ModeSelection {
  std::string option;
};
std::optional<ModeSelection> select_mode(const std::vector<std::string>& args);

// Runs the selected mode and returns its result (no exit, for tests and the entry).
Result<void> run_mode(const std::vector<std::string>& args);

// When argument 1 names a mode: runs it and ends the process (0 on success,
// message and newline on standard error and 1 on failure). Otherwise returns.
void run_command_line_mode(const std::vector<std::string>& args);

}  // namespace velmar::app
