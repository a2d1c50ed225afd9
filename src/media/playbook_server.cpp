/*
 * Answers JSON-RPC requests from an MCP client, with no state kept between them, so methods may
 * come in any order. serve_playbook_tool asks method_result for a result, and an empty optional
 * becomes the unknown-method error. A tools/call goes on to read_playbook, whose refusals are
 * ordinary results marked isError, not protocol errors.
 */
#include "media/playbook_server.h"

#include <string>

#include "base/json_members.h"
#include "media/marketing_pack.h"
#include "tools/mcp_protocol.h"

namespace velmar::media {
namespace {

using Json = nlohmann::json;

// The enum is built from marketing_guide_topics() on each call, so the schema follows the pack.
// The schema only informs the client: read_playbook applies the same rules in code.
Json tool_list() {
  Json topics = Json::array();
  for (const std::string& topic : marketing_guide_topics()) topics.push_back(topic);
  return {{"tools",
           Json::array({{{"name", "read_playbook"},
                         {"description",
                          "Read one built-in Velmar marketing guide. No external access, rendering, installation or "
                          "publishing."},
                         {"inputSchema",
                          {{"type", "object"},
                           {"properties", {{"topic", {{"type", "string"}, {"enum", std::move(topics)}}}}},
                           {"required", {"topic"}},
                           {"additionalProperties", false}}},
                         {"annotations",
                          {{"readOnlyHint", true}, {"destructiveHint", false}, {"openWorldHint", false}}}}})}};
}

Json text_content(std::string_view text) { return Json::array({{{"type", "text"}, {"text", text}}}); }

// Exactly {"topic": <a listed id>}; anything else is refused as a result.
Json read_playbook(const Json& arguments) {
  // The size check refuses extra members even beside a valid topic: {"topic": t, "path": p} has
  // size 2. A missing or non-string topic and an unknown id fall through to the same refusal.
  if (arguments.is_object() && arguments.size() == 1)
    if (const std::string* topic = json_string(arguments, "topic"))
      if (auto guide = marketing_guide(*topic)) return {{"content", text_content(*guide)}};
  return {{"isError", true}, {"content", text_content(kPlaybookRefusal)}};
}

// An empty optional means that the method is missing, not a string or not known, or that
// tools/call names another tool. An empty object, as for ping, is still a result.
std::optional<Json> method_result(const Json& request) {
  const std::string* method = json_string(request, "method");
  if (method == nullptr) return std::nullopt;
  if (*method == "initialize")
    return Json{{"protocolVersion", "2024-11-05"},
                {"capabilities", {{"tools", Json::object()}}},
                {"serverInfo",
                 {{"name", "velmar-marketing-playbook"},
                  {"version", json_member_or_null(builtin_marketing_skill_pack(), "version")}}}};
  if (*method == "ping") return Json::object();
  if (*method == "tools/list") return tool_list();
  if (*method == "prompts/list") return Json{{"prompts", Json::array()}};
  if (*method == "resources/list") return Json{{"resources", Json::array()}};
  if (*method == "tools/call") {
    const Json& params = json_member_or_null(request, "params");
    if (json_text(params, "name") == "read_playbook") return read_playbook(json_member_or_null(params, "arguments"));
  }
  return std::nullopt;
}

}  // namespace

Json serve_playbook_tool(const Json& request) {
  // The id is echoed on both outcomes, as null when the request has none.
  Json response = {{"jsonrpc", "2.0"}, {"id", json_member_or_null(request, "id")}};
  if (auto result = method_result(request)) {
    response["result"] = std::move(*result);
  } else {
    response["error"] = {{"code", -32601}, {"message", "Unknown marketing playbook method"}};
  }
  return response;
}

Result<void> run_marketing_playbook_mcp_server(int in_fd, int out_fd) {
  return tools::serve_request_lines(in_fd, out_fd, kPlaybookLineLimit, serve_playbook_tool);
}

}  // namespace velmar::media
