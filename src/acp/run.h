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
#include "acp/models.h"
#include "requests/services.h"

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

// What a run sends: the whole text to a new session. When the conversation
// has an earlier session to go on with: its id and the shorter text it is
// sent instead, and what the run's session record keeps for the next run.
struct AcpPrompt {
  AcpPrompt(std::string whole) : text(std::move(whole)) {}  // NOLINT(google-explicit-constructor)
  std::string text;
  bool keep_session = false;  // the run's session is kept for the next one
  std::string signature;      // of the settings the kept session needs
  Json new_lines = Json::array();     // the instruction lines a new session is given
  std::string load_session_id;        // none: a new session
  std::string loaded_text;
  Json loaded_lines = Json::array();  // those a loaded session is given
};

// "work" with access "full" 0, "ask" 1, other 2; any other mode 3.
AcpPermissionLevel acp_permission_level(const Json& task);

// Runs the task on the ACP account; `tool_servers` is the list handed to
// session/new or session/load. Edits the task (activity, plan,
// partialOutput, checkpoint, the chosen mode and model, the kept session).
Result<AcpRunAnswer> run_acp_agent_task(const requests::ServicesHandle& services, Json& task, const Json& account,
                                        const AcpPrompt& prompt, const Json& tool_servers,
                                        const requests::StopFlag& stop, const AcpRunOptions& options);

// {status "connected", models, modelEfforts, capabilities, diagnostics}, or
// a message. Opens a session without a prompt: no quota is used. `stop`,
// when set, is asked while the agent runs; true ends it with its group and
// the check fails with the cancelled check's message.
Result<Json> check_acp_agent(const health::WorkspaceServices& services, const Json& account,
                             const AcpRunOptions& options, const std::function<bool()>& stop = {});

}  // namespace velmar::acp
