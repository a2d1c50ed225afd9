#include "tools/history_broker.h"

#include <map>
#include <mutex>

namespace velmar::tools {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// The history of one workspace file, shared by the brokers of the runs that
// overlap: a run's first search finds the word index an earlier run still
// going has built, and the last of them to end frees it. Each call brings
// its own run's scope.
struct SharedHistory {
  std::mutex lock;  // one call at a time: the store and its index are not shared further
  std::unique_ptr<HistoryStore> store;
};

std::shared_ptr<SharedHistory> shared_history(const fs::path& workspace_file) {
  static std::mutex lock;
  static std::map<fs::path, std::weak_ptr<SharedHistory>> open;
  std::lock_guard guard(lock);
  std::erase_if(open, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = open[workspace_file];
  if (auto existing = slot.lock()) return existing;
  auto fresh = std::make_shared<SharedHistory>();
  slot = fresh;
  return fresh;
}

}  // namespace

Result<std::unique_ptr<RunBroker>> start_history_broker(const fs::path& data_dir, const std::string& run_id,
                                                        const fs::path& workspace_file, HistoryScope scope) {
  auto history = shared_history(workspace_file);
  BrokerService service{"history", "This run's history is not available", history_server_spec({}).tools(),
                        [history, workspace_file, scope = std::move(scope)](const std::string& tool, const json& arguments,
                                                                               const json&) -> std::optional<McpToolResult> {
                          std::lock_guard guard(history->lock);
                          if (!history->store) {
                            auto opened = open_history_store(workspace_file);
                            if (!opened) return McpToolResult::text(opened.error().message, true);
                            history->store = std::move(*opened);
                          }
                          return call_history_tool(*history->store, scope, tool, arguments);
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
