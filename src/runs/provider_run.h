#pragma once
// One run of a task against the account it names: the start checks against
// the approved preview (account, conversation, work folder, frozen request,
// connections), the user's message in the chat, then the agent program or
// the HTTP model call chosen by the account's method.
#include <string>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "runs/run_context.h"

namespace velmar::engine {

struct ProviderAnswer {
  std::string answer;
  Json usage = nullptr;
};

inline constexpr std::string_view kUnsupportedMethod =
    "This account's connection method cannot run chats here: a chat through a local bridge needs a supported, approved "
    "bridge, and a connected status alone is not a connection.";

// Edits the task record (userMessageFor, checkpoint, stream fields); the
// caller stores it.
Result<ProviderAnswer> run_provider(const RunContext& context, Json& task, const requests::StopFlag& stop);

// The approved folder, else <root>/acp-runs/<task id or "run">.
fs::path acp_run_folder(const Json& approved_folder, const fs::path& root, const Json& task);

// The prompt an agent program reads on standard input.
std::string cli_stdin_text(std::string_view method, bool stream_json_input, const Json& request_messages);

}  // namespace velmar::engine
