#include "tools/mcp_protocol.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include <fmt/format.h>

#include "base/json_limits.h"
#include "base/text.h"

namespace velmar::tools {

using nlohmann::json;

json McpToolDefinition::to_json() const {
  json out = {{"name", name}, {"description", description}, {"inputSchema", input_schema}};
  if (annotations) out["annotations"] = *annotations;
  return out;
}

McpToolResult McpToolResult::text(std::string text, std::optional<bool> is_error) {
  McpToolResult r;
  r.content = json::array({json{{"type", "text"}, {"text", std::move(text)}}});
  r.is_error = is_error;
  return r;
}

json McpToolResult::to_json() const {
  json out = {{"content", content}};
  if (is_error) out["isError"] = *is_error;
  return out;
}

json read_only_annotations() {
  return json{{"destructiveHint", false}, {"openWorldHint", false}, {"readOnlyHint", true}};
}

namespace {
json request_id(const McpMessage& request) {
  if (request.is_object()) {
    auto it = request.find("id");
    if (it != request.end()) return *it;
  }
  return nullptr;
}
}  // namespace

McpMessage jsonrpc_result(const McpMessage& request, json result) {
  return json{{"id", request_id(request)}, {"jsonrpc", "2.0"}, {"result", std::move(result)}};
}

McpMessage jsonrpc_error(const McpMessage& request, int code, const std::string& message) {
  return json{{"error", {{"code", code}, {"message", message}}}, {"id", request_id(request)}, {"jsonrpc", "2.0"}};
}

McpMessage jsonrpc_method_not_found(const McpMessage& request, const std::string& text) {
  return jsonrpc_error(request, -32601, text);
}

std::string compact_json(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string pretty_json(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }

McpMessage handle_mcp_request(const McpServerSpec& spec, const McpMessage& request) {
  const json* method = nullptr;
  if (auto it = request.find("method"); it != request.end() && it->is_string()) method = &*it;
  if (!method) return jsonrpc_method_not_found(request, spec.unknown_method_text);
  const std::string& m = method->get_ref<const std::string&>();
  static const json kNoParams = nullptr;
  const json* params = &kNoParams;
  if (auto it = request.find("params"); it != request.end() && it->is_object()) params = &*it;

  if (m == "ping") return jsonrpc_result(request, json::object());
  if (m == "initialize") {
    std::string version = "2024-11-05";
    if (spec.echo_protocol_version && params->is_object()) {
      auto it = params->find("protocolVersion");
      if (it != params->end() && it->is_string()) version = it->get<std::string>();
    }
    return jsonrpc_result(request, json{{"capabilities", {{"tools", json::object()}}},
                                        {"protocolVersion", version},
                                        {"serverInfo", {{"name", spec.name}, {"version", spec.version}}}});
  }
  if (m == "tools/list") {
    json tools = json::array();
    if (spec.tools) {
      for (const auto& t : spec.tools()) tools.push_back(t.to_json());
    }
    return jsonrpc_result(request, json{{"tools", std::move(tools)}});
  }
  if (m == "tools/call") {
    std::optional<McpToolResult> result;
    if (params->is_object()) {
      auto name = params->find("name");
      json arguments = nullptr;
      if (auto a = params->find("arguments"); a != params->end()) arguments = *a;
      if (name != params->end() && name->is_string() && spec.call) {
        // A tool that throws answers this call with an error; the server goes on.
        const std::string tool = name->get<std::string>();
        try {
          result = spec.call(tool, arguments);
        } catch (const std::exception& e) {
          result = McpToolResult::text(fmt::format("The tool {} failed: {}", tool, e.what()), true);
        } catch (...) {
          result = McpToolResult::text(fmt::format("The tool {} failed", tool), true);
        }
      }
    }
    if (!result) {
      if (!spec.unknown_tool_is_result) return jsonrpc_method_not_found(request, spec.unknown_method_text);
      result = McpToolResult::text("Unknown tool", true);
    }
    return jsonrpc_result(request, result->to_json());
  }
  if (spec.empty_prompt_and_resource_lists) {
    if (m == "prompts/list") return jsonrpc_result(request, json{{"prompts", json::array()}});
    if (m == "resources/list") return jsonrpc_result(request, json{{"resources", json::array()}});
  }
  return jsonrpc_method_not_found(request, spec.unknown_method_text);
}

namespace {

// Reads lines from one descriptor that nothing else reads.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  enum class Kind { line, piece, end, error };
  // A line of at most `max` bytes with its line feed; a `piece` is `max`
  // bytes of a longer line.
  Kind next(size_t max, std::string& out) {
    for (;;) {
      size_t window = std::min(max, buffer_.size() - start_);
      const char* base = buffer_.data() + start_;
      if (const void* nl = std::memchr(base, '\n', window)) {
        size_t n = static_cast<const char*>(nl) - base + 1;
        take(n, out);
        return Kind::line;
      }
      if (window == max) {
        take(max, out);
        return Kind::piece;
      }
      if (eof_) {
        if (window == 0) return Kind::end;
        take(window, out);
        return Kind::line;
      }
      if (!fill()) return Kind::error;
    }
  }

 private:
  void take(size_t n, std::string& out) {
    out.assign(buffer_, start_, n);
    start_ += n;
    if (start_ == buffer_.size()) {
      buffer_.clear();
      start_ = 0;
    } else if (start_ > (1u << 20)) {
      buffer_.erase(0, start_);
      start_ = 0;
    }
  }

  bool fill() {
    char chunk[65536];
    for (;;) {
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      if (n > 0) {
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
      }
      if (n == 0) {
        eof_ = true;
        return true;
      }
      if (errno == EINTR) continue;
      if (errno == EBADF) {  // a closed standard input is the end of input
        eof_ = true;
        return true;
      }
      return false;
    }
  }

  int fd_;
  std::string buffer_;
  size_t start_ = 0;
  bool eof_ = false;
};

bool write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
  return true;
}

}  // namespace

Result<void> serve_mcp_lines(const McpLoopLimits& limits, const std::function<McpMessage(const McpMessage&)>& handle,
                             int in_fd, int out_fd) {
  // An agent program that goes away must end us with an error, not a signal.
  std::signal(SIGPIPE, SIG_IGN);
  LineReader reader(in_fd);
  std::string line;
  bool discarding = false;  // inside an over-long line of a server without a line limit
  for (;;) {
    auto kind = reader.next(limits.read_size, line);
    if (kind == LineReader::Kind::error) return fail("MCP input failed");
    if (kind == LineReader::Kind::end) return {};
    if (discarding) {
      // No piece of an over-long line is ever handled as a request.
      if (kind == LineReader::Kind::line) discarding = false;
      continue;
    }
    if (kind == LineReader::Kind::piece && !limits.line_limit) {
      discarding = true;
      continue;
    }
    if (!is_valid_utf8(line)) return fail("MCP input failed");
    if (limits.line_limit && line.size() > *limits.line_limit) return fail("MCP request too large");

    json request = parse_outside_json(line);
    if (request.is_discarded() || !request.is_object() || !request.contains("id")) continue;
    json answer = handle(request);
    std::string text = compact_json(answer);
    text.push_back('\n');
    if (!write_all(out_fd, text)) return fail("MCP output failed");
  }
}

Result<void> run_mcp_server(const McpServerSpec& spec, const McpLoopLimits& limits, int in_fd, int out_fd) {
  return serve_mcp_lines(limits, [&](const McpMessage& request) { return handle_mcp_request(spec, request); }, in_fd,
                         out_fd);
}

}  // namespace velmar::tools
