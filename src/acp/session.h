#pragma once
// One conversation with a started ACP agent program: initialize,
// session/load of an earlier session when the agent offers it (else, or
// when the load fails, session/new), the mode and model (each answered before the next), the prompt, the streamed updates, the
// agent's permission requests, one session/cancel, and the answer. The
// caller starts and ends the program; the session only talks to it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "acp/models.h"
#include "acp/progress.h"

namespace velmar::acp {

using Json = nlohmann::json;

inline constexpr size_t kMaxAnswerBytes = 16u << 20;

struct AcpSessionInputs {
  int agent_input = -1;   // the agent's standard input
  int agent_output = -1;  // its standard output, non-blocking
  int agent_errors = -1;  // its standard error, non-blocking (drained into `error_tail`), or -1
  std::filesystem::path folder;
  Json tool_servers = Json::array();  // [{name, command, args, env: [{name, value}]}]
  std::string prompt;
  // An earlier session of the conversation to go on with, and what its
  // prompt is then (the session holds the rest).
  std::string load_session_id;
  std::string loaded_prompt;
  std::string model;
  std::string effort;
  AcpPermissionLevel level = AcpPermissionLevel::read_only;
  std::string run_id;                    // the window answers permission requests under it
  std::function<bool()> cancel_requested;
  AcpProgressSink* sink = nullptr;       // none for the connection check
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
  std::string client_version;
  // Only open the session (the connection check): no prompt is sent.
  bool open_only = false;
  std::chrono::milliseconds tick{300};
  // How long a cancelled run waits for the agent to end its turn.
  std::chrono::milliseconds cancel_grace{std::chrono::seconds(5)};
  std::chrono::milliseconds approval_limit{std::chrono::minutes(30)};
};

struct AcpSessionOutcome {
  Result<std::string> answer = std::string();
  bool deadline_passed = false;
  std::string answer_text;   // the chunks gathered, also after a failure
  Json initialize_result = nullptr;
  Json session_result = nullptr;
  std::string error_tail;    // the last bytes of the agent's standard error
  std::string stop_reason;   // of the prompt's answer ("end_turn", "max_tokens", "refusal", ...)
  std::string session_id;    // of the session the prompt went to
  bool loaded = false;       // the earlier session, not a new one
};

AcpSessionOutcome run_acp_session(const AcpSessionInputs& inputs);

}  // namespace velmar::acp
