#pragma once
// The agents tool server a run gets: its agent tools folder is written just
// before the agent program starts, and the server is the Velmar executable
// started with --agents-mcp and that folder.
#include <filesystem>
#include <optional>

#include "runs/run_tools.h"

namespace velmar::engine {

// None for runs without an agent (and memory summaries and quick answers),
// or when the folder cannot be written.
std::optional<std::filesystem::path> prepare_run_agents_folder(const RunContext& context, const RunToolInputs& inputs);

// A run given the agents server learns of the other agents and its plans:
// the lines go at the end of the run's first instruction message.
void add_agent_tools_instructions(const RunContext& context, Json& task);

}  // namespace velmar::engine
