#include "providers/engine/run_tools.h"

namespace velmar::engine {

Result<RunTools> prepare_run_tools(const RunContext&, const RunToolInputs&) {
  // No Velmar tool servers yet: runs work with the agent program's own tools.
  return RunTools{};
}

std::string build_mcp_servers_config(const RunTools& tools) {
  Json servers = Json::object();
  for (const RunToolServer& server : tools.servers) servers[server.name] = server.config;
  return Json{{"mcpServers", servers}}.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace velmar::engine
