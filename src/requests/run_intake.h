#pragma once
// The road of a typed chat message: `create_run` steers it into a running
// task of the same chat, or makes, prepares and (where the agent allows)
// starts a new request.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "prompts/task_text.h"
#include "requests/prepare_request.h"
#include "requests/services.h"

namespace velmar::requests {

// The decoded arguments of `create_run`.
struct CreateRunArgs : RequestCore {
  std::vector<std::string> attachments;
  std::optional<std::string> effort;
  bool quick = false;
  std::optional<std::vector<std::string>> plugins;
  bool for_task = false;
  bool continued = false;
  std::optional<std::string> language;
  std::optional<std::string> continue_from;
};

inline constexpr std::string_view kEffortMessage = "Effort must be low, medium, high, xhigh or max";
inline constexpr std::string_view kQuickAnswerAction =
    "Quick answer without tools: send the conversation context; the agent cannot open files, run programs or change "
    "anything";

// The new request as start_without_approval answers it, or the running
// task's summary with `steered` true.
Result<Json> create_run_request(const ServicesHandle& services, const CreateRunArgs& args);

std::optional<Json> find_running_task_for_chat(const std::vector<Json>& summaries, std::string_view conversation_id,
                                               std::string_view agent_id, std::string_view account_id);
Result<void> move_agent_to_front(store::WorkspaceStore& store, std::string_view agent_id);
// Takes the lock, prepares inside `prepare_run`, releases.
Result<Json> prepare_request_locked(const RequestServices& services, const RequestArgs& args);
Result<void> set_task_effort(store::WorkspaceStore& store, Json& task, const std::optional<std::string>& effort);
Result<bool> conversation_is_empty(store::WorkspaceStore& store, const Json& task);
Result<void> make_quick_answer_request(store::WorkspaceStore& store, Json& task);
Result<void> apply_continue_from(const RequestNeighbours& neighbours, store::WorkspaceStore& store, Json& task,
                                 const Json& earlier, const std::vector<prompts::ChangedFile>& changed_files);
// In memory only; the caller saves the record.
Result<void> set_chat_prompt(const RequestNeighbours& neighbours, store::WorkspaceStore& store, Json& task,
                             std::string_view text);
Result<void> set_language_text(const RequestNeighbours& neighbours, store::WorkspaceStore& store, Json& task,
                               std::string_view text);
// Attachments first, then the automatic start.
Result<Json> start_prepared_request(const ServicesHandle& services, const Json& task,
                                    const std::vector<std::string>& attachment_paths);

using prompts::request_prompt_text;
std::string request_language_text(const Json& task);
// The text, or none when absent, empty or exactly "auto".
std::optional<std::string> drop_auto_choice(const std::optional<std::string>& choice);

// The nine interface languages.
bool is_supported_language(std::string_view code);

}  // namespace velmar::requests
