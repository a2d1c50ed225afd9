/*
 * Starts the program under test as a child process and speaks JSON-RPC with it over its standard
 * streams, one message per line. A whole conversation can be handed over at once, with everything
 * collected after the process ended, or a test can hold the child open and send, read, close the
 * input and wait in its own order. The request builders serve both ways, and the result helpers
 * take the answers apart without throwing on an unexpected shape.
 */
#include "mcp_child.h"

#include <cerrno>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "support/test_support.h"

namespace velmar::tools::testing {

using nlohmann::json;

namespace {
// An entry in `extra` replaces an inherited variable of the same name; the other inherited ones
// stay.
platform::Environment environment_with(const platform::Environment& extra) {
  auto env = platform::current_environment();
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

// The end of the text closes a last line without a line feed, and a final line feed adds no entry:
// "a\nb" gives two entries, "a\n" one. Invalid lines become discarded values instead of
// exceptions, so the count still matches the lines.
std::vector<json> parse_lines(const std::string& text) {
  std::vector<json> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(json::parse(text.substr(start, end - start), nullptr, false));
    start = end + 1;
  }
  return out;
}
}  // namespace

Exchange exchange(const std::vector<std::string>& args, const std::string& input,
                  const platform::Environment& extra_env) {
  platform::ProcessSpec spec;
  spec.program = velmar::testing::velmar_binary().string();
  spec.args = args;
  spec.environment = environment_with(extra_env);
  spec.keep_own_settings = true;
  spec.stdin_data = input;
  spec.timeout = std::chrono::seconds(60);
  Exchange ex;
  auto out = platform::run_process(spec);
  // Without a run the exit code keeps its default of -1, and the reason lands where tests print
  // it.
  if (!out) {
    ex.error_output = out.error().message;
    return ex;
  }
  ex.raw_output = out->standard_output;
  ex.error_output = out->standard_error;
  ex.exit_code = out->exit_code;
  ex.answers = parse_lines(out->standard_output);
  return ex;
}

std::string lines(const std::vector<std::string>& requests) {
  std::string out;
  for (const auto& r : requests) out += r + "\n";
  return out;
}

std::string request(int id, const std::string& method, const json& params) {
  json r = {{"jsonrpc", "2.0"}, {"id", id}, {"method", method}};
  // Null params are left out, not sent as null.
  if (!params.is_null()) r["params"] = params;
  return r.dump();
}

std::string tool_call(int id, const std::string& name, const json& arguments) {
  return request(id, "tools/call", json{{"name", name}, {"arguments", arguments}});
}

McpChild::McpChild(const std::vector<std::string>& args, const platform::Environment& extra_env) {
  platform::ProcessSpec spec;
  spec.program = velmar::testing::velmar_binary().string();
  spec.args = args;
  spec.environment = environment_with(extra_env);
  spec.keep_own_settings = true;
  auto child = platform::spawn_process(spec);
  if (child) child_ = std::move(*child);
}

void McpChild::send(const std::string& line) {
  std::string data = line + "\n";
  size_t done = 0;
  // A pipe may take only part of the data, so the rest is offered again.
  while (done < data.size()) {
    ssize_t n = ::write(child_.stdin_fd(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::optional<json> McpChild::read_answer(std::chrono::milliseconds timeout) {
  // Fixed once, so output arriving in small pieces cannot stretch the timeout.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // One read can bring several lines; the surplus waits in `buffer_` and is served first on the
    // next call.
    if (size_t nl = buffer_.find('\n'); nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return json::parse(line, nullptr, false);
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    struct pollfd p = {child_.stdout_fd(), POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t n = ::read(child_.stdout_fd(), chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

void McpChild::close_input() { child_.close_stdin(); }

std::optional<int> McpChild::wait_exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto status = child_.try_wait()) {
      // -1 means ended by a signal, while nullopt below means still running.
      return WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::string result_text(const json& answer) {
  try {
    return answer.at("result").at("content").at(0).at("text").get<std::string>();
  } catch (const std::exception&) {
    // The whole answer goes into the text, so a failed comparison shows what came instead.
    return "<no text in " + answer.dump() + ">";
  }
}

bool result_is_error(const json& answer) {
  try {
    // A protocol error has no result and also counts as false here.
    return answer.at("result").value("isError", false);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace velmar::tools::testing
