#pragma once
// What request preparation calls of the subsystems around it, in one place:
// default_neighbours() binds each member to its owner's function. Tests
// replace members (image loading among them); the conversation summary,
// which follow-ups above the requests write, is bound by the window
// application when it makes the request services.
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
#include "prompts/continuation.h"
#include "store/workspace_lock.h"
#include "store/workspace_store.h"

namespace velmar::requests {

using Json = nlohmann::json;

// A prompt block and the records it was made from.
struct ContextBlock {
  std::string text;
  Json bindings = Json::array();
};

struct RequestNeighbours {
  // -- Tool servers
  std::function<Result<std::pair<std::string, int64_t>>(store::WorkspaceStore&, std::string_view project_id,
                                                        std::string_view prompt, std::string_view conversation_id)>
      imported_history_passages;
  std::function<Result<Json>(store::WorkspaceStore&, const Json& account, std::string_view agent_id,
                             std::string_view project_id)>
      collect_native_skill_bindings;
  std::function<std::string(const Json& bindings, std::string_view method)> native_skills_prompt_section;

  // -- Follow-ups: the conversation's summary for prompts (set by the
  // application to followups::conversation_summary_note; empty, no summary).
  std::function<Result<std::optional<std::string>>(store::WorkspaceStore&, std::string_view conversation_id)>
      conversation_summary_note;

  // -- Work folders and browser
  std::function<Result<ContextBlock>(store::WorkspaceStore&, const Json& account, std::string_view agent_id,
                                     std::string_view project_id)>
      reviewed_instructions_for_run;
  std::function<std::optional<std::filesystem::path>()> find_chrome_executable;
  std::function<std::filesystem::path(store::WorkspaceStore&)> browser_downloads_folder;

  // -- Files and attachments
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
  std::function<Result<Json>(const std::filesystem::path& root, const store::WorkspaceStoreHandle& store,
                             std::string_view project_id, std::string_view media_run_id,
                             const std::vector<std::filesystem::path>& paths)>
      import_chat_media_to_library;
};

// Every member bound but the summary note, which the application binds.
RequestNeighbours default_neighbours();

// The record when its `allowed` is a non-empty array (teams).
std::optional<Json> keep_if_allowed_list(const Json& record);

}  // namespace velmar::requests
