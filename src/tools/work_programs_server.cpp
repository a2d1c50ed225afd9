/*
 * Serves a single MCP tool that runs programs approved by a policy read from a file. The mode
 * function parses the policy, holds its folder, sets up signal handling and then stays in the
 * server loop until that returns. The callbacks in the server spec borrow the policy by reference,
 * so it has to outlive the loop. The hold is shared with a detached thread that waits for ending
 * signals, so a signal and a normal end both release it under the same mutex.
 */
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

McpServerSpec work_programs_server_spec(const workfolders::ProgramPolicy& policy) {
  McpServerSpec spec;
  spec.name = "velmar-work-programs";
  spec.version = "1.0.0";
  spec.parallel_calls = 4;
  spec.tools = [&policy] { return std::vector<McpToolDefinition>{execute_definition(policy)}; };
  spec.cancellable_call = [&policy](const std::string& name, const json& arguments,
                                    std::stop_token stop) -> std::optional<McpToolResult> {
    if (name != "execute") return std::nullopt;
    auto result = workfolders::execute_approved_program(policy, arguments, stop);
    if (!result) return McpToolResult::text(result.error().message, true);
    const auto& code = (*result)["exitCode"];
    // An exit code that is not an integer counts as an error, like a non-zero one; the full result
    // is sent in both cases.
    const bool ok = code.is_number_integer() && code.get<long long>() == 0;
    return McpToolResult::text(compact_json(*result), !ok);
  };
  return spec;
}

Result<void> run_work_programs_mcp_mode(const std::filesystem::path& policy_file, int in_fd, int out_fd) {
  std::ifstream in(policy_file, std::ios::binary);
  if (!in) return fail("Sandbox policy unavailable");
  // One byte over the limit is asked for, so a file of exactly 1,048,576 bytes passes and a longer
  // one shows itself without being read whole.
  std::string text(kPolicyFileLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer sets the end and fail flags but not the bad flag, so only the
  // latter means a read error.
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
  // Threads inherit the signal mask, so the block comes before the watcher and the server loop
  // start; otherwise a signal could end the process on another thread before the release.
  if (pthread_sigmask(SIG_BLOCK, &endings, nullptr) == 0) {
    auto watcher = start_detached_thread("the work-programs signal watcher", [held, endings] {
      int sig = 0;
      if (sigwait(&endings, &sig) != 0) return;
      // The folder is released first, because raising the signal again with its default action
      // ends the process.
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
  auto served = run_mcp_server(work_programs_server_spec(*policy), limits, in_fd, out_fd);
  held->release();
  return served;
}

}  // namespace velmar::tools
