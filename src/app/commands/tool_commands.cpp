#include "app/commands/tool_commands.h"

#include <algorithm>
#include <optional>

#include "app/dispatcher/dispatcher.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "tools/tool_approval.h"

namespace velmar::app {
namespace {

using nlohmann::json;

// Later requests of the same agent take the tool over from its record.
Result<void> add_to_agent_always_allow(health::WorkspaceServices& services, const std::string& run_id,
                                       const std::string& tool) {
  auto guard = store::lock_workspace(services.store);
  if (!guard) return std::unexpected(guard.error());
  store::WorkspaceStore& ws = guard->store();
  auto task = store::read_entity(ws, "tasks", run_id);
  if (!task) return std::unexpected(task.error());
  if (!*task || !(**task).contains("agentId") || !(**task)["agentId"].is_string()) return {};
  std::string agent_id = (**task)["agentId"].get<std::string>();
  auto agent = store::read_entity(ws, "agents", agent_id);
  if (!agent) return std::unexpected(agent.error());
  if (!*agent) return {};
  json record = **agent;
  json list = record.contains("alwaysAllow") && record["alwaysAllow"].is_array() ? record["alwaysAllow"] : json::array();
  if (std::find(list.begin(), list.end(), json(tool)) != list.end()) return {};
  list.push_back(tool);
  record["alwaysAllow"] = std::move(list);
  return store::write_entity(ws, "agents", record);
}

Result<json> decide_tool_request(health::WorkspaceServices& services, const std::string& run_id,
                                 const std::string& request_id, bool allow, std::optional<bool> always) {
  if (allow && always.value_or(false)) {
    auto tool = tools::record_tool_allowed_for_good(services.root, run_id, request_id);
    if (!tool) return std::unexpected(tool.error());
    if (auto added = add_to_agent_always_allow(services, run_id, *tool); !added) {
      return fail("Cannot save the decision");
    }
  }
  auto written = tools::write_tool_decision(services.root, run_id, request_id, allow);
  if (!written) return std::unexpected(written.error());
  return json(nullptr);
}

}  // namespace

void register_tool_commands(Dispatcher& d) {
  d.bind(
      "tool_requests",
      [](health::WorkspaceServices& services, const std::string& id) {
        return tools::list_pending_tool_requests(services.root, id);
      },
      Services{}, Arg<std::string>{"id"});
  d.bind("answer_tool_request", &decide_tool_request, Services{}, Arg<std::string>{"id"},
         Arg<std::string>{"request"}, Arg<bool>{"allow"}, Arg<std::optional<bool>>{"always"});
}

}  // namespace velmar::app
