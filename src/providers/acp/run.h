#pragma once
// An ACP run and the ACP connection check: the agent program of the
// account, the folder it works in (with a restore point for work in the
// user's folder), the borrowed sign-in, the child process in a group of its
// own, the deadline, one session, and what the session's end means. The
// child is killed with its whole group on every way out.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "health/workspace_services.h"
#include "platform/process.h"
#include "providers/acp/models.h"
#include "providers/requests/services.h"

namespace velmar::acp {

using Json = nlohmann::json;

// Puts the program inside the run sandbox: the agent's folder and the extra
// folders writable (the run engine supplies it).
using ConfineAgent =
    std::function<void(platform::ProcessSpec& spec, const std::filesystem::path& folder,
                       const std::vector<std::filesystem::path>& writable)>;

struct AcpRunOptions {
  ConfineAgent confine;
  std::string client_version;
  std::chrono::milliseconds read_only_deadline{std::chrono::seconds(900)};
  std::chrono::milliseconds work_deadline{std::chrono::seconds(2'700)};
  std::chrono::milliseconds check_deadline{std::chrono::seconds(180)};
  std::chrono::milliseconds cancel_grace{std::chrono::seconds(5)};
};

struct AcpRunAnswer {
  std::string answer;
  Json usage = nullptr;
};

// "work" with access "full" 0, "ask" 1, other 2; any other mode 3.
AcpPermissionLevel acp_permission_level(const Json& task);

// Runs the task on the ACP account. `prompt` is the whole text sent;
// `tool_servers` the list handed to session/new. Edits the task (activity,
// plan, partialOutput, checkpoint, the chosen mode and model).
Result<AcpRunAnswer> run_acp_agent_task(const requests::ServicesHandle& services, Json& task, const Json& account,
                                        const std::string& prompt, const Json& tool_servers,
                                        const requests::StopFlag& stop, const AcpRunOptions& options);

// {status "connected", models, modelEfforts, capabilities, diagnostics}, or
// a message. Opens a session without a prompt: no quota is used.
Result<Json> check_acp_agent(const health::WorkspaceServices& services, const Json& account,
                             const AcpRunOptions& options);

}  // namespace velmar::acp
