#pragma once
// Tool approval: the waiting side writes a request file into the run's
// folder `<data dir>/tool-approvals/<run id>` and polls for the decision that
// the window writes; `always.json` lists the tools allowed for good.
//
// Decisions and the always-list carry an HMAC-SHA256 under a per-run secret
// (`.decision-key`, 32 random bytes, mode 0600, in the run's folder under the
// workspace root, outside every agent folder). A decision file that an agent
// writes itself carries no valid tag and never allows.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

namespace velmar::tools {

inline constexpr size_t kMaxReviewedInputBytes = 524'288;

bool is_valid_run_id(std::string_view run_id);
Result<std::filesystem::path> tool_approvals_dir(const std::filesystem::path& data_dir, const std::string& run_id);

// {"behavior":"deny","message":...}
nlohmann::json tool_denial_answer(const std::string& message);

// Names of `always.json` whose tag checks out; empty on any failure.
std::vector<std::string> read_always_allowed_tools(const std::filesystem::path& folder);

// How a wait ends early or is paced; the defaults are the product's.
struct ApprovalWaitOptions {
  std::chrono::milliseconds timeout{std::chrono::minutes(30)};
  std::chrono::milliseconds poll{500};
  std::function<bool()> cancelled;  // in-process waits: true once the run is cancelled
  int watch_fd = -1;                // a hang-up here (the agent program went away) ends the wait
};

// {"behavior":"allow","updatedInput":...} or a deny answer. Blocks.
nlohmann::json await_tool_approval(const std::filesystem::path& folder, const nlohmann::json& arguments,
                                   const ApprovalWaitOptions& options = {});

// ---- Window side --------------------------------------------------------

// Creates the run's folder and secret before the agent program starts (the
// run engine calls this; every other operation also creates them on demand).
Result<std::filesystem::path> prepare_tool_approvals(const std::filesystem::path& data_dir, const std::string& run_id);

// The pending request documents of a run, oldest first.
Result<nlohmann::json> list_pending_tool_requests(const std::filesystem::path& data_dir, const std::string& run_id);

// Writes the signed decision atomically. Messages: "Invalid run",
// "This request no longer exists", "Cannot save the decision".
Result<void> write_tool_decision(const std::filesystem::path& data_dir, const std::string& run_id,
                                 const std::string& request_id, bool allow);

// Records the request's tool in the run's `always.json` and answers its name
// (for the agent's own alwaysAllow list); writes no decision. Messages:
// "Invalid run", "This request no longer exists",
// "This tool cannot be allowed for good; allow it once", "Cannot save the decision".
Result<std::string> record_tool_allowed_for_good(const std::filesystem::path& data_dir, const std::string& run_id,
                                                 const std::string& request_id);

// record_tool_allowed_for_good, then the allow decision.
Result<std::string> allow_tool_for_good(const std::filesystem::path& data_dir, const std::string& run_id,
                                        const std::string& request_id);

// The body of `answer_tool_request`: allow-for-good when allow and always,
// else a plain decision. Answers the tool name when it was allowed for good.
Result<std::optional<std::string>> answer_tool_request(const std::filesystem::path& data_dir,
                                                       const std::string& run_id, const std::string& request_id,
                                                       bool allow, bool always);

// Ends every wait of the run (now and later) with a deny.
Result<void> cancel_tool_approvals(const std::filesystem::path& data_dir, const std::string& run_id);

// cancel_tool_approvals, then waits (at most `limit`) until every wait that
// was pending has given the agent its stop answer, so that a run can be
// ended after its agent heard why.
Result<void> stop_tool_approval_waits(const std::filesystem::path& data_dir, const std::string& run_id,
                                      std::chrono::milliseconds limit = std::chrono::seconds(2));

// `--approval-mcp <data dir> <run id>`.
Result<void> run_approval_mcp_server(const std::filesystem::path& data_dir, const std::string& run_id);

}  // namespace velmar::tools
