#pragma once
// The Velmar tool servers a run gets. This is the one place the per-run
// tool set is decided; until the tool-server work lands it gives every run
// no Velmar tool servers (no history server, no per-run servers), and the
// command lines below take whatever it returns.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "providers/engine/run_context.h"

namespace velmar::engine {

// The conversation history server of a run.
struct HistoryServer {
  std::string scope;            // a project id or "*"
  std::string conversation_id;  // ASCII letters, digits and "-" only, else ""
  fs::path own_executable;
  fs::path workspace_database;
};

// One tool server: its name and {command, args, env}.
struct RunToolServer {
  std::string name;
  Json config;
};

struct RunTools {
  std::optional<HistoryServer> history;
  std::vector<RunToolServer> servers;
};

struct RunToolInputs {
  const Json& task;
  const Json& account;
  fs::path run_folder;
  std::string access;
  std::optional<std::string> history_scope;
  std::string conversation_id;
  fs::path own_executable;
  fs::path workspace_database;
};

Result<RunTools> prepare_run_tools(const RunContext& context, const RunToolInputs& inputs);

// {"mcpServers": {<name>: config, ...}} as compact JSON text.
std::string build_mcp_servers_config(const RunTools& tools);

}  // namespace velmar::engine
