#pragma once
// One agent-program run as a child process: the prompt on standard input
// (kept open for steering messages when the program reads stream-json),
// one JSON event per standard-output line through the stream steps, the
// error output kept as a bounded tail, the run's time limits and the stop
// flag, and one failure text for an unsuccessful end. The program runs in a
// process group of its own; whatever is left of the group when the run ends
// is killed.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "runs/cli_command.h"
#include "runs/run_context.h"
#include "runs/stream_events.h"
#include "tools/tool_approval.h"

namespace velmar::engine {

struct CliProcessInput {
  const CliCommand& command;
  std::string stdin_text;
  bool execution_mode_work = false;
  // The run's approvals, when the program asks through Velmar: what its
  // watcher finds forged is noted in the activity as the run goes.
  tools::ToolRequestWatcher* approvals = nullptr;
};

// The answer (the task's finalOutput, else the streamed output), or the
// failure text. Edits the task (stream fields, followUps).
Result<std::string> run_cli_process(const RunContext& context, Json& task, StreamState& state,
                                    const CliProcessInput& input, const requests::StopFlag& stop);

// "Official CLI exited with {} and {}.{}".
std::string compose_cli_failure(const std::string& last_cli_error, const std::string& error_summary,
                                std::optional<int> exit_code, bool turn_completed, bool output_empty);

}  // namespace velmar::engine
