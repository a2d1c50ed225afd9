#pragma once
// The shared to-do list of the user and the agents: the settings record
// "todos" (the whole list, newest first), the field rules every writer goes
// through, the window's todo command, and what agents may see of the list.
// Every function takes the open store; the caller holds the workspace lock.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::organiser {

inline constexpr size_t kMaxTodoItems = 500;
inline constexpr size_t kTodoTitleChars = 200;
inline constexpr size_t kTodoNoteChars = 4000;
inline constexpr size_t kTodoResultChars = 2000;

std::string clean_todo_text(std::string_view text, size_t limit);
bool is_todo_list_record(const nlohmann::json& record);
// "%Y-%m-%d" as a real calendar day (months and days may lack their zero).
bool is_calendar_day(std::string_view text);

Result<std::vector<nlohmann::json>> read_todo_items(store::WorkspaceStore& store);
Result<void> write_todo_items(store::WorkspaceStore& store, const std::vector<nlohmann::json>& items);
Result<void> apply_todo_fields(store::WorkspaceStore& store, nlohmann::json& item, const nlohmann::json& payload);
// Creates or changes one task; nothing is written when a check fails.
Result<nlohmann::json> save_todo_item(store::WorkspaceStore& store, const nlohmann::json& payload,
                                      std::string_view actor);
Result<void> delete_todo_item(store::WorkspaceStore& store, std::string_view id);

// What the command reads from other areas of the workspace.
struct TodoNeighbours {
  std::function<Result<nlohmann::json>(store::WorkspaceStore&)> list_agent_plans;
  std::function<bool(const nlohmann::json&)> is_schedule_record;
  std::function<Result<nlohmann::json>(store::WorkspaceStore&)> background_conversation_ids;
};
Result<nlohmann::json> todo_action(store::WorkspaceStore& store, std::string_view action, const nlohmann::json& payload,
                                   const TodoNeighbours& neighbours);

// Agents' view of the list.
bool todo_is_visible_to_agent(const nlohmann::json& item, std::string_view agent_id,
                              const std::vector<std::string>& agent_project_ids);
Result<std::vector<std::string>> read_agent_project_ids(store::WorkspaceStore& store, std::string_view agent_id);
// At most 40 open tasks the agent may see, those with a due day first.
Result<nlohmann::json> list_todos_for_agent(store::WorkspaceStore& store, std::string_view agent_id);
// The agent's list as "todos.json" in its tools folder (for read_todos).
Result<void> write_agent_todos_file(const std::filesystem::path& tools_folder, const nlohmann::json& list);
// An agent's update_todo request, applied after its run with the agent as
// the actor: a new task, or a change of a task the agent may see.
Result<nlohmann::json> apply_agent_todo_request(store::WorkspaceStore& store, std::string_view agent_id,
                                                const nlohmann::json& payload);
std::string render_todo_line(const nlohmann::json& object);
// The prompt block (beginning with a line break) for list_todos_for_agent's array.
std::string render_open_todos_for_prompt(const nlohmann::json& list);

}  // namespace velmar::organiser
