#pragma once
// Request validation and preparation: checks a request, routes it, freezes
// the context the run will need and writes the task, its approval and its
// first task event. Runs under the workspace lock inside `prepare_run`.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "requests/neighbours.h"
#include "store/workspace_store.h"

namespace velmar::requests {

using Json = nlohmann::json;

// What a request asks for, shared by the chat's own `create_run` and the
// requests that schedules, teams and workflows make.
struct RequestCore {
  std::string conversation_id;
  std::string account_id;  // "auto" routes automatically
  std::string agent_id;
  std::string model;
  std::string prompt;
  bool include_context = false;
  std::optional<std::string> branch;
  std::optional<std::vector<std::string>> depends_on;
  std::optional<std::string> route_role;
  bool include_history = false;
};

// One request as intake, schedules, teams and workflows hand it over.
struct RequestArgs : RequestCore {
  size_t attachment_count = 0;
};

inline constexpr std::string_view kMessageLength = "Message must contain 1\u201316000 characters";
inline constexpr size_t kMaxPromptChars = 16'000;
inline constexpr size_t kMaxAttachedFiles = 20;
inline constexpr size_t kMaxDependencies = 10;
inline constexpr size_t kMaxAllowedPrograms = 10;

// Writes nothing on failure only when run inside a savepoint (see
// prepare_request_in_savepoint): the new native chat of an imported
// conversation is written before the later checks.
Result<Json> prepare_request(const RequestNeighbours& neighbours, const std::filesystem::path& root,
                             store::WorkspaceStore& store, const RequestArgs& args);

// The same inside SAVEPOINT prepare_run; the caller holds the workspace lock.
Result<Json> prepare_request_in_savepoint(const RequestNeighbours& neighbours, const std::filesystem::path& root,
                                          store::WorkspaceStore& store, const RequestArgs& args);

// ---- Field readers and small rules ----------------------------------------
std::optional<std::string> valid_effort_of(const Json& agent);
std::optional<long long> record_at_secs(const Json& record);
bool json_array_has_text(std::string_view text, const Json& array);
bool tools_include_browser(const Json& list);
bool within_two_hours(long long at);
std::string format_joined_list(const Json& list);
// (access, has note) for an agent permission.
std::pair<std::string, bool> access_for_permission(std::string_view method, std::string_view permission);
bool supports_ask_or_full_access(std::string_view method, std::string_view access);
// Trimmed, lower-cased program names without ".exe"; refuses shells and
// network tools.
Result<std::vector<std::string>> parse_allowed_programs(const Json& value);
std::vector<std::string> agent_always_allow(const Json& agent);
// Of web, shell, edit, browser, delegate: those set to false in `tools`.
Json agent_tool_categories(const std::optional<Json>& agent);
// The user's own instruction file of the agent program, unless the account is isolated.
void load_user_instructions(const RequestNeighbours& neighbours, Json& task);
// The approval preview text of a prepared task.
std::string approval_action_text(const Json& task);

}  // namespace velmar::requests
