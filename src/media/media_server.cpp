/*
 * Offers the media tools over MCP in two ways. One server opens the workspace database itself and
 * runs each tool on it; the other forwards calls through a socket to a broker, which runs them on
 * the services it was started with. Both servers share one spec and differ in its `call`. The task
 * or run id given to the tools is fixed at start, not taken from a call.
 */
#include "media/media_server.h"

#include "media/media_tools.h"
#include "store/sqlite.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kStoreFailed = "Local database operation failed; data was not reset";

tools::McpServerSpec media_spec(
    std::function<std::optional<tools::McpToolResult>(const std::string&, const Json&)> call) {
  tools::McpServerSpec spec;
  spec.name = "velmar-managed-media";
  spec.version = "1.0.0";
  spec.unknown_method_text = "Unknown managed media method";
  spec.tools = [] { return media_tool_list(); };
  spec.call = std::move(call);
  return spec;
}

bool listed(const std::string& name) {
  for (const auto& tool : media_tool_list())
    if (tool.name == name) return true;
  return false;
}

}  // namespace

Result<store::WorkspaceStore> open_media_workspace(const std::filesystem::path& database) {
  auto connection = store::Connection::open(database.string(), store::OpenMode::read_write);
  // Set before the first read, so that it already covers the version query.
  if (!connection || !connection->set_busy_timeout(10'000)) return fail(std::string(kStoreFailed));
  auto version = connection->prepare_uncached("PRAGMA user_version");
  if (!version) return fail(std::string(kStoreFailed));
  auto row = version->step();
  if (!row || !*row) return fail(std::string(kStoreFailed));
  const int64_t found = version->column_int64(0);
  // Drops the statement while the connection is still in place, because the connection is moved
  // into the store below; `found` is therefore read first.
  version = std::unexpected(Error());
  // Older and newer schemas are refused alike; nothing is migrated here.
  if (found != store::kWorkspaceSchemaVersion) return fail("Open this workspace in Velmar before using media tools");
  // SQLite keeps these settings per connection, not in the file, so each opening sets them again.
  if (!connection->exec("PRAGMA foreign_keys=ON; PRAGMA temp_store=MEMORY; PRAGMA secure_delete=ON;"))
    return fail(std::string(kStoreFailed));
  store::WorkspaceStore opened;
  opened.path = database;
  opened.connection = std::move(*connection);
  return opened;
}

Result<void> run_media_mcp_server(const std::filesystem::path& database, const std::string& task_id) {
  VELMAR_TRY(opened, open_media_workspace(database));
  const std::filesystem::path root = database.parent_path();
  // A bare file name such as "x.db" has no parent path and ends here.
  if (root.empty()) return fail("Missing workspace directory");
  // std::function needs a copyable callable; the shared pointer lets its copies use one set of
  // services and keeps it alive with them.
  auto services = std::make_shared<health::WorkspaceServices>(health::new_workspace_services(std::move(*opened), root));
  auto spec = media_spec([services, task_id](const std::string& name, const Json& arguments) {
    return std::optional<tools::McpToolResult>(media_tool_result(run_media_tool(*services, task_id, name, arguments)));
  });
  return tools::run_mcp_server(spec, tools::McpLoopLimits{kMediaLineLimit, kMediaLineLimit});
}

Result<std::unique_ptr<tools::RunBroker>> start_media_broker(const health::WorkspaceServices& services,
                                                             const std::string& run_id) {
  // The lambda captures its own copies of the services and the run id, so it does not depend on
  // the caller's arguments after this function returns.
  tools::BrokerService service{
      "media", "This run's media is not available", media_tool_list(),
      [services, run_id](const std::string& tool, const Json& arguments, const Json&) -> std::optional<tools::McpToolResult> {
        // The run is the broker's own, whatever the asking side names.
        if (!listed(tool)) return std::nullopt;
        return media_tool_result(run_media_tool(services, run_id, tool, arguments));
      }};
  return tools::RunBroker::start(services.root, run_id, std::move(service));
}

Result<void> run_media_broker_client(const std::filesystem::path& socket, const std::string& token) {
  auto spec = media_spec([socket, token](const std::string& name, const Json& arguments) -> std::optional<tools::McpToolResult> {
    // An unlisted name is answered here, without a trip to the socket.
    if (!listed(name)) return media_tool_result(fail("Unknown managed media tool"));
    return tools::call_run_broker(socket, token, {{"tool", name}, {"arguments", arguments}},
                                  "Velmar's media library is not reachable from this run",
                                  "Velmar's media library did not answer");
  });
  return tools::run_mcp_server(spec, tools::McpLoopLimits{kMediaLineLimit, kMediaLineLimit});
}

}  // namespace velmar::media
