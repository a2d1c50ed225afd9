#pragma once
// The tool servers a run gets and the notes that go with them. This is the
// one place the per-run tool set is decided: Velmar's own servers (this
// executable in one of its tool-server modes, listed in one table in
// run_tools.cpp), the user's own servers chosen for the run's agent, the
// history server, and the run notes and attachments context added to the
// run's instructions. The command lines take whatever it returns.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "platform/process.h"
#include "runs/run_confinement.h"
#include "runs/run_context.h"

namespace velmar::workfolders {
struct PreparedProgramPolicy;
}
namespace velmar::tools {
class RunBroker;
}

namespace velmar::engine {

// The conversation history server of a run.
struct HistoryServer {
  std::string scope;            // a project id or "*"
  std::string conversation_id;  // ASCII letters, digits and "-" only, else ""
  fs::path own_executable;
  fs::path workspace_database;
  // A confined run's server asks Velmar's broker, with the run's token.
  std::optional<fs::path> broker_socket;
  std::string broker_token;
};

// One tool server: its name and {command, args[, env]}.
struct RunToolServer {
  std::string name;
  Json config;
};

struct RunTools {
  std::optional<HistoryServer> history;
  std::vector<RunToolServer> servers;
  std::string notes;                // appended to the run's instructions
  std::string attachments_context;  // likewise, before the notes
  fs::path attachment_folder;
  // Folders inside the data folder that the run's servers read; a confined
  // run sees them read-only.
  std::vector<fs::path> read_only_folders;
  // Folders the run's servers write beside the agent tools folder (the board
  // tool server's request folder); a confined run may write them.
  std::vector<fs::path> writable_folders;
  // The approved-programs policy of the run, kept until the run ends.
  std::shared_ptr<workfolders::PreparedProgramPolicy> program_policy;
  // Why the agent's browser wanted for the run could not start.
  std::optional<std::string> browser_failure;
  // The brokers of a confined run (history, mail), kept until the run ends.
  std::vector<std::shared_ptr<tools::RunBroker>> brokers;
};

// The history server's arguments after the executable, and its variables.
Json history_server_args(const HistoryServer& history);
Json history_server_env(const HistoryServer& history);

struct RunToolInputs {
  const Json& task;
  const Json& account;
  fs::path run_folder;
  std::string access;
  std::optional<std::string> history_scope;
  std::string conversation_id;
  fs::path own_executable;
  fs::path workspace_database;
  // Whether the agent program will run confined (its servers then run inside
  // the sandbox and cannot open the workspace themselves).
  bool confined = false;
};

Result<RunTools> prepare_run_tools(const RunContext& context, const RunToolInputs& inputs);

// The tool servers of an agent program's run (a CLI or an ACP agent), set up
// for the sandbox the program starts in when agents run confined: the
// history and mail servers then ask brokers. The agents server's lines and a browser
// that could not start are noted on `task` (the task `inputs` reads).
Result<RunTools> prepare_agent_run_tools(const RunContext& context, Json& task, RunToolInputs inputs);

// What of the data folder an agent run's servers need inside its sandbox:
// the run folder read-write, the run's agent tools folder writable, and the
// servers' own folders read-only. The caller adds the program's own folders.
RunConfinement tool_confinement(const fs::path& root, const Json& task, const fs::path& run_folder,
                                const RunTools& tools);

// {"mcpServers": {<name>: config, ...}} as compact JSON text.
std::string build_mcp_servers_config(const RunTools& tools);

// Whether any server of the set carries environment values (which may be
// secrets, so they never go on a command line).
bool has_server_environment(const RunTools& tools);

// The task's request messages with the attachments context and the run
// notes added to the system message (a system message is put first when
// there is none).
Json messages_with_run_notes(const Json& messages, const RunTools& tools);

}  // namespace velmar::engine
