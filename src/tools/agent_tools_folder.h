#pragma once
// The agent tools folder of a run, "agent-requests/<task id>" in the
// workspace root: what the agents tool server (--agents-mcp) may tell the
// agent, written by Velmar before the run, and the requests.jsonl log the
// server appends to. The folder is 0700 and its files 0600: they hold the
// user's agents, plans and tasks in plain text.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.h"
#include "base/error.h"
#include "store/workspace_store.h"

namespace velmar::tools {

inline constexpr std::string_view kAgentRequestsFolder = "agent-requests";
inline constexpr std::string_view kRequestLog = "requests.jsonl";
inline constexpr std::string_view kScheduledMarker = "scheduled";

struct AgentToolsFolder {
  std::filesystem::path folder;
  std::vector<std::string> other_agent_names;
};

// The folder of a task id; none for an id that is not a plain name.
std::optional<std::filesystem::path> agent_tools_folder_path(const std::filesystem::path& root, std::string_view task_id);

// Writes agents.json, scheduled, calendars.json, plans.json and todos.json
// for the run's task; the store is locked by the caller.
Result<AgentToolsFolder> prepare_agent_tools_folder(const std::filesystem::path& root, store::WorkspaceStore& store,
                                                    const nlohmann::json& task);

// The prompt line naming the other agents (begins with a line break).
std::string other_agents_prompt(const std::vector<std::string>& names);

// Writes all of `bytes` to the descriptor; false on a failed write.
bool write_all(int fd, std::string_view bytes);
// Writes the whole file with mode 0600, never through a link.
Result<void> write_private_file(const std::filesystem::path& file, std::string_view bytes);

using velmar::base64_decode;
using velmar::base64_encode;

}  // namespace velmar::tools
