#pragma once
// Tool approval. The run's folder `<data dir>/tool-approvals/<run id>` holds
//   requests/   the waiting side (the approvals server, started by the agent
//               program) writes `<id>.request.json` here;
//   decisions/  Velmar writes `<id>.decision.json` and `.cancelled` here;
//   seen/       Velmar's own copy of each request, taken when it first read it;
//   always.json the tools the user allowed for good in this run;
//   .decision-key  the run's secret (32 random bytes, 0600).
// A confined agent sees requests/ read-write and decisions/ read-only, and
// nothing else of the folder. Each decision carries the SHA-256 digest of the
// tool name and the input as Velmar read them, so a request rewritten after
// Velmar read it, or a decision meant for other input, never allows. Every
// decision is also signed (Ed25519, a key made from the secret); the
// approvals server checks it with the public half named on its command line,
// inside the sandbox as outside, so a decision file written by anything else
// (a browser's download into the folder included) never allows. An unconfined
// agent (same user) can read the secret, which is why agents run confined
// where the machine allows it. The server makes itself undumpable: no other
// process of the run can open its descriptors through /proc or trace it.
// An answer that fails these checks is refused with its own message, and the
// run watching the folder finds it and reports it as an attack.
#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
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
  std::optional<std::string> verify_key;  // the decisions' public key (32 bytes); else made from the secret
};

// {"behavior":"allow","updatedInput":...} or a deny answer. Blocks.
nlohmann::json await_tool_approval(const std::filesystem::path& folder, const nlohmann::json& arguments,
                                   const ApprovalWaitOptions& options = {});

// ---- Answers that did not come from the user --------------------------

// Why Velmar refused something put in the place of the user's answer.
inline constexpr std::string_view kForgedUnsigned = "unsigned";            // an answer Velmar did not sign
inline constexpr std::string_view kForgedOtherRequest = "other-request";   // Velmar's answer to another request
inline constexpr std::string_view kForgedNeverAsked = "never-asked";       // an answer to a request never asked
inline constexpr std::string_view kForgedAfterAnswer = "after-answer";     // put in place of the user's answer
inline constexpr std::string_view kForgedRewritten = "rewritten";          // the request rewritten after it was shown
inline constexpr std::string_view kForgedChangedRequest = "changed-request";  // changed before Velmar read it

inline constexpr size_t kMaxDecisionBytes = 65'536;

enum class DecisionVerdict {
  allow,
  deny,
  other_input,      // signed by Velmar for other input than this request holds
  unsigned_answer,  // not Velmar's answer to this request (or not a decision at all)
};

// What a decision file's text says for the request `request_id` whose
// digest (of the tool and input as Velmar read them) is `digest`, checked
// with the decisions' public key (32 bytes).
DecisionVerdict judge_decision_text(const std::optional<std::string>& verify_key, const std::string& request_id,
                                    const std::string& digest, std::string_view text);

struct ApprovalForgery {
  std::string request_id;
  std::string tool;  // as Velmar first read the request; empty when it never did
  std::string reason;
  bool operator==(const ApprovalForgery&) const = default;
};

// Looks through a run's approvals folder for answers Velmar did not give
// (in decisions/), requests rewritten after Velmar read them, and the
// approvals server's notes of answers it refused; each finding is answered
// once. Files already judged are not read again until they change.
class ApprovalForgeryScan {
 public:
  std::vector<ApprovalForgery> scan(const std::filesystem::path& folder);

 private:
  struct Stamp {
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t changed_ns = 0;
    bool operator==(const Stamp&) const = default;
  };
  bool unchanged(const std::filesystem::path& path, const std::string& key);
  void report(std::vector<ApprovalForgery>& out, ApprovalForgery found);

  std::map<std::string, Stamp> judged_;
  std::set<std::string> reported_;
};

// ---- Window side --------------------------------------------------------

// Creates the run's folder and secret before the agent program starts (the
// run engine calls this; every other operation also creates them on demand).
Result<std::filesystem::path> prepare_tool_approvals(const std::filesystem::path& data_dir, const std::string& run_id);

// Takes Velmar's copy of every new request and answers those whose tool was
// allowed for good in the run.
Result<void> admit_tool_requests(const std::filesystem::path& data_dir, const std::string& run_id);

// admit_tool_requests every `poll` while it lives (held by the run engine
// while an asking agent runs, so allowed-for-good tools pass without the
// window, and requests are copied as soon as they appear), and looks for
// forged answers each time.
class ToolRequestWatcher {
 public:
  ToolRequestWatcher(std::filesystem::path data_dir, std::string run_id,
                     std::chrono::milliseconds poll = std::chrono::milliseconds(100));

  // The forged answers found since the last call; `look_now` looks once
  // more first (the run's end).
  std::vector<ApprovalForgery> take_forgeries(bool look_now = false);

 private:
  void look();

  const std::filesystem::path data_dir_;
  const std::string run_id_;
  std::mutex mutex_;
  ApprovalForgeryScan scan_;
  std::vector<ApprovalForgery> found_;
  std::jthread thread_;  // last: stops before the members it uses go
};

// The pending requests of a run as Velmar first read them, oldest first.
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

// The approvals server's command line for a run: `--approval-mcp <data dir>
// <run id> <public key, hex>`; prepares the run's folder and secret.
Result<std::vector<std::string>> approval_server_args(const std::filesystem::path& data_dir, const std::string& run_id);

// `--approval-mcp <data dir> <run id> [<public key, hex>]`. With a key (a
// run's server) it serves only when its standard input and output are a
// socket, which no other process of the run can reopen through /proc.
Result<void> run_approval_mcp_server(const std::filesystem::path& data_dir, const std::string& run_id,
                                     const std::optional<std::string>& verify_key_hex = std::nullopt);

}  // namespace velmar::tools
