#pragma once
// The conversation family of the window's workspace calls: search, load,
// the list titles of untitled chats, organise, file under a project, start,
// delete (with its files), export preview, the activity list, and the
// mapping and paging of staged import rows. All run with the workspace lock held.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "store/search_index.h"
#include "store/workspace_store.h"

namespace velmar::imports {

// An object read by member name (unknown members ignored), or an array of
// exactly the ten values query, account, provider, project, agent, archived,
// from, to, kind, offset. Any other value, or a member of the wrong type,
// fails (callers word the message).
Result<store::SearchFilter> read_search_request(const nlohmann::json& value);

// Files every listed conversation under the project (empty: none), all or none.
Result<void> move_conversations_to_project(store::WorkspaceStore& store, const std::vector<std::string>& ids,
                                           std::string_view project_id);

// The text `id` of every record that has one, in order.
std::vector<std::string> collect_record_ids(const std::vector<nlohmann::json>& records);

// True for the operation names this family answers.
bool is_conversation_operation(std::string_view operation);

// Runs one conversation operation; `id` is the payload's record id.
Result<nlohmann::json> run_conversation_call(store::WorkspaceStore& store, const std::filesystem::path& root,
                                             std::string_view operation, const nlohmann::json& payload,
                                             std::string_view id);

}  // namespace velmar::imports
