#pragma once
// The line protocol every one of Velmar's tool servers speaks: JSON-RPC 2.0,
// one compact JSON object per line on standard input and output.
#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::tools {

// One line of the protocol: a JSON object. nlohmann's default object keeps
// its members sorted by key, which is the order every answer must have.
using McpMessage = nlohmann::json;

struct McpToolDefinition {
  std::string name;
  std::string description;
  nlohmann::json input_schema = nlohmann::json::object();
  std::optional<nlohmann::json> annotations;

  nlohmann::json to_json() const;
};

// The result of a tools/call that reached a tool.
struct McpToolResult {
  nlohmann::json content = nlohmann::json::array();  // content items
  std::optional<bool> is_error;                     // left out when unset

  static McpToolResult text(std::string text, std::optional<bool> is_error);
  nlohmann::json to_json() const;
};

// {"destructiveHint":false,"openWorldHint":false,"readOnlyHint":true}
nlohmann::json read_only_annotations();

// Answer builders shared by every server.
McpMessage jsonrpc_result(const McpMessage& request, nlohmann::json result);
McpMessage jsonrpc_error(const McpMessage& request, int code, const std::string& message);
McpMessage jsonrpc_method_not_found(const McpMessage& request, const std::string& text = "Unsupported method");

// Compact JSON, invalid UTF-8 in strings replaced.
std::string compact_json(const nlohmann::json& value);
// Two-space indented JSON, ": " between key and value.
std::string pretty_json(const nlohmann::json& value);

// The protocol versions every server speaks, newest first.
inline constexpr std::array<std::string_view, 4> kMcpProtocolVersions = {"2025-06-18", "2025-03-26", "2024-11-05",
                                                                        "2024-10-07"};
// The client's version when it is one of ours, otherwise our newest.
std::string negotiate_protocol_version(const nlohmann::json& requested);

// What one server answers beyond the shared loop.
struct McpServerSpec {
  std::string name;
  std::string version;
  std::string unknown_method_text = "Unsupported method";
  bool empty_prompt_and_resource_lists = false;
  std::function<std::vector<McpToolDefinition>()> tools;
  // The result of one call; nullopt when the name is none of the server's tools.
  std::function<std::optional<McpToolResult>(const std::string& name, const nlohmann::json& arguments)> call;
  // The same for tools that watch for the client's cancellation; used instead of `call` when set.
  std::function<std::optional<McpToolResult>(const std::string& name, const nlohmann::json& arguments,
                                             std::stop_token stop)>
      cancellable_call;
  // Servers whose calls can take long (a program, a person's decision) run
  // each call on its own thread, this many at most, so that the loop reads
  // on: pings are answered and calls cancelled meanwhile. 0 answers every
  // call in line, in order.
  size_t parallel_calls = 0;
};

// Arguments that known clients add for their own use (the Gemini CLI's
// wait_for_previous); a call is checked and run as if they were absent.
inline constexpr std::array<std::string_view, 1> kClientOwnArguments = {"wait_for_previous"};

// Why `arguments` do not fit the schema of the listed tool `name`, or
// nothing (also for a name that is not listed).
std::optional<std::string> tool_arguments_fault(const std::vector<McpToolDefinition>& tools, const std::string& name,
                                                const nlohmann::json& arguments);

// Answers one request object (one that has an `id`).
McpMessage handle_mcp_request(const McpServerSpec& spec, const McpMessage& request, std::stop_token stop = {});

// Framing of the reading loop.
struct McpLoopLimits {
  size_t read_size = 65'537;          // bytes of a line, its line feed counted, when there is no line_limit
  std::optional<size_t> line_limit;   // the same, where a server sets it apart
};

// Reads lines from `in_fd`, answers requests on `out_fd`, until end of input
// and the calls under way have ended. A line that is no request is answered
// with a JSON-RPC error (one over the limit once read to its end) and
// serving goes on; a call named by notifications/cancelled is stopped and
// gets no answer. Fails with "MCP input failed" or "MCP output failed".
Result<void> run_mcp_server(const McpServerSpec& spec, const McpLoopLimits& limits, int in_fd = 0, int out_fd = 1);

// The strict framing of the small servers: every line (its line feed
// counted) is at most `line_limit` bytes, a longer one ends serving with "MCP
// request too large"; a line that is not a JSON object with an `id` is
// dropped unanswered; each answer is one compact line, in order. Ends with
// success at the end of input, or with "MCP input failed" / "MCP output failed".
Result<void> serve_request_lines(int in_fd, int out_fd, size_t line_limit,
                                 const std::function<McpMessage(const McpMessage&)>& answer);

}  // namespace velmar::tools
