#pragma once
// The run engine the task queue hands started tasks to. The window
// application installs it once:
//
//   auto engine = velmar::engine::make_run_engine();
//   services->engine = engine;  // requests::RequestServices
//   services->emit = <the window's event sender>;
//
// Every run then streams "halyx:task-progress" events through
// services->emit and stores its outcome in the workspace.
#include <memory>

#include "runs/run_context.h"
#include "requests/services.h"

namespace velmar::engine {

// Making an engine also installs the validation and the check of ACP
// accounts, which live with the ACP runs.
class AgentRunEngine : public requests::RunEngine {
 public:
  explicit AgentRunEngine(EngineOptions options = {});
  // One desktop notice each time the run starts waiting for tool approvals.
  void watch_run_tool_requests(const requests::ServicesHandle& services, const std::string& task_id,
                               const std::string& agent_id, const Json& notice_target) override;
  void run_started_task(const requests::ServicesHandle& services, const Json& task, requests::StopFlag stop) override;

  const EngineOptions& options() const { return options_; }

 private:
  EngineOptions options_;
};

std::shared_ptr<AgentRunEngine> make_run_engine(EngineOptions options = {});

}  // namespace velmar::engine
