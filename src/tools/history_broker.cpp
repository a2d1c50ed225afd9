#include "tools/history_broker.h"

namespace velmar::tools {

namespace fs = std::filesystem;
using json = nlohmann::json;

Result<std::unique_ptr<RunBroker>> start_history_broker(const fs::path& data_dir, const std::string& run_id,
                                                        const fs::path& workspace_file, HistoryScope scope) {
  // Calls come one at a time on the broker's thread: the store needs no lock.
  auto store = std::make_shared<std::unique_ptr<HistoryStore>>();
  BrokerService service{"history", "This run's history is not available", history_server_spec({}).tools(),
                        [store, workspace_file, scope = std::move(scope)](const std::string& tool, const json& arguments,
                                                                             const json&) -> std::optional<McpToolResult> {
                          if (!*store) {
                            auto opened = open_history_store(workspace_file);
                            if (!opened) return McpToolResult::text(opened.error().message, true);
                            *store = std::move(*opened);
                          }
                          return call_history_tool(**store, scope, tool, arguments);
                        }};
  return RunBroker::start(data_dir, run_id, std::move(service));
}

Result<void> run_history_broker_client(const fs::path& socket, const std::string& token) {
  auto spec = history_server_spec([socket, token](const std::string& name, const json& arguments) -> std::optional<McpToolResult> {
    if (name != "search_history" && name != "read_conversation") return std::nullopt;
    return call_run_broker(socket, token, {{"tool", name}, {"arguments", arguments}},
                           "Velmar's history is not reachable from this run", "Velmar's history did not answer");
  });
  return run_mcp_server(spec, McpLoopLimits{65'537, std::nullopt});
}

}  // namespace velmar::tools
