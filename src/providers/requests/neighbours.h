#pragma once
// What request preparation needs of the subsystems around it, in one place.
// Each member is a replaceable function; default_neighbours() fills every
// member with the least behaviour the neighbour promises (or with the
// neighbour's own code where it already exists). A neighbour's own issue
// replaces its stand-ins here.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "providers/prompts/continuation.h"
#include "store/workspace_store.h"

namespace velmar::requests {

using Json = nlohmann::json;

// The user's Codex setup read from config.toml (provider accounts).
struct CodexToolServer {
  std::string name;
  Json env = Json::object();
  bool operator==(const CodexToolServer&) const = default;
};
struct CodexUserSetup {
  std::vector<std::string> marketplaces;
  std::vector<std::string> plugins;
  std::vector<CodexToolServer> tool_servers;
  bool operator==(const CodexUserSetup&) const = default;
};

// A prompt block and the records it was made from.
struct ContextBlock {
  std::string text;
  Json bindings = Json::array();
};

struct RequestNeighbours {
  // -- App shell
  std::function<std::optional<std::filesystem::path>()> home_dir;

  // -- Provider accounts
  // The account's verified plan identity, or null.
  std::function<Result<Json>(store::WorkspaceStore&, const Json& account)> read_verified_identity;
  // The file's text trimmed and cut to 24,000 characters; "" when unreadable.
  std::function<std::string(const std::filesystem::path&)> read_capped_text_file;
  // The last 4 non-empty lines joined with " | ", at most 400 characters.
  std::function<std::string(std::string_view)> summarize_process_error;
  std::function<CodexUserSetup(const std::filesystem::path& codex_home)> read_user_codex_setup;

  // -- Prompts and steering
  std::function<bool(const std::string& task_id, std::string_view text)> send_steering_message;
  std::function<std::vector<prompts::ChangedFile>(const std::filesystem::path& root, const Json& task)>
      list_run_changed_files;
  std::function<std::string(const Json& earlier_task, const std::vector<prompts::ChangedFile>& changed_files)>
      build_continuation_prompt;
  // The messages a run of the task would send (the frozen preview).
  std::function<Result<Json>(const std::optional<Json>& agent, const Json& task)> build_run_instructions;
  // [{role, text}] of the conversation's active branch (from `branch` when given).
  std::function<Json(const Json& conversation, const std::optional<std::string>& branch)> active_branch_messages;

  // -- Tool servers
  std::function<Result<std::pair<std::string, int64_t>>(store::WorkspaceStore&, std::string_view project_id,
                                                        std::string_view prompt)>
      imported_history_passages;
  std::function<Result<Json>(store::WorkspaceStore&, const Json& account, std::string_view agent_id,
                             std::string_view project_id)>
      collect_native_skill_bindings;
  std::function<std::string(const Json& bindings, std::string_view method)> native_skills_prompt_section;
  std::function<std::string(const Json& agent)> builtin_skills_prompt_section;

  // -- Schedules
  std::function<Result<std::optional<std::string>>(store::WorkspaceStore&, std::string_view conversation_id)>
      conversation_summary_note;

  // -- Work folders and browser
  std::function<Result<ContextBlock>(store::WorkspaceStore&, const Json& account, std::string_view agent_id,
                                     std::string_view project_id)>
      reviewed_instructions_for_run;
  std::function<std::optional<std::filesystem::path>()> find_chrome_executable;
  std::function<std::filesystem::path(store::WorkspaceStore&)> browser_downloads_folder;

  // -- Files and attachments
  // {path, source "project"|"shared", projectId}.
  std::function<Result<Json>(store::WorkspaceStore&, std::string_view project_id)> project_folder_source;
  std::function<Result<std::filesystem::path>(store::WorkspaceStore&, std::string_view project_id,
                                              const std::filesystem::path& root)>
      resolve_project_work_folder;
  std::function<Result<std::filesystem::path>(const Json& working_folder, const std::filesystem::path& root)>
      check_approved_work_folder;
  // [{name, path, kind}] copied into attachments/conversations/<id>.
  std::function<Result<Json>(const std::filesystem::path& root, std::string_view conversation_id,
                             const std::vector<std::filesystem::path>& paths)>
      store_message_attachments;
  // JPEG bytes of the picture fitted to 2000x2000, or none.
  std::function<std::optional<std::string>(const std::filesystem::path&)> load_image_as_jpeg;

  // -- Mail and connections
  std::function<Result<ContextBlock>(store::WorkspaceStore&, const Json& account, std::string_view agent_id,
                                     std::string_view project_id)>
      collect_connection_context;

  // -- Memory and organiser
  std::function<Result<std::string>(store::WorkspaceStore&, std::string_view project_id, std::string_view request_text,
                                    std::string_view conversation_id)>
      build_memory_context;
  std::function<Result<std::string>(store::WorkspaceStore&, std::string_view request_text)> build_business_context;
  // The shared task list as the run's agent may see it.
  std::function<Result<std::string>(store::WorkspaceStore&, std::string_view agent_id)> open_todos_for_agent;

  // -- Media studio and channels
  std::function<Result<void>(store::WorkspaceStore&, std::string_view project_id, const Json& agent, Json& task)>
      build_managed_media_scope;
  std::function<bool(store::WorkspaceStore&, const Json& agent)> request_uses_marketing_kit;
  std::function<Json()> builtin_marketing_skill_pack;
  // Media assets made from the attached files (locks the store itself).
  std::function<Result<Json>(std::string_view project_id, std::string_view media_run_id,
                             const std::vector<std::filesystem::path>& paths)>
      import_chat_media_to_library;
  std::function<Result<std::string>(store::WorkspaceStore&, const Json& agent)> describe_publish_channels_for_agent;
};

// Every member set (stand-ins where the neighbour is not built yet).
RequestNeighbours default_neighbours();

// The record when its `allowed` is a non-empty array (teams).
std::optional<Json> keep_if_allowed_list(const Json& record);

}  // namespace velmar::requests
