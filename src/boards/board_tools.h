#pragma once
// The board tools of one agent run and their tool server (--vision-mcp): the
// server never opens the workspace. It reads the boards prepared for the run
// in its request folder (boards.json) and only appends the agent's change
// requests there (requests.jsonl); the window application applies them after
// the run.
#include <filesystem>
#include <string>
#include <string_view>

#include "boards/records.h"

namespace velmar::boards {

inline constexpr size_t kMaxRequestLineBytes = 65'536;
inline constexpr size_t kMaxBoardsFileBytes = 33'554'432;
inline constexpr size_t kMaxRequestsFileBytes = 8'388'608;

// The seven tools answered to tools/list.
Json vision_board_tool_list();
// A tool result object, or the tool's message.
Result<Json> run_board_tool(const std::filesystem::path& folder, std::string_view name, const Json& arguments);
// Serves MCP lines on the two descriptors until end of input.
Result<void> run_vision_mcp_server(const std::filesystem::path& folder, int in_fd = 0, int out_fd = 1);

// The lines of requests.jsonl that are JSON objects (lines over the limit,
// and what lies past the file cap, are passed over).
std::vector<Json> read_board_requests(const std::filesystem::path& folder);

}  // namespace velmar::boards
