#include "tools/work_programs_server.h"

#include <pthread.h>
#include <signal.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <thread>

#include "base/threads.h"
#include "platform/program_policy.h"

namespace velmar::tools {
namespace {
using nlohmann::json;

constexpr size_t kPolicyFileLimit = 1u << 20;

McpToolDefinition execute_definition(const workfolders::ProgramPolicy& policy) {
  std::string names;
  for (const auto& [name, program] : policy.programs) names += (names.empty() ? "" : ", ") + name;
  McpToolDefinition tool;
  tool.name = "execute";
  tool.description =
      "Run one approved program in the working folder, with bubblewrap filesystem isolation and no network. "
      "Approved programs: " +
      names + ". Pass each argument separately; no shell commands.";
  tool.input_schema = json{{"type", "object"},
                           {"properties",
                            {{"program", {{"type", "string"}}},
                             {"args", {{"type", "array"}, {"items", {{"type", "string"}}}}},
                             {"timeoutSeconds", {{"type", "integer"}, {"minimum", 1}, {"maximum", 300}}}}},
                           {"required", {"program", "args"}},
                           {"additionalProperties", false}};
  return tool;
}

}  // namespace

McpMessage serve_work_programs_mcp(const workfolders::ProgramPolicy& policy, const McpMessage& request) {
  auto method = request.find("method");
  if (method == request.end() || !method->is_string()) return jsonrpc_method_not_found(request);
  const std::string& m = method->get_ref<const std::string&>();
  const json* params = nullptr;
  if (auto it = request.find("params"); it != request.end() && it->is_object()) params = &*it;
  if (m == "ping") return jsonrpc_result(request, json::object());
  if (m == "initialize") {
    json version = nullptr;
    if (params) {
      if (auto it = params->find("protocolVersion"); it != params->end()) version = *it;
    }
    return jsonrpc_result(request, json{{"capabilities", {{"tools", json::object()}}},
                                        {"protocolVersion", version},
                                        {"serverInfo", {{"name", "velmar-work-programs"}, {"version", "1.0.0"}}}});
  }
  if (m == "tools/list") {
    return jsonrpc_result(request, json{{"tools", json::array({execute_definition(policy).to_json()})}});
  }
  if (m == "tools/call" && params) {
    auto name = params->find("name");
    if (name != params->end() && name->is_string() && name->get_ref<const std::string&>() == "execute") {
      json arguments = nullptr;
      if (auto a = params->find("arguments"); a != params->end()) arguments = *a;
      auto result = workfolders::execute_approved_program(policy, arguments);
      if (!result) return jsonrpc_result(request, McpToolResult::text(result.error().message, true).to_json());
      const auto& code = (*result)["exitCode"];
      const bool ok = code.is_number_integer() && code.get<long long>() == 0;
      return jsonrpc_result(request, McpToolResult::text(compact_json(*result), !ok).to_json());
    }
  }
  return jsonrpc_method_not_found(request);
}

Result<void> run_work_programs_mcp_mode(const std::filesystem::path& policy_file, int in_fd, int out_fd) {
  std::ifstream in(policy_file, std::ios::binary);
  if (!in) return fail("Sandbox policy unavailable");
  std::string text(kPolicyFileLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return fail("Sandbox policy unavailable");
  text.resize(static_cast<size_t>(in.gcount()));
  if (text.size() > kPolicyFileLimit) return fail("Invalid sandbox policy");
  VELMAR_TRY(policy, workfolders::parse_program_policy(text));
  if (auto source = platform::canonical_program_path(policy_file)) policy->source = *source;
  VELMAR_TRY(lifetime, platform::hold_program_policy(policy->home));
  policy->home = lifetime->folder();
  // Agent programs often end their tool servers with a signal rather than
  // by closing the input; the folder is let go of either way.
  struct Held {
    std::mutex mutex;
    platform::PolicyLifetime lifetime;
    void release() {
      std::lock_guard<std::mutex> lock(mutex);
      lifetime.release();
    }
  };
  auto held = std::make_shared<Held>();
  held->lifetime = std::move(*lifetime);
  sigset_t endings;
  sigemptyset(&endings);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&endings, sig);
  if (pthread_sigmask(SIG_BLOCK, &endings, nullptr) == 0) {
    auto watcher = start_detached_thread("the work-programs signal watcher", [held, endings] {
      int sig = 0;
      if (sigwait(&endings, &sig) != 0) return;
      held->release();
      ::signal(sig, SIG_DFL);
      pthread_sigmask(SIG_UNBLOCK, &endings, nullptr);
      ::raise(sig);
    });
    if (!watcher) {
      // Nobody would take the blocked signals: give them back before failing.
      pthread_sigmask(SIG_UNBLOCK, &endings, nullptr);
      held->release();
      return std::unexpected(watcher.error());
    }
  }
  McpLoopLimits limits{.read_size = 262'145, .line_limit = 262'144};
  auto served = serve_mcp_lines(
      limits, [&](const McpMessage& request) { return serve_work_programs_mcp(*policy, request); }, in_fd, out_fd);
  held->release();
  return served;
}

}  // namespace velmar::tools
