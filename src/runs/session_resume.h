#pragma once
// Resuming a conversation's own agent-program session: the stored session
// when every rule allows it (same settings, recent, small enough, the
// chat's last answer came from it, its files present), its sealed files
// made readable, and the prompt a resumed session reads (only what it has
// not seen). Every failure means a fresh session, sent the whole earlier
// chat.
#include <optional>
#include <string>

#include "accounts/cli_sessions.h"
#include "acp/run.h"
#include "runs/run_context.h"

namespace velmar::engine {

// The record to resume, or none; takes the workspace lock itself.
std::optional<Json> find_resumable_session(const RunContext& context, const Json& task, const Json& account,
                                           const std::string& signature);

// Makes the session's ".sealed" files plain again; none when any fails.
std::optional<Json> unseal_cli_session_files(std::optional<Json> record, const fs::path& profile,
                                             std::string_view method);

// The instructions' text: the content of the first "system" message.
std::string first_system_text(const Json& messages);

// What a resumed session is sent instead of the run's whole message list:
// the lines of the run's instructions it has not been given yet (by their
// digests in the record's `sentLines`), then the new message.
accounts::EarlierContextPreface resumed_session_messages(const Json& run_messages, const Json& record);

// What an ACP run sends (`run_messages` as the run gives them), and the
// conversation's earlier session the agent may load: kept for the same
// account, agent program, settings and chosen folder, recent, and the
// author of the chat's last answer.
acp::AcpPrompt acp_run_prompt(const RunContext& context, const Json& task, const Json& account,
                              const Json& run_messages);

}  // namespace velmar::engine
