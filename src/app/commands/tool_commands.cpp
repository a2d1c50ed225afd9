#include "app/commands/tool_commands.h"

#include <algorithm>
#include <optional>

#include "app/dispatcher/dispatcher.h"
#include "base/stop_switches.h"
#include "acp/permissions.h"
#include "store/entities.h"
#include "store/workspace_lock.h"
#include "tools/tool_approval.h"
#include "tools/user_servers.h"

namespace velmar::app {
namespace {

using nlohmann::json;

// Later requests of the same agent take the tool over from its record.
Result<void> add_to_agent_always_allow(health::WorkspaceServices& services, const std::string& run_id,
                                       const std::string& tool) {
  VELMAR_TRY(guard, store::lock_workspace(services.store));
  store::WorkspaceStore& ws = guard->store();
  VELMAR_TRY(task, store::read_entity(ws, "tasks", run_id));
  if (!*task || !(**task).contains("agentId") || !(**task)["agentId"].is_string()) return {};
  std::string agent_id = (**task)["agentId"].get<std::string>();
  VELMAR_TRY(agent, store::read_entity(ws, "agents", agent_id));
  if (!*agent) return {};
  json record = **agent;
  json list = record.contains("alwaysAllow") && record["alwaysAllow"].is_array() ? record["alwaysAllow"] : json::array();
  if (std::find(list.begin(), list.end(), json(tool)) != list.end()) return {};
  list.push_back(tool);
  record["alwaysAllow"] = std::move(list);
  return store::write_entity(ws, "agents", record);
}

// The requests of agent programs that ask through the approvals server, and
// those of ACP agents waiting in memory, oldest first.
Result<json> list_tool_requests(health::WorkspaceServices& services, const std::string& run_id) {
  auto listed = tools::list_pending_tool_requests(services.root, run_id);
  if (!listed) return listed;
  json waiting = acp::permission_desk().pending(run_id);
  if (waiting.empty()) return listed;
  std::vector<json> all(listed->begin(), listed->end());
  all.insert(all.end(), waiting.begin(), waiting.end());
  auto at = [](const json& r) { return r.is_object() && r.contains("at") && r["at"].is_number() ? r["at"].get<double>() : 0.0; };
  std::stable_sort(all.begin(), all.end(), [&](const json& a, const json& b) { return at(a) < at(b); });
  return json(all);
}

Result<json> decide_tool_request(health::WorkspaceServices& services, const std::string& run_id,
                                 const std::string& request_id, bool allow, std::optional<bool> always,
                                 std::optional<std::string> option) {
  // An ACP agent's request is answered in memory, where only the window reaches it.
  if (acp::permission_desk().answer(run_id, request_id, {allow, always.value_or(false), option.value_or("")}))
    return json(nullptr);
  if (!(allow && always.value_or(false))) {
    VELMAR_TRY(written, tools::write_tool_decision(services.root, run_id, request_id, allow));
    return json(nullptr);
  }
  // The run's list first, then the answer the agent waits for; the agent's
  // own list last, so a failure there never keeps the run waiting.
  VELMAR_TRY(tool, tools::allow_tool_for_good(services.root, run_id, request_id));
  VELMAR_TRY_VOID(add_to_agent_always_allow(services, run_id, *tool));
  return json(nullptr);
}

}  // namespace

void register_tool_commands(Dispatcher& d) {
  d.bind(
      "tool_requests",
      &list_tool_requests, Services{}, Arg<std::string>{"id"});
  d.bind("answer_tool_request", &decide_tool_request, Services{}, Arg<std::string>{"id"},
         Arg<std::string>{"request"}, Arg<bool>{"allow"}, Arg<std::optional<bool>>{"always"},
         Arg<std::optional<std::string>>{"option"});
  // Blocking for up to the test's deadline: the command runs on the runtime's
  // pool. A test given a `testId` can be stopped by {server, testId, cancel:
  // true}, which answers {cancelled} at once and ends the server's program.
  d.bind(
      "mcp_test",
      [](const json& server, const std::optional<std::string>& test_id,
         const std::optional<bool>& cancel) -> Result<json> {
        static StopSwitches running;
        if (cancel.value_or(false)) return json{{"cancelled", test_id && running.stop(*test_id)}};
        if (!test_id) return tools::test_user_mcp_server(server);
        const StopSwitches::Registration registration(running, *test_id);
        return tools::test_user_mcp_server(server, {.stop = registration.asked()});
      },
      Arg<json>{"server"}, Arg<std::optional<std::string>>{"testId"}, Arg<std::optional<bool>>{"cancel"});
}

}  // namespace velmar::app
