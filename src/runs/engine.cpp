/*
 * Joins the task queue's engine interface to the functions that do the work: each call pairs the
 * given services with the engine's stored options in a RunContext and passes it on. Two helpers
 * give the current time and the program's own path.
 */
#include "runs/engine.h"

#include <chrono>
#include <unistd.h>

#include "runs/acp_runs.h"
#include "runs/run_notices.h"
#include "runs/run_task.h"

namespace velmar::engine {

// A system clock set before 1970 would give a negative count, which becomes 0.
long long unix_now_secs() {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  long long secs = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  return secs < 0 ? 0 : secs;
}

// A path set in the options wins; otherwise the kernel's link to the running program is read, and
// none is returned when that fails.
std::optional<fs::path> own_executable_path(const RunContext& context) {
  if (context.options.own_executable) return context.options.own_executable;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec || self.empty()) return std::nullopt;
  return self;
}

AgentRunEngine::AgentRunEngine(EngineOptions options) : options_(std::move(options)) {
  // Uses the member, since the parameter has already been moved from.
  install_acp_account_hooks(options_);
}

void AgentRunEngine::watch_run_tool_requests(const requests::ServicesHandle& services, const std::string& task_id,
                                             const std::string& agent_id, const Json& notice_target) {
  watch_run_approvals(RunContext{services, options_}, task_id, agent_id, notice_target);
}

void AgentRunEngine::run_started_task(const requests::ServicesHandle& services, const Json& task, requests::StopFlag stop) {
  RunContext context{services, options_};
  run_task(context, task, std::move(stop));
}

std::shared_ptr<AgentRunEngine> make_run_engine(EngineOptions options) {
  return std::make_shared<AgentRunEngine>(std::move(options));
}

}  // namespace velmar::engine
