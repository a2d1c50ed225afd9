#pragma once
// The board tools of a run: which boards a run may use, its request folder
// with boards.json and the prompt block, and, after the run, the application
// of what the agent asked for (new boards, cards and style descriptions),
// re-checked as if the user had asked.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "boards/records.h"
#include "health/workspace_services.h"

namespace velmar::boards {

// <base>/agent-requests/vision-<request id>; forms the path only.
std::filesystem::path vision_request_folder(const std::filesystem::path& base, std::string_view request_id);
// A task id that may name a folder: 1 to 128 letters, digits, "-" or "_".
bool is_request_folder_id(std::string_view id);

Result<std::vector<Json>> boards_for_request(store::WorkspaceStore& store, const Json& task);
Json board_for_tools(const Json& board, const std::filesystem::path& base);

struct BoardToolsSetup {
  std::filesystem::path folder;
  std::string prompt_block;
};
// Nothing when the run gets no board tools. The caller holds the lock.
Result<std::optional<BoardToolsSetup>> prepare_vision_board_tools(const std::filesystem::path& base,
                                                                  store::WorkspaceStore& store, const Json& task);

// The requests a finished run left for its boards, taken once (the file is
// removed); nothing for a cancelled run, a task id that names no request
// folder, or a run that recorded none.
std::optional<std::vector<Json>> take_board_requests(const std::filesystem::path& base, const Json& task);

struct BoardApplyCounts {
  size_t added = 0;
  size_t not_added = 0;
  // What the run's card shows: {created: [board names], cards: [{board, title, kind}], notAdded}.
  Json summary = Json::object();
};
// Applies the run's requests (and keeps the summary on the run's task record); `note` gets the conversation note when some
// could not be carried out, `vision_changed` is told after every job.
BoardApplyCounts apply_board_requests(const std::filesystem::path& root, store::SharedWorkspaceStore& shared,
                                      const Json& task,
                                      const std::vector<Json>& requests,
                                      const std::function<void(const std::string&)>& note,
                                      const std::function<void()>& vision_changed);

}  // namespace velmar::boards
